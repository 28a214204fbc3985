#include "phonewindow/phone_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "phone/phone_frame_layout.h"
#include "platform/aspect_hint.h"
#include "platform/x_compositor.h"
#include "ui/vem.h"

namespace tessaranth::ui {

PhoneWindow::Outline PhoneWindow::outlineForThisDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11) return Outline::transparent;
  return compositingManagerRunning(x11->connection(), screenOfDisplay("")) ? Outline::transparent
                                                                           : Outline::masked;
}

PhoneWindow::PhoneWindow(std::shared_ptr<PhoneChromeModel> model, std::shared_ptr<PhoneVideo> video,
                         PhoneFrameView::Send send, Executor& main, Outline outline)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      outline_(outline),
      model_(std::move(model)),
      content_(std::make_unique<PhoneFrameView>(*model_, std::move(video), std::move(send), main,
                                                this)) {
  setWindowTitle(QStringLiteral("Phone"));
  setMinimumSize(kMinimumSide, kMinimumSide);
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
    setWindowState(windowState() & ~Qt::WindowFullScreen);
  }
}

void PhoneWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  content_->setGeometry(rect());
  if (onResized) onResized();
}

void PhoneWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMoved) onMoved();
}

void PhoneWindow::lockAspect(bool locked) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !testAttribute(Qt::WA_WState_Created)) return;
  const auto window = static_cast<std::uint32_t>(winId());
  if (!locked) {
    AspectHint::write(x11->connection(), window, std::nullopt, {});
    return;
  }
  // The bezel is a fixed fraction of the screen's short side, so the phone's body keeps one
  // shape at every size, and the window is the body: that shape is the lock, over no base. (A
  // lock on the screen's shape over a base of today's bezel, or of today's room around the body,
  // would leave the body floating in a larger window.) The shape's own proportions, laid out in
  // one fixed square: the body laid out in the window has its screen's edges on whole device
  // pixels, so its proportions change by a pixel with the size, and a lock taken from them has
  // the window manager resize the window to it, which changes the lock again, without end.
  const PhoneFrameLayout layout(Rect{0, 0, kAspectReference, kAspectReference}, content_->shape(),
                                2);
  const Rect body = layout.screen.insetBy(-layout.bezel);
  if (!(body.width > 0) || !(body.height > 0)) return;
  // In thousandths of a point: the property holds whole numbers.
  const AspectHint::Ratio aspect{body.width * 1000, body.height * 1000};
  const AspectHint::Base base{};
  AspectHint::write(x11->connection(), window, aspect, base);
}

void PhoneWindow::applyMask() {
  const QPainterPath& outline = content_->outline();
  if (outline.isEmpty()) {
    clearMask();
    return;
  }
  setMask(QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill));
}

}  // namespace tessaranth::ui
