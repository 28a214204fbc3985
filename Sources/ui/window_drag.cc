#include "ui/window_drag.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>

#include "platform/window_move_request.h"

namespace tessaranth::ui {

namespace {

QNativeInterface::QX11Application* x11() {
  return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

}  // namespace

WindowDrag::WindowDrag(QWidget& widget) : widget_(widget) {}

bool WindowDrag::pressed(const QMouseEvent& event) {
  if (event.button() != Qt::LeftButton) return false;
  press(event.globalPosition());
  return true;
}

bool WindowDrag::moved(const QMouseEvent& event) {
  return move(event.globalPosition(), event.position(), event.buttons());
}

bool WindowDrag::released(const QMouseEvent& event) {
  if (event.button() != Qt::LeftButton || !drag_) return false;
  release();
  return true;
}

void WindowDrag::press(QPointF global) {
  drag_ = Drag{global, widget_.window()->pos(), By::nothing, {}};
}

void WindowDrag::pressScripted(QPointF local) {
  drag_ = Drag{local, widget_.window()->pos(), By::nothing, local};
}

bool WindowDrag::move(QPointF global, QPointF local, Qt::MouseButtons buttons) {
  if (!drag_) return false;
  if (!(buttons & Qt::LeftButton)) {
    // The release went past this window: with no button held nothing may move. A manager's move
    // keeps its state, so that a release that comes late still cancels it.
    if (drag_->by != By::manager) drag_.reset();
    return false;
  }
  const QPointF by = drag_->scriptedFrom ? local - *drag_->scriptedFrom : global - drag_->start;
  if (drag_->by == By::nothing) {
    if (by.manhattanLength() < QApplication::startDragDistance()) return true;
    const std::optional<By> begun = drag_->scriptedFrom ? By::motion : begin();
    if (!begun) {
      drag_.reset();
      return true;
    }
    drag_->by = *begun;
  }
  if (drag_->by == By::motion) widget_.window()->move(drag_->origin + by.toPoint());
  return true;
}

void WindowDrag::release() {
  if (drag_ && drag_->by == By::manager && x11()) {
    // The manager never took the pointer, or it would have had this release: it must not begin
    // its move now and keep the window on a pointer whose button is up.
    WindowMoveRequest::cancel(x11()->connection(),
                              static_cast<std::uint32_t>(widget_.window()->winId()));
  }
  drag_.reset();
}

std::optional<WindowDrag::By> WindowDrag::begin() {
  if (!x11()) return By::motion;
  // The manager's move, from the press: the window keeps its place under the pointer however
  // late this motion is handled.
  const qreal ratio = widget_.window()->devicePixelRatioF();
  switch (WindowMoveRequest::start(x11()->connection(),
                                   static_cast<std::uint32_t>(widget_.window()->winId()),
                                   static_cast<int>(std::lround(drag_->start.x() * ratio)),
                                   static_cast<int>(std::lround(drag_->start.y() * ratio)), 1)) {
    case WindowMoveRequest::Start::asked:
      return By::manager;
    case WindowMoveRequest::Start::buttonUp:
      return std::nullopt;
    case WindowMoveRequest::Start::unavailable:
      break;
  }
  return By::motion;
}

}  // namespace tessaranth::ui
