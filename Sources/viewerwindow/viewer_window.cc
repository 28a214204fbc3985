/*
 * Provides the top-level window and translates Qt's events into plain callbacks for its owner. The
 * constructor stacks the content view in a column without margins, and setBarRow puts a row above
 * it. Each handler tests its callback before calling it, so unset ones are skipped. Exposure takes
 * a longer way: the first show with a native window installs an event filter on it, and that
 * filter keeps exposed_ current.
 */
#include "viewerwindow/viewer_window.h"

#include <QCloseEvent>
#include <QPalette>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>

#include "ui/vem.h"
#include "viewerwindow/viewer_content_view.h"

namespace tessaranth::ui {

ViewerWindow::ViewerWindow() : QWidget(nullptr, Qt::Window) {
  // The controller holds the window in a unique_ptr, so Qt must not delete it on close as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, Vem::canvas());
  dark.setColor(QPalette::Base, Vem::canvas());
  dark.setColor(QPalette::WindowText, Vem::ink());
  dark.setColor(QPalette::Text, Vem::ink());
  setPalette(dark);
  setAutoFillBackground(true);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  content_ = new ViewerContentView(this);
  column->addWidget(content_, 1);
}

ViewerWindow::~ViewerWindow() = default;

void ViewerWindow::setBarRow(QWidget* row) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Deleting the earlier row also takes it out of the layout, and the QPointer is null if that row
  // was already destroyed elsewhere.
  if (barRow_) std::unique_ptr<QWidget>(barRow_.data()).reset();
  barRow_ = row;
  if (row) column->insertWidget(0, row, 0);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose) onClose();
}

void ViewerWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    if (onActivation) onActivation(isActiveWindow());
  } else if (event->type() == QEvent::WindowStateChange) {
    if (onWindowState) onWindowState();
  }
}

void ViewerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onResized) onResized();
}

void ViewerWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMoved) onMoved();
}

void ViewerWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!watchingExposure_ && windowHandle()) {
    watchingExposure_ = true;
    windowHandle()->installEventFilter(this);
  }
  // Spontaneous show and hide events come from the window system, for example on minimizing, and
  // are not reported through onShown.
  if (!event->spontaneous() && onShown) onShown(true);
}

void ViewerWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && onShown) onShown(false);
}

bool ViewerWindow::eventFilter(QObject* watched, QEvent* event) {
  // The native window's exposure: Qt tells the window, not the widget.
  if (watched == windowHandle() && event->type() == QEvent::Expose) {
    const bool exposed = windowHandle()->isExposed();
    // Expose events also arrive for plain repaints, so only a change is passed on. exposed_ starts
    // true, so a first exposure reports nothing.
    if (exposed != exposed_) {
      exposed_ = exposed;
      if (onExposed) onExposed(exposed);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tessaranth::ui
