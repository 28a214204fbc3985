#pragma once

#include <optional>
#include <string_view>

#include "phone/phone_geometry.h"
#include "stream/geometry.h"
#include "wire/json.h"

namespace tessaranth {

// The phone window's size rules: every window size follows from one length, the short side of
// the phone's screen inside the frame, and the frame shape turns it into the whole window.
// Rectangles are in screen coordinates with y downward (the top edge is minY). Pure functions
// with no state; any thread.
struct PhoneWindowSizing {
  PhoneWindowSizing() = delete;

  // The user-default keys of the last remembered window.
  static constexpr std::string_view kShortKey = "phoneWindow.short";
  static constexpr std::string_view kCenterKey = "phoneWindow.center";
  // The visible area when there is no screen at all.
  static constexpr Rect kNoScreen{0, 0, 1440, 900};
  // The smallest short side a computed size keeps.
  static constexpr double kMinShort = 150;
  // The share of the visible area a computed size may take before it shrinks.
  static constexpr double kMostOfVisible = 0.92;
  // The default place keeps the window's right edge this far from the visible area's.
  static constexpr double kRightMargin = 48;

  // The screen takes 70 % of the visible height unless it would then be wider than 60 % of the
  // visible width; the smaller of its sides.
  static double defaultShort(const PhoneShape& shape, const Rect& visible);
  // The window for a short side: shrunk to 92 % of the visible area when larger, then grown to a
  // short side of 150 points when smaller, then rounded to whole points.
  static Size size(const PhoneShape& shape, double shortSide, const Rect& visible);
  // The frame of `size` around `centre`, moved inside `visible`; a window larger than the area
  // keeps its right and top edges on the area's and hangs over the left and bottom ones.
  static Rect placed(Size size, Point centre, const Rect& visible);
  // `frame` made `size` as a desktop window that resizes itself is: from its top-left corner,
  // then moved in by what it would pass the visible area's edges, so that it lies wholly on its
  // screen (a window larger than the area is placed as placed() places it).
  static Rect resizedInPlace(const Rect& frame, Size size, const Rect& visible);
  // The short side that size() turns into `window` (before its fit and minimum), so that a
  // window remembered by it reopens at the same whole-point size: a window's sides are the
  // rounding of their exact lengths, and the short side is taken from the middle of the range
  // that rounds to both. A window out of the shape's proportions (no short side rounds to both
  // of its sides) gives the largest body inside it.
  static double shortFor(const PhoneShape& shape, Size window);
  // The least window for a body `aspect` wide (its width / its height): `side` in the short
  // direction and the aspect's share of it in the long one, in whole points, so that no size of
  // that shape at least this large is under `side` either way. A square one for an aspect that is
  // not a number above 0.
  static Size least(double aspect, double side);
  // The stored short side when it is a number above 0, else the default.
  static double rememberedShort(const PhoneShape& shape, const Rect& visible,
                                const std::optional<JsonValue>& storedShort);
  // The stored centre when it is a list of exactly two numbers.
  static std::optional<Point> rememberedCenter(const std::optional<JsonValue>& storedCenter);
  // The frame a new window starts with, for the placeholder shape: the remembered (or default)
  // size, centred on the remembered centre when it lies inside the visible area grown by 1 point
  // on every side, else 48 points left of the area's right edge and centred vertically. Not yet
  // moved inside the area: the window does that on the screen it lands on.
  static Rect initialFrame(const Rect& visible, const std::optional<JsonValue>& storedShort,
                           const std::optional<JsonValue>& storedCenter);
};

}  // namespace tessaranth
