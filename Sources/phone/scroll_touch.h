#pragma once

#include <vector>

#include "phone/phone_msg.h"
#include "stream/geometry.h"

namespace tessaranth {

// The one synthetic finger that scrolling becomes on the phone: a wheel notch or a trackpad
// gesture puts it down and drags it across the picture; it lifts when the gesture ends, after
// 0.12 s of wheel silence, or when it would leave the picture's inner band (0.04...0.96), in which
// case it lands again where it started so a long scroll keeps going. Points are picture
// fractions; times are seconds on a monotonic clock the caller reads. A value; main queue.
struct ScrollTouch {
  static constexpr double kInset = 0.04;
  static constexpr double kWheelSilence = 0.12;
  static constexpr double kLineFactor = 28;

  // How a scroll event stands in its gesture.
  enum class Phase { began, changed, ended, none };

  struct Event {
    PhoneTouchAction action = PhoneTouchAction::move;
    Point point;
    bool operator==(const Event& other) const {
      return action == other.action && point.x == other.point.x && point.y == other.point.y;
    }
  };

  bool active = false;
  Point position;
  Point anchor;
  bool wheel = false;
  double lastEvent = 0;

  // One scroll event as the window receives it: momentum that follows a gesture is dropped (the
  // finger was lifted with the gesture's end, and a phase-less momentum event must not put a new
  // one down); everything else goes to step().
  std::vector<Event> scroll(Phase phase, bool momentum, Point start, double dx, double dy,
                            bool precise, Size picture, double now);
  // One scroll event that is not momentum: `start` is where the pointer is over the picture (the
  // centre when it is outside), `dx`/`dy` the scrolling deltas, `precise` whether they are points
  // (else lines), `picture` the picture's size in points. A zero-sized picture gives no events.
  std::vector<Event> step(Phase phase, Point start, double dx, double dy, bool precise,
                          Size picture, double now);
  // Lifts the finger where it is; nothing when none is down.
  std::vector<Event> lift();
  // A wheel drag that has been silent long enough to end.
  bool expired(double now) const { return active && wheel && now - lastEvent >= kWheelSilence; }
};

}  // namespace tessaranth
