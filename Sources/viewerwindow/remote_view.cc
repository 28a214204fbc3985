/*
 * Fits the session's picture into the widget, paints the newest one the sink holds, and turns Qt
 * input into records for the host. Pointer, button, wheel, gesture and key records all leave
 * through send(), which drops them while the session is offline. Buttons, wheel and gestures first
 * go through moveNow(), so the host's pointer already stands where the action happens. The sets of
 * held keys, modifiers and buttons are filled by sendKey() and button() and emptied by
 * releaseAll(), which losing the focus calls. Dropped files go straight to the session.
 */
#include "viewerwindow/remote_view.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>
#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "session/input_injector.h"
#include "ui/phone_picture_sink.h"
#include "ui/vem.h"
#include "viewerwindow/viewer_session_port.h"
#include "wire/log.h"

namespace tessaranth::ui {
namespace {

// The highest number one set bit in a 32-bit mask can give.
constexpr int kMaxButton = 31;

// Qt's button bits count up from the left button: left 0, right 1, middle 2, back 3, forward 4,
// then the extra buttons.
std::optional<std::uint8_t> buttonNumber(Qt::MouseButton button) {
  // Qt::NoButton (0) and values with several bits give nothing. Qt::BackButton is 8, a single bit
  // with three zeros below it, so it gives 3.
  const auto bits = static_cast<std::uint32_t>(button);
  if (bits == 0 || !std::has_single_bit(bits)) return std::nullopt;
  const int number = std::countr_zero(bits);
  if (number > kMaxButton) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

// A white dot with a dark rim, so it shows on light and dark pictures alike. Both circles are
// centred on the hot spot: 1.5 + 7 / 2 and 2.75 + 4.5 / 2 are both 5.
QCursor dotCursor() {
  QPixmap pixmap(10, 10);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
  painter.drawEllipse(QRectF(1.5, 1.5, 7, 7));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(2.75, 2.75, 4.5, 4.5));
  // The drawing must be finished before the cursor takes the pixmap.
  painter.end();
  return QCursor(pixmap, 5, 5);
}

// Gives nothing for a shape without a size or with data that doesn't load as PNG; the caller then
// falls back to the arrow. The size check also keeps the division by the width below from dividing
// by zero.
std::optional<QCursor> shapeCursor(const CursorShape& shape) {
  QPixmap pixmap;
  if (shape.width <= 0 || shape.height <= 0 ||
      !pixmap.loadFromData(shape.png.data(), static_cast<uint>(shape.png.size()), "PNG")) {
    return std::nullopt;
  }
  // The shape's points: a picture drawn for a denser screen keeps its size here.
  pixmap.setDevicePixelRatio(pixmap.width() / shape.width);
  return QCursor(pixmap, static_cast<int>(std::lround(shape.hotX)),
                 static_cast<int>(std::lround(shape.hotY)));
}

// Keeps only the URLs that name local files, so a dragged web link counts as no file, and a mixed
// drag yields just its files. Null data gives an empty list.
std::vector<std::filesystem::path> localFiles(const QMimeData* data) {
  std::vector<std::filesystem::path> files;
  if (!data) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  return files;
}

}  // namespace

// The layout is computed before the session gets the sink, so the sink already has its wanted size
// when pictures can start to arrive. The sink's callback repaints only the picture's rectangle,
// not the canvas around it.
RemoteView::RemoteView(std::shared_ptr<RemoteViewSession> session, Executor& main, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      main_(main),
      sink_(std::make_shared<PhonePictureSink>(this, [this] { update(pictureRect_); })),
      clicks_(std::chrono::milliseconds(QApplication::styleHints()->mouseDoubleClickInterval()),
              QApplication::styleHints()->mouseDoubleClickDistance()) {
  // Qt no longer clears the background, so paintEvent() must cover every pixel of the widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  updateLayout();
  session_->setPictureSink(sink_);
}

// The cast holds because the delegated constructor was given exactly this port. Watching starts
// after it returns, when the members the two callbacks use are initialised.
RemoteView::RemoteView(const std::shared_ptr<ViewerSession>& session, Executor& main,
                       QWidget* parent)
    : RemoteView(std::make_shared<ViewerSessionPort>(session), main, parent) {
  static_cast<ViewerSessionPort&>(*session_).watch([this] { updateLayout(); },
                                                   [this] { cursorChanged(); });
}

// The sink is shared, so others may still hold it after the view is gone. It is detached from the
// view first, then the session is told to deliver nowhere.
RemoteView::~RemoteView() {
  sink_->detach();
  session_->setPictureSink(nullptr);
}

// Safe to call repeatedly: it repaints only when the rectangle changed and tells the session only
// when the sink reports a new wanted size. Until both video dimensions are positive, the 16 by 10
// shape stands in.
void RemoteView::updateLayout() {
  ScreenSize video = session_->videoSize();
  Size size{kEmptyWidth, kEmptyHeight};
  if (video.width > 0 && video.height > 0) size = {double(video.width), double(video.height)};
  const Rect fitted = ViewerLayout::pictureRect({0, 0, double(width()), double(height())}, size);
  // Integral outwards, as the picture's edges must not fall between pixels.
  const QRect rect = QRectF(fitted.x, fitted.y, fitted.width, fitted.height).toAlignedRect();
  // The sink wants device pixels: a rectangle of 800 by 450 at a ratio of 1.5 asks for 1200 by
  // 675.
  const qreal ratio = devicePixelRatioF();
  const ScreenSize wanted{static_cast<int>(std::lround(rect.width() * ratio)),
                          static_cast<int>(std::lround(rect.height() * ratio))};
  if (rect != pictureRect_) {
    pictureRect_ = rect;
    update();
  }
  // Checked apart from the rectangle, since another pixel ratio changes the wanted size even where
  // the rectangle stays the same.
  if (sink_->setWantedSize(wanted)) session_->pictureResized();
}

void RemoteView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateLayout();
}

// Fills the bands around the picture first, then the picture's rectangle with either the picture
// or, while there is none, the canvas colour.
void RemoteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRegion outside = QRegion(rect()).subtracted(QRegion(pictureRect_));
  for (const QRect& band : outside) painter.fillRect(band, Vem::canvas());

  const std::shared_ptr<const ScreenPicture> picture = sink_->take();
  if (!picture || picture->width <= 0 || picture->height <= 0) {
    painter.fillRect(pictureRect_, Vem::canvas());
    return;
  }
  // The image borrows the picture's pixels without copying; `picture` holds them until the
  // painting is done.
  const QImage image(picture->pixels.data(), picture->width, picture->height, picture->stride,
                     QImage::Format_RGB32);
  const QTransform device = painter.deviceTransform();
  const double sx = device.m11();
  const double sy = device.m22();
  // The direct path needs a transform without rotation or shear and a picture of exactly the
  // rectangle's size in device pixels. Otherwise, as just after a resize, the picture is scaled
  // smoothly below.
  if (device.type() <= QTransform::TxScale &&
      picture->width == std::lround(pictureRect_.width() * sx) &&
      picture->height == std::lround(pictureRect_.height() * sy)) {
    // Device pixel for device pixel: without the ratio's scale the painter copies.
    painter.save();
    // Undoes the device scale and places the picture in device pixels. At a scale of 2, a
    // rectangle at x = 10 is drawn at 20, which the halved transform and the device scale bring to
    // device pixel 20.
    painter.setWorldTransform(QTransform::fromScale(1 / sx, 1 / sy), true);
    painter.drawImage(QPointF(pictureRect_.x() * sx, pictureRect_.y() * sy), image);
    painter.restore();
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(pictureRect_), image);
}

bool RemoteView::event(QEvent* event) {
  switch (event->type()) {
    // Accepting the override makes Qt deliver the key as an ordinary key press instead of
    // triggering a shortcut. Without the focus, the shortcuts keep working.
    case QEvent::ShortcutOverride:
      // Keys typed into the picture belong to the host before any shortcut of the window.
      if (hasFocus()) {
        event->accept();
        return true;
      }
      break;
    case QEvent::NativeGesture:
      gesture(static_cast<QNativeGestureEvent&>(*event));
      return true;
    default:
      break;
  }
  return QWidget::event(event);
}

// Refusing to move the focus lets Tab and Shift+Tab arrive as key presses for the host.
bool RemoteView::focusNextPrevChild(bool) { return false; }

// Pointer.

void RemoteView::mouseMoveEvent(QMouseEvent* event) {
  placeCursor(event->position());
  move(event->position());
}

// Sends at once if the interval has passed, otherwise leaves the position to a timer. On a direct
// link with the last move at 100 ms, a move at 103 ms starts a 5 ms timer, one at 105 ms only
// replaces the waiting position, and at 108 ms that newest one goes out.
void RemoteView::move(QPointF at) {
  if (!live()) return;
  pendingMove_ = at;
  const Duration interval = session_->relayed() ? kRelayedMoveInterval : kMoveInterval;
  const MonoTime now = main_.clock().now();
  if (!lastMoveAt_ || now - *lastMoveAt_ >= interval) {
    flushMove();
    return;
  }
  // The running timer will read `pendingMove_`, which already holds this position.
  if (moveTimer_.isActive()) return;
  moveTimer_ = main_.after(*lastMoveAt_ + interval - now, [this] {
    // Cleared so that the next early move finds no active timer and starts its own.
    moveTimer_ = TimerHandle();
    flushMove();
  });
}

// Takes the waiting position out, so a timer that fires after moveNow() has already sent it finds
// nothing to do. The time is stamped even when the point turns out unchanged.
void RemoteView::flushMove() {
  if (!pendingMove_) return;
  const QPointF at = *std::exchange(pendingMove_, std::nullopt);
  lastMoveAt_ = main_.clock().now();
  const Point point = ViewerLayout::normalize(
      {at.x(), at.y()}, {double(pictureRect_.x()), double(pictureRect_.y()),
                         double(pictureRect_.width()), double(pictureRect_.height())});
  // Compared after normalizing, so different view positions that map to the same point on the host
  // send one record.
  if (lastSentPoint_ && *lastSentPoint_ == point) return;
  lastSentPoint_ = point;
  send(MsgType::mouseAbs,
       ViewerMsg::mouseAbs(static_cast<float>(point.x), static_cast<float>(point.y)));
}

// Skips the interval: the record that follows must not reach the host before its position.
void RemoteView::moveNow(QPointF at) {
  pendingMove_ = at;
  flushMove();
}

void RemoteView::mousePressEvent(QMouseEvent* event) { press(*event); }

// Qt turns a second press into a double click: to the host it is one more press.
void RemoteView::mouseDoubleClickEvent(QMouseEvent* event) { press(*event); }

// The focus and `onClick` are handled even while the link is offline; only button() checks for it.
// The click count comes from the button, place and time of this press and the ones before it.
void RemoteView::press(QMouseEvent& event) {
  event.accept();
  const auto number = buttonNumber(event.button());
  if (!number) return;
  // Only the left and right buttons take the keyboard focus.
  if (*number <= 1) setFocus(Qt::MouseFocusReason);
  if (*number == 0 && onClick) onClick();
  const QPointF at = event.position();
  button(*number, true, at, clicks_.press(*number, at.x(), at.y(), main_.clock().now()));
}

void RemoteView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (const auto number = buttonNumber(event->button())) {
    button(*number, false, event->position(), 1);
  }
}

void RemoteView::button(std::uint8_t number, bool down, QPointF at, int clicks) {
  if (!live()) return;
  // Further buttons only to a host that said it takes them.
  if (number >= 3 && !session_->caps().buttons) return;
  // The position goes out even when the release below is then swallowed because its press was
  // never sent.
  moveNow(at);
  if (down) {
    buttonsDown_.insert(number);
  } else if (buttonsDown_.erase(number) == 0) {
    return;
  }
  send(MsgType::mouseButton, ViewerMsg::button(number, down, clicks));
}

void RemoteView::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!live()) return;
  // Qt's phase as the platform's phase bits. Qt has one phase for the whole momentum and ends it
  // with ScrollEnd: the first momentum event is the momentum's begin, the others its "changed",
  // and the end that closes a glide the momentum's end; none of them carries a scroll phase. Qt
  // has no may-begin, so every wheel event has a scroll byte.
  unsigned phaseBits = 0;
  unsigned momentumBits = 0;
  switch (event->phase()) {
    case Qt::ScrollBegin:
      // A new scroll ends any glide still remembered, so its own end isn't mistaken for the
      // momentum's.
      gliding_ = false;
      phaseBits = PhaseMap::kBegan;
      break;
    case Qt::ScrollUpdate:
      phaseBits = PhaseMap::kChanged;
      break;
    case Qt::ScrollEnd:
      (gliding_ ? momentumBits : phaseBits) = PhaseMap::kEnded;
      gliding_ = false;
      break;
    case Qt::ScrollMomentum:
      momentumBits = gliding_ ? PhaseMap::kChanged : PhaseMap::kBegan;
      gliding_ = true;
      break;
    case Qt::NoScrollPhase:
      break;
  }
  // Bits without a scroll byte drop the event before the pointer is moved.
  const std::optional<std::uint8_t> scrollPhase = PhaseMap::scroll(phaseBits);
  if (!scrollPhase) return;
  const std::uint8_t phase = *scrollPhase;
  const std::uint8_t momentum = PhaseMap::momentum(momentumBits);
  moveNow(event->position());
  double dx = 0;
  double dy = 0;
  // Pixel deltas are finer, so they win over the angle when the device gives them.
  if (!event->pixelDelta().isNull()) {
    dx = event->pixelDelta().x();
    dy = event->pixelDelta().y();
  } else {
    // A wheel notch is one click of the host's wheel.
    dx = event->angleDelta().x() * InputInjector::kScrollPixelsPerClick / kAnglePerNotch;
    dy = event->angleDelta().y() * InputInjector::kScrollPixelsPerClick / kAnglePerNotch;
  }
  // A begin or end without movement must still reach the host; only an event with neither phase
  // nor distance is dropped.
  if (phase == 0 && momentum == 0 && dx == 0 && dy == 0) return;
  send(MsgType::scroll,
       ViewerMsg::scroll(static_cast<float>(dx), static_cast<float>(dy), phase, momentum));
}

// Qt's begin doesn't name the kind, so the first zoom or rotation after it carries the begin.
// Begin, zoom 0.1, zoom 0.05, end becomes: began with 0.1, changed with 0.05, ended with 0.
void RemoteView::gesture(const QNativeGestureEvent& event) {
  std::optional<GestureKind> kind;
  float value = 0;
  switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
      gestureKind_.reset();
      gestureBegun_ = true;
      return;
    case Qt::ZoomNativeGesture:
      kind = GestureKind::magnify;
      value = static_cast<float>(event.value());
      break;
    case Qt::RotateNativeGesture:
      kind = GestureKind::rotate;
      value = static_cast<float>(event.value());
      break;
    case Qt::SmartZoomNativeGesture:
      kind = GestureKind::smartMagnify;
      break;
    case Qt::EndNativeGesture:
      break;
    default:
      return;
  }
  const bool end = !kind;
  // Qt's end names no kind either, so it takes that of the last phased event. If none was recorded
  // since the begin, there is nothing to end on the host.
  if (end) {
    kind = gestureKind_;
    gestureBegun_ = false;
    gestureKind_.reset();
    if (!kind) return;
  }
  if (!live() || !session_->caps().gestures) return;
  // A smart zoom has no phases.
  unsigned phaseBits = 0;
  if (*kind != GestureKind::smartMagnify) {
    if (end) {
      phaseBits = PhaseMap::kEnded;
    } else if (gestureBegun_ && !gestureKind_) {
      phaseBits = PhaseMap::kBegan;
    } else {
      phaseBits = PhaseMap::kChanged;
    }
    gestureKind_ = kind;
  }
  const std::uint8_t phase = PhaseMap::gesture(phaseBits);
  moveNow(event.position());
  send(MsgType::gesture, ViewerMsg::gesture(*kind, phase, end ? 0.0f : value));
}

// Keys.

void RemoteView::keyPressEvent(QKeyEvent* event) {
  event->accept();
  key(*event);
}

void RemoteView::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  key(*event);
}

void RemoteView::key(const QKeyEvent& event) {
  // The window's key monitor may hand over other events of this class, such as ShortcutOverride,
  // which would count a key twice.
  if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease) return;
  const auto key = keys_.read(event.type() == QEvent::KeyPress, event.nativeScanCode(),
                              event.isAutoRepeat(), event.nativeModifiers());
  if (!key) return;
  if (!key->modifier) {
    // The chord is told of each press and repeat of an ordinary key, but not of its release.
    if (key->state != KeyState::up) chord_.keyDown();
    sendKey(key->code, key->state, key->flags, false);
    return;
  }
  // The modifier's record goes out before `onEscape` runs, so the host has it even if the callback
  // moves the focus away.
  sendKey(key->code, key->state, key->flags, true);
  if (chord_.modifierChanged(key->flags) && onEscape) onEscape();
}

// Offline, nothing is recorded either, so the release of a key pressed then is not sent later. A
// repeat needs a key that is held, and goes as another press to a host without repeat support.
void RemoteView::sendKey(std::uint16_t code, KeyState state, std::uint64_t flags, bool modifier) {
  if (!live()) return;
  if (modifier) {
    if (state != KeyState::up) {
      modifiersDown_.insert(code);
    } else if (modifiersDown_.erase(code) == 0) {
      return;
    }
  } else if (state == KeyState::down) {
    keysDown_.insert(code);
  } else if (state == KeyState::up) {
    if (keysDown_.erase(code) == 0) return;
  } else {
    if (!keysDown_.count(code)) return;
    if (!session_->caps().keyRepeat) state = KeyState::down;
  }
  // The class and side bits of the modifiers; nothing else of the flags means anything there.
  send(
      MsgType::key,
      ViewerMsg::key(code, state, static_cast<std::uint32_t>(flags & KeyForward::kForwardedFlags)));
}

// Keys go up before the modifiers, so no key is left held on the host without them. The sets are
// emptied even offline, so late releases of these keys and buttons send nothing.
void RemoteView::releaseAll() {
  const std::size_t keys = keysDown_.size();
  const std::size_t modifiers = modifiersDown_.size();
  const std::size_t buttons = buttonsDown_.size();
  if (live()) {
    for (std::uint16_t code : keysDown_) send(MsgType::key, ViewerMsg::key(code, KeyState::up, 0));
    for (std::uint16_t code : modifiersDown_) {
      send(MsgType::key, ViewerMsg::key(code, KeyState::up, 0));
    }
    for (std::uint8_t number : buttonsDown_) {
      send(MsgType::mouseButton, ViewerMsg::button(number, false, 1));
    }
    // The host's own release comes last and only where the host supports it.
    if (session_->caps().release) send(MsgType::release, {});
  }
  if (keys + modifiers + buttons > 0) {
    Log::debug([&] {
      return "viewer: released " + std::to_string(keys) + " key(s), " + std::to_string(modifiers) +
             " modifier(s), " + std::to_string(buttons) + " button(s)";
    });
  }
  keysDown_.clear();
  modifiersDown_.clear();
  buttonsDown_.clear();
  chord_.armed = false;
}

void RemoteView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The releases of keys held now go to whoever has the focus.
  keys_.clear();
  releaseAll();
}

void RemoteView::send(MsgType type, Bytes payload) {
  // Checked here too, since a delayed move can fire after the link went down.
  if (live()) session_->send(type, std::move(payload));
}

// Cursor.

std::optional<QCursor> RemoteView::pictureCursor() const {
  if (!live()) return std::nullopt;
  // Tested before the visibility, so a Linux host shows the dot whatever it reports about its
  // cursor. Elsewhere a hidden or missing cursor leaves the arrow.
  if (session_->hostIsLinux()) return dotCursor();
  if (!session_->cursorVisible()) return std::nullopt;
  const auto shape = session_->cursor();
  return shape ? shapeCursor(*shape) : std::nullopt;
}

// The cursor is built once per change and kept for the pointer moves. It is placed at the mouse's
// present position, since no move may follow.
void RemoteView::cursorChanged() {
  cursor_ = pictureCursor();
  placeCursor(mapFromGlobal(QCursor::pos()));
}

void RemoteView::placeCursor(QPointF at) {
  if (cursor_ && QRectF(pictureRect_).contains(at)) {
    setCursor(*cursor_);
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

// Dropped files.

void RemoteView::dragEnterEvent(QDragEnterEvent* event) {
  // The session is asked only when there are local files, so its notice about refusing files
  // doesn't appear for other drags.
  if (localFiles(event->mimeData()).empty() || session_->refusesFiles()) {
    event->ignore();
    return;
  }
  if (onDragging) onDragging(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void RemoteView::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void RemoteView::dragLeaveEvent(QDragLeaveEvent*) {
  if (onDragging) onDragging(false);
}

void RemoteView::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so the end is reported here.
  if (onDragging) onDragging(false);
  const auto files = localFiles(event->mimeData());
  if (files.empty()) {
    event->ignore();
    return;
  }
  session_->sendFiles(files);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace tessaranth::ui
