/*
 * Routes pointer, wheel and key input either to the phone, as messages through the view's send
 * function, or to the window itself. A left press picks one gesture, which later moves and the
 * release then follow: a corner resize, a touch on the live picture or a window drag. Scrolling
 * runs beside this through its own finger, which the scroll timer lifts when a wheel goes quiet.
 * Whether the picture is live and whether a card covers it are asked of the view on each event,
 * not stored here.
 */
#include "phonewindow/phone_frame_input.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_key_bridge.h"

namespace tessaranth::ui {

namespace {

// Width limit for a resize when the window reports no screen.
constexpr double kNoScreenWidth = 4000;

bool contains(const Rect& rect, QPointF at) {
  return at.x() >= rect.minX() && at.x() <= rect.maxX() && at.y() >= rect.minY() &&
         at.y() <= rect.maxY();
}

}  // namespace

PhoneFrameInput::PhoneFrameInput(PhoneFrameView& view, Executor& main)
    : view_(view), main_(main), drag_(view) {}

PhoneFrameInput::~PhoneFrameInput() = default;

// Stamps scroll events and tests their expiry on the same clock, so the two times can be
// subtracted.
double PhoneFrameInput::seconds() const {
  return std::chrono::duration<double>(main_.clock().now().time_since_epoch()).count();
}

Point PhoneFrameInput::normalized(QPointF at) const {
  return PhoneLayout::normalize({at.x(), at.y()}, view_.frameLayout().screen);
}

std::optional<PhoneLayout::Corner> PhoneFrameInput::cornerAt(QPointF at) const {
  return PhoneLayout::cornerAt({at.x(), at.y()}, {double(view_.width()), double(view_.height())},
                               view_.frameLayout().screen);
}

void PhoneFrameInput::sendTouch(PhoneTouchAction action, Point point) {
  if (!view_.send()) return;
  view_.send()(MsgType::phoneTouch, PhoneMsg::touch(action, 0, static_cast<float>(point.x),
                                                    static_cast<float>(point.y)));
}

void PhoneFrameInput::sendEvents(const std::vector<ScrollTouch::Event>& events) {
  for (const auto& event : events) sendTouch(event.action, event.point);
}

// Down and up go out together, so no key stays held and releaseTouches() has none to lift.
void PhoneFrameInput::sendKey(std::uint16_t code, std::uint32_t meta) {
  if (!view_.send()) return;
  view_.send()(MsgType::phoneKey, PhoneMsg::key(code, true, meta));
  view_.send()(MsgType::phoneKey, PhoneMsg::key(code, false, meta));
}

void PhoneFrameInput::press(Qt::MouseButton button, QPointF at, QPointF global, bool scripted) {
  // A click on a card leaves the keyboard where the card put it (its entry, or the card).
  const bool covered = view_.cardCovers();
  if (!covered) view_.setFocus(Qt::MouseFocusReason);
  if (button == Qt::RightButton || button != Qt::LeftButton) {
    if (covered || !view_.live() || !view_.send()) return;
    const PhoneNav nav = button == Qt::RightButton ? PhoneNav::back : PhoneNav::home;
    view_.send()(MsgType::phoneNav, Bytes{static_cast<std::uint8_t>(nav)});
    return;
  }
  drag_.reset();
  // Corners are tested before the picture, so a press where both apply resizes the window.
  if (auto corner = cornerAt(at)) {
    resize_ = Resize{*corner, global, view_.window()->geometry()};
    return;
  }
  if (view_.live() && !covered && contains(view_.frameLayout().screen, at)) {
    // The scroll's finger must be up before the mouse's goes down; scroll() keeps the same rule by
    // ignoring events while touching_ is set.
    sendEvents(scroll_.lift());
    touching_ = true;
    if (view_.video()) view_.video()->markTouch();
    sendTouch(PhoneTouchAction::down, normalized(at));
    return;
  }
  // The frame, or a picture that is not live or lies under a card, moves the borderless window
  // once the pointer moves.
  if (scripted) {
    drag_.pressScripted(at);
  } else {
    drag_.press(global);
  }
}

void PhoneFrameInput::move(QPointF at, QPointF global, Qt::MouseButtons buttons) {
  if (touching_) {
    // A finger leaving the picture stays on its edge.
    sendTouch(PhoneTouchAction::move, normalized(at));
    return;
  }
  if (resize_) {
    resizeTo(global);
    return;
  }
  if (drag_.move(global, at, buttons)) return;
  if (buttons == Qt::NoButton) {
    const auto corner = cornerAt(at);
    if (!corner) {
      view_.unsetCursor();
    } else {
      // Corners with equal x and y get the cursor of the top-left to bottom-right diagonal, the
      // others the opposite one.
      view_.setCursor(corner->x == corner->y ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    }
  }
}

// The up is sent without asking whether the picture is still live, so a finger put down earlier
// does not stay down because sharing ended in between.
void PhoneFrameInput::release(Qt::MouseButton button, QPointF at) {
  if (button != Qt::LeftButton) return;
  drag_.release();
  if (touching_) {
    touching_ = false;
    sendTouch(PhoneTouchAction::up, normalized(at));
  }
  if (resize_) {
    resize_.reset();
    if (onResizeEnd) onResizeEnd();
  }
}

void PhoneFrameInput::resizeTo(QPointF global) {
  QWidget* window = view_.window();
  double maxWidth = kNoScreenWidth;
  if (QScreen* screen = window->screen()) maxWidth = screen->availableGeometry().width();
  const QRect& f = resize_->frame;
  // Each move starts again from the frame and pointer saved at the press, so rounding to whole
  // points does not add up over a long drag.
  const Rect frame = PhoneLayout::resized(
      Rect{double(f.x()), double(f.y()), double(f.width()), double(f.height())}, resize_->corner,
      {resize_->start.x(), resize_->start.y()}, {global.x(), global.y()}, maxWidth,
      double(window->minimumWidth()));
  window->setGeometry(QRectF(frame.x, frame.y, frame.width, frame.height).toRect());
}

void PhoneFrameInput::wheel(QWheelEvent& event) {
  ScrollTouch::Phase phase = ScrollTouch::Phase::none;
  bool momentum = false;
  switch (event.phase()) {
    case Qt::ScrollBegin:
      phase = ScrollTouch::Phase::began;
      break;
    case Qt::ScrollUpdate:
      phase = ScrollTouch::Phase::changed;
      break;
    case Qt::ScrollEnd:
      phase = ScrollTouch::Phase::ended;
      break;
    case Qt::ScrollMomentum:
      momentum = true;
      break;
    case Qt::NoScrollPhase:
      break;
  }
  const bool precise = !event.pixelDelta().isNull();
  // Qt gives angles in eighths of a degree: a usual 15 degree notch is 120, which becomes one line
  // here and 28 points in ScrollTouch.
  const QPointF delta = precise ? QPointF(event.pixelDelta()) : QPointF(event.angleDelta()) / 120.0;
  scroll(phase, momentum, event.position(), delta.x(), delta.y(), precise);
  event.accept();
}

void PhoneFrameInput::scroll(ScrollTouch::Phase phase, bool momentum, QPointF at, double dx,
                             double dy, bool precise) {
  if (!view_.live() || view_.cardCovers() || touching_) return;
  const Rect& screen = view_.frameLayout().screen;
  const Point start = contains(screen, at) ? normalized(at) : Point{0.5, 0.5};
  sendEvents(
      scroll_.scroll(phase, momentum, start, dx, dy, precise, {screen.w(), screen.h()}, seconds()));
  // Only phase-less scrolling needs the timer, as a phased gesture brings its own end. With ticks
  // every 30 ms and 0.12 s of silence, the finger normally lifts 0.12 to 0.15 s after the last
  // notch.
  if (phase == ScrollTouch::Phase::none && scroll_.active && !scrollTimer_.isActive()) {
    // The callback holds a weak reference, so a tick that runs after this object is destroyed does
    // not touch it.
    std::weak_ptr<int> life = life_;
    scrollTimer_ = main_.every(kScrollTick, [this, life] {
      if (life.lock()) scrollTick();
    });
  }
}

void PhoneFrameInput::scrollTick() {
  if (scroll_.expired(seconds())) sendEvents(scroll_.lift());
  // Tests the finger rather than the expiry, because a mouse press may have lifted it between two
  // ticks.
  if (!scroll_.active) scrollTimer_.cancel();
}

bool PhoneFrameInput::claims(const QKeyEvent& event) {
  return PhoneKeyBridge::action(event).kind != PhoneKeyMap::Action::Kind::ignore;
}

bool PhoneFrameInput::key(QKeyEvent& event, bool forPhone) {
  return key(PhoneKeyBridge::action(event), forPhone);
}

// Every action but ignore counts as used, even when nothing could be sent, so a key meant for the
// phone does not reach the application while the picture is not live. This matches what claims()
// answers.
bool PhoneFrameInput::key(const PhoneKeyMap::Action& action, bool forPhone) {
  using Kind = PhoneKeyMap::Action::Kind;
  const bool live = forPhone && view_.live();
  const PhoneFrameView::Send& send = view_.send();
  switch (action.kind) {
    case Kind::key:
      if (live) {
        sendKey(action.code, action.meta);
      } else if (action.code == 66) {
        // Return acts on the window while no picture is live.
        PhoneChromeModel& model = view_.model();
        const auto& actions = view_.actions();
        if (!*model.linked) return true;
        if (model.showingLock()) {
          // Not while the keyring could not give the remembered secret: the card's entry asks
          // for it.
          const bool rememberedReadable = *model.remembered && !*model.rememberedUnreadable;
          // A lock that is not secure needs no remembered secret; a secure one needs it both
          // remembered and readable. Return does nothing while an unlock is already under way.
          if (*model.canUnlock && !*model.unlocking && (rememberedReadable || !*model.secure) &&
              actions.unlock) {
            actions.unlock(std::nullopt, false);
          }
        } else {
          using Screen = PhoneScreen::Kind;
          const Screen kind = model.screen->kind();
          if ((kind == Screen::reachable || kind == Screen::ready || kind == Screen::ended) &&
              actions.askAgain) {
            actions.askAgain();
          }
        }
      }
      return true;
    case Kind::text:
      if (live && send) send(MsgType::phoneText, PhoneMsg::text(action.text, false));
      return true;
    case Kind::nav:
      if (live && send) send(MsgType::phoneNav, Bytes{static_cast<std::uint8_t>(action.nav)});
      return true;
    case Kind::paste:
      if (live && send) {
        const QString text = QGuiApplication::clipboard()->text();
        // The last argument marks the text as pasted, where typed text passes false. An empty
        // clipboard sends nothing, yet the key still counts as used.
        if (!text.isEmpty()) send(MsgType::phoneText, PhoneMsg::text(text.toStdString(), true));
      }
      return true;
    case Kind::close:
      if (view_.actions().close) view_.actions().close();
      return true;
    case Kind::ignore:
      return false;
  }
  return false;
}

// Ends every gesture at once. The mouse's finger is cancelled rather than lifted, while the
// scroll's finger gets an ordinary up where it is. A second call sends nothing, and neither does
// the mouse release that follows. A resize cut short here does not call onResizeEnd.
void PhoneFrameInput::releaseTouches() {
  if (touching_) {
    touching_ = false;
    sendTouch(PhoneTouchAction::cancel, {0.5, 0.5});
  }
  sendEvents(scroll_.lift());
  scrollTimer_.cancel();
  resize_.reset();
  drag_.reset();
}

}  // namespace tessaranth::ui
