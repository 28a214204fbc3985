#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "phone/phone_key_map.h"
#include "phone/phone_layout.h"
#include "phone/phone_msg.h"
#include "phone/scroll_touch.h"
#include "ui/window_drag.h"

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace tessaranth::ui {

class PhoneFrameView;

// Turns what the user does over the phone window into the phone's input: a left click and drag
// on the live picture is one finger, right gives back and the other buttons home (never a
// context menu), the wheel and the touchpad drag one synthetic finger, keys go through the key
// bridge. While a card covers the picture, the picture takes no pointer input: a click there
// moves the window as the frame does. It also owns the two pointer gestures that act on the
// window: a corner resize that keeps the aspect, and dragging the borderless window by its frame.
// The drag is the program's one window drag (WindowDrag): a click on the frame never leaves the
// window on the pointer. Every finger it puts down is lifted
// by releaseTouches() (the window closes or the link drops). The wheel's finger lifts after 0.12 s
// of silence, because X11 touchpads report no gesture phases and drag like wheels. Messages leave
// through the view's send function.
//
// GUI thread (the main queue) only; the scroll timer runs on the main executor's clock.
class PhoneFrameInput {
 public:
  static constexpr Duration kScrollTick = std::chrono::milliseconds(30);

  PhoneFrameInput(PhoneFrameView& view, Executor& main);
  ~PhoneFrameInput();
  PhoneFrameInput(const PhoneFrameInput&) = delete;
  PhoneFrameInput& operator=(const PhoneFrameInput&) = delete;

  // Event handlers in view coordinates; `global` is the pointer on the screen (y downward).
  // `scripted`: the press and the motion after it are made up (the debug pipe's), not X's
  // pointer, which the window manager's move would follow: a drag by the frame then moves the
  // window itself, by the made-up pointer's motion over the view.
  void press(Qt::MouseButton button, QPointF at, QPointF global, bool scripted = false);
  void move(QPointF at, QPointF global, Qt::MouseButtons buttons);
  void release(Qt::MouseButton button, QPointF at);
  // Scroll deltas: `precise` points, else lines (a notch is one line).
  void scroll(ScrollTouch::Phase phase, bool momentum, QPointF at, double dx, double dy,
              bool precise);
  void wheel(QWheelEvent& event);
  // Whether the key was used; an unused one goes on to the application. A key not `forPhone`
  // (typed into a card over the picture) acts only on the window, as while the phone is not live.
  bool key(QKeyEvent& event, bool forPhone = true);
  bool key(const PhoneKeyMap::Action& action, bool forPhone = true);
  // Whether the key would be used: the shortcut override claims exactly those.
  static bool claims(const QKeyEvent& event);

  void releaseTouches();
  bool touching() const { return touching_; }
  bool resizing() const { return resize_.has_value(); }
  const ScrollTouch& scrollTouch() const { return scroll_; }
  // The resize corner under a view point, for the cursor and the press.
  std::optional<PhoneLayout::Corner> cornerAt(QPointF at) const;

  // A corner resize ended (the window controller remembers the size).
  std::function<void()> onResizeEnd;

 private:
  void sendTouch(PhoneTouchAction action, Point point);
  void sendEvents(const std::vector<ScrollTouch::Event>& events);
  void sendKey(std::uint16_t code, std::uint32_t meta);
  Point normalized(QPointF at) const;
  double seconds() const;
  void resizeTo(QPointF global);
  void scrollTick();

  PhoneFrameView& view_;
  Executor& main_;
  const std::shared_ptr<int> life_ = std::make_shared<int>(0);

  bool touching_ = false;
  struct Resize {
    PhoneLayout::Corner corner;
    QPointF start;
    QRect frame;
  };
  std::optional<Resize> resize_;
  // A press on the frame: a window drag once the pointer moves with the button held.
  WindowDrag drag_;
  ScrollTouch scroll_;
  ScopedTimer scrollTimer_;
};

}  // namespace tessaranth::ui
