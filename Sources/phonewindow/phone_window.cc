#include "phonewindow/phone_window.h"

#include <xcb/xcb.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "phone/phone_frame_layout.h"
#include "phone/phone_window_sizing.h"
#include "platform/aspect_hint.h"
#include "platform/x_compositor.h"
#include "platform/xcb_reply.h"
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
  // The lock card came, went, or says something else: the least size follows what it needs.
  content_->onCardNeedChanged = [this] {
    if (leastShaped_) lockAspect(true);
  };
}

PhoneWindow::~PhoneWindow() { content_->onCardNeedChanged = nullptr; }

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
  // A window manager that keeps the shape but not the least size (or no window manager) can
  // give less: the frame and its card are laid out at the least size and cut, never squeezed
  // until the controls lie over each other.
  content_->setGeometry(QRect(QPoint(0, 0), size().expandedTo(minimumSize())));
  if (onResized) onResized();
}

void PhoneWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMoved) onMoved();
}

QRect PhoneWindow::placeOnServer() const {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !testAttribute(Qt::WA_WState_Created)) return geometry();
  // The offscreen platform answers for X too, with no connection.
  xcb_connection_t* c = x11->connection();
  if (!c) return geometry();
  const auto window = static_cast<xcb_window_t>(winId());
  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, window);
  XcbReply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  if (!size) return geometry();
  const xcb_translate_coordinates_cookie_t placeCookie =
      xcb_translate_coordinates(c, window, size->root, 0, 0);
  XcbReply<xcb_translate_coordinates_reply_t> place(
      xcb_translate_coordinates_reply(c, placeCookie, nullptr));
  if (!place) return geometry();
  // Qt keeps each screen's corner in device pixels and scales what lies beyond it by the screen's
  // ratio; a point belongs to the screen it falls on in device pixels.
  const QPoint corner(place->dst_x, place->dst_y);
  const QScreen* on = screen();
  for (const QScreen* candidate : QGuiApplication::screens()) {
    const QRect logical = candidate->geometry();
    const QRect device(logical.topLeft(), logical.size() * candidate->devicePixelRatio());
    if (device.contains(corner)) {
      on = candidate;
      break;
    }
  }
  const double ratio = on ? on->devicePixelRatio() : 1.0;
  const QPoint origin = on ? on->geometry().topLeft() : QPoint();
  const QPointF offset = QPointF(corner - origin) / ratio;
  return QRect(origin + offset.toPoint(), QSize(int(std::lround(size->width / ratio)),
                                                int(std::lround(size->height / ratio))));
}

void PhoneWindow::relaxMinimum() {
  leastShaped_ = false;
  setMinimumSize(kMinimumSide, kMinimumSide);
}

void PhoneWindow::lockAspect(bool locked) {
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
  const bool shaped = locked && body.width > 0 && body.height > 0;
  // The least size in the locked shape: a manager that keeps the aspect and meets the least
  // width alone would otherwise make a phone on its side far lower than the least height. Set
  // before the hints, which Qt writes again as it changes.
  if (shaped) {
    const QSize least = leastFor(body.width / body.height);
    // Only a least size that changes grows the window, as Qt's would: a window manager that gave
    // less than an unchanged least size keeps its way (the content is cut, never squeezed).
    if (onOutgrown && !outgrowing_ && least != minimumSize() &&
        (least.width() > width() || least.height() > height())) {
      outgrowing_ = true;
      onOutgrown(least, least != leastFor(body.width / body.height, false));
      outgrowing_ = false;
    }
    // Where nothing placed it, a least size above the window's grows the window to it.
    setMinimumSize(least);
    leastShaped_ = true;
  } else {
    relaxMinimum();
  }
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !testAttribute(Qt::WA_WState_Created)) return;
  const auto window = static_cast<std::uint32_t>(winId());
  if (!locked) {
    AspectHint::write(x11->connection(), window, std::nullopt, {}, AspectHint::Largest{});
    return;
  }
  if (!shaped) return;
  // In thousandths of a point: the property holds whole numbers.
  const AspectHint::Ratio aspect{body.width * 1000, body.height * 1000};
  const AspectHint::Base base{};
  AspectHint::write(x11->connection(), window, aspect, base, largestOnScreen(body));
}

QSize PhoneWindow::leastFor(double aspect, bool withCard) const {
  const auto at = [aspect](int side) {
    const Size least = PhoneWindowSizing::least(aspect, side);
    return QSize(static_cast<int>(least.width), static_cast<int>(least.height));
  };
  if (!withCard || content_->cardFitsAt(at(kMinimumSide))) return at(kMinimumSide);
  // The card grows with the window: the least short side that holds it, between one that does
  // not and one that does.
  int low = kMinimumSide;
  int high = low;
  do {
    low = high;
    high = std::min(high * 5 / 4, kMostLeastSide);
  } while (high > low && !content_->cardFitsAt(at(high)));
  if (high == low) return at(high);
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    (content_->cardFitsAt(at(middle)) ? high : low) = middle;
  }
  return at(high);
}

AspectHint::Largest PhoneWindow::largestOnScreen(const Rect& body) const {
  const QScreen* on = screen();
  if (!on) return {};
  // The body's shape as large as the screen's available area holds it, in device pixels. Both
  // sides are said: a window manager that meets the width first and then derives the height
  // from the aspect (openbox does) would otherwise make a narrow window taller than the screen.
  const QRect area = on->availableGeometry();
  const double ratio = on->devicePixelRatio();
  const double shape = body.width / body.height;
  const double width = std::min(area.width() * ratio, area.height() * ratio * shape);
  const double height = std::min(area.height() * ratio, width / shape);
  return {static_cast<int>(std::floor(width)), static_cast<int>(std::floor(height))};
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
