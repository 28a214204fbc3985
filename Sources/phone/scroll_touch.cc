/*
 * Turns scroll input into the touches of one finger. The state kept between calls is where the
 * finger is and where it landed; each call returns the touch events it produced, in the order they
 * must be sent, and sends nothing itself. A began or phase-less event can put the finger down,
 * while changed and ended events only continue one that is already down.
 */
#include "phone/scroll_touch.h"

#include <algorithm>

namespace tessaranth {

namespace {

double inner(double value) {
  return std::clamp(value, ScrollTouch::kInset, 1 - ScrollTouch::kInset);
}
bool isInner(double value) {
  return value >= ScrollTouch::kInset && value <= 1 - ScrollTouch::kInset;
}

}  // namespace

std::vector<ScrollTouch::Event> ScrollTouch::lift() {
  if (!active) return {};
  active = false;
  return {{PhoneTouchAction::up, position}};
}

std::vector<ScrollTouch::Event> ScrollTouch::scroll(Phase phase, bool momentum, Point start,
                                                    double dx, double dy, bool precise,
                                                    Size picture, double now) {
  if (momentum) return {};
  return step(phase, start, dx, dy, precise, picture, now);
}

std::vector<ScrollTouch::Event> ScrollTouch::step(Phase phase, Point start, double dx, double dy,
                                                  bool precise, Size picture, double now) {
  // Guards the divisions below; written as negations, the tests turn away NaN sizes too.
  if (!(picture.width > 0) || !(picture.height > 0)) return {};
  std::vector<Event> events;
  const auto begin = [&] {
    anchor = {inner(start.x), inner(start.y)};
    position = anchor;
    active = true;
    // Only a finger landed by a phase-less event can expire, so a phased gesture may pause without
    // being lifted.
    wheel = phase == Phase::none;
    events.push_back({PhoneTouchAction::down, position});
  };
  switch (phase) {
    case Phase::began:
      for (const Event& event : lift()) events.push_back(event);
      begin();
      break;
    case Phase::none:
      if (!active) begin();
      break;
    case Phase::changed:
    case Phase::ended:
      if (!active) return {};
      break;
  }

  lastEvent = now;
  if (dx != 0 || dy != 0) {
    const double f = precise ? 1 : kLineFactor;
    // One line on a picture 560 points high moves the finger 28 / 560 = 0.05 of its height.
    const Point by{f * dx / picture.width, f * dy / picture.height};
    Point next{position.x + by.x, position.y + by.y};
    // With the anchor at 0.5, a step of 0.1 from 0.9 would reach 1.0, past 0.96, so the finger
    // ends at 0.6 instead.
    if (!isInner(next.x) || !isInner(next.y)) {
      // Lift and land again where the drag began, so the scroll goes on.
      events.push_back({PhoneTouchAction::up, position});
      position = anchor;
      events.push_back({PhoneTouchAction::down, anchor});
      next = {inner(anchor.x + by.x), inner(anchor.y + by.y)};
    }
    position = next;
    events.push_back({PhoneTouchAction::move, position});
  }
  if (phase == Phase::ended) {
    events.push_back({PhoneTouchAction::up, position});
    active = false;
  }
  return events;
}

}  // namespace tessaranth
