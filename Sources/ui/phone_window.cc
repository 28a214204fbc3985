/*
 * A frameless top-level window filled by one PhoneFrameView, which reports closing, resizing and
 * moving through optional callbacks. The outline mode is chosen once, at construction: a
 * translucent background, or a mask that applyMask() cuts anew whenever the view reports a changed
 * outline.
 */
#include "ui/phone_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <utility>

#include "platform/x_compositor.h"
#include "ui/vem.h"

namespace tessaranth::ui {

PhoneWindow::Outline PhoneWindow::outlineForThisDisplay() {
  // Without an application object or off X11 there is no connection to ask, and the transparent
  // outline is assumed.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11) return Outline::transparent;
  return compositingManagerRunning(x11->connection(), screenOfDisplay("")) ? Outline::transparent
                                                                           : Outline::masked;
}

// The view is built from `model_`, as `model` has been moved from by then; `model_` must therefore
// be declared before `content_` and must not be null.
PhoneWindow::PhoneWindow(std::shared_ptr<PhoneChromeModel> model, std::shared_ptr<PhoneVideo> video,
                         PhoneFrameView::Send send, Executor& main, Outline outline)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      outline_(outline),
      model_(std::move(model)),
      content_(std::make_unique<PhoneFrameView>(*model_, std::move(video), std::move(send), main,
                                                this)) {
  setWindowTitle(QStringLiteral("Phone"));
  setMinimumSize(kMinimumSide, kMinimumSide);
  // Closing only hides the window; its owner still has to delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (outline_ == Outline::transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    // Under the mask's hard edge the body's antialiased rim meets this colour, not grey.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Vem::canvas());
    setPalette(dark);
    content_->onOutlineChanged = [this] { applyMask(); };
    applyMask();
  }
  content_->setGeometry(rect());
}

PhoneWindow::~PhoneWindow() = default;

void PhoneWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose) onClose();
}

void PhoneWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowFullScreen)) {
    // This sends another state change, but the full-screen bit is clear by then, so the recursion
    // ends; other bits, such as maximized, are kept.
    setWindowState(windowState() & ~Qt::WindowFullScreen);
  }
}

void PhoneWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The view gets its new size before the callback runs, so a listener finds both in step.
  content_->setGeometry(rect());
  if (onResized) onResized();
}

void PhoneWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMoved) onMoved();
}

void PhoneWindow::applyMask() {
  const QPainterPath& outline = content_->outline();
  if (outline.isEmpty()) {
    clearMask();
    return;
  }
  // A mask works in whole pixels, so toPolygon() rounds the points: 10.6 becomes 11.
  setMask(QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill));
}

}  // namespace tessaranth::ui
