/*
 * Computes the phone window's size and place from a shape, a short side and the visible area.
 * Sizing lays out the screen, adds the frame around it, fits the result, applies the minimum and
 * rounds; shortFor() runs that layout backwards. A new window takes its remembered values, or
 * defaults where they are unusable, through the same sizing. Placing is a separate step, so a
 * computed frame may still reach past the area.
 */
#include "phone/phone_window_sizing.h"

#include <algorithm>
#include <cmath>

namespace tessaranth {
namespace {

// The aspect a size is computed with: the layout's floor, which also stands in for a NaN.
double usableAspect(double aspect) { return aspect >= 0.05 ? aspect : 0.05; }

Size screenFor(double aspect, double shortSide) {
  return aspect <= 1 ? Size{shortSide, shortSide / aspect} : Size{shortSide * aspect, shortSide};
}

Size windowFor(const Size& screen, double bezel) {
  // The frame's thickness is a share of the screen's short side, so scaling the screen scales the
  // whole window by the same factor.
  const double frame = 2 * bezel * std::min(screen.width, screen.height);
  return {screen.width + frame, screen.height + frame};
}

}  // namespace

// On a 1440 × 900 area an aspect of 0.5 gives a height of 630 and a width of 315, under the limit
// of 864, so the short side is 315.
double PhoneWindowSizing::defaultShort(const PhoneShape& shape, const Rect& visible) {
  const double aspect = usableAspect(shape.aspect);
  double height = 0.7 * visible.h();
  double width = aspect * height;
  if (width > 0.6 * visible.w()) {
    width = 0.6 * visible.w();
    height = width / aspect;
  }
  return std::min(width, height);
}

Size PhoneWindowSizing::size(const PhoneShape& shape, double shortSide, const Rect& visible) {
  const double aspect = usableAspect(shape.aspect);
  const double bezel = std::isfinite(shape.bezel) ? std::max(shape.bezel, 0.0) : 0.0;
  Size screen = screenFor(aspect, std::isfinite(shortSide) ? shortSide : 0);
  Size window = windowFor(screen, bezel);

  // With no bezel, an aspect of 0.5 and a short side of 600 the window is 600 × 1200; on 1440 ×
  // 900 the height allows 828 / 1200 = 0.69, so the screen becomes 414 × 828. A zero-sized window
  // divides to infinity on a non-empty area and is left to the minimum below.
  const double fitWidth = kMostOfVisible * visible.w() / window.width;
  const double fitHeight = kMostOfVisible * visible.h() / window.height;
  if (fitWidth < 1 || fitHeight < 1) {
    const double factor = std::max(std::min(fitWidth, fitHeight), 0.0);
    screen = {screen.width * factor, screen.height * factor};
  }
  // After the fit: on a very small area the window may exceed 92 % of it. A short side of 0 (an
  // empty area) starts over at the minimum rather than scaling nothing up.
  const double shortNow = std::min(screen.width, screen.height);
  // Negated so that a NaN takes the minimum too.
  if (!(shortNow >= kMinShort)) {
    screen = shortNow > 0
                 ? Size{screen.width * kMinShort / shortNow, screen.height * kMinShort / shortNow}
                 : screenFor(aspect, kMinShort);
  }
  window = windowFor(screen, bezel);
  return {std::round(window.width), std::round(window.height)};
}

Size PhoneWindowSizing::least(double aspect, double side) {
  if (!(aspect > 0) || !std::isfinite(aspect)) return {side, side};
  const Size body = screenFor(aspect, side);
  // A hair under the whole point: the product of a ratio of whole numbers rounds up past it.
  const auto up = [](double length) { return std::ceil(length - 1e-9); };
  return {up(body.width), up(body.height)};
}

// With no bezel and an aspect of 0.5, a 301 × 601 window allows short sides from 300.5 (by width)
// to 300.75 (by height). The middle, 300.625, rounds back to 301 × 601; the plain width, 301,
// would give a height of 602.
double PhoneWindowSizing::shortFor(const PhoneShape& shape, Size window) {
  const double aspect = usableAspect(shape.aspect);
  const double bezel = std::isfinite(shape.bezel) ? std::max(shape.bezel, 0.0) : 0.0;
  // The window's sides per point of short side (windowFor over screenFor).
  const Size perPoint = windowFor(screenFor(aspect, 1), bezel);
  // Half a point either way is what rounding can hide, so each side gives a range, and the two
  // ranges must overlap.
  const double lowest =
      std::max((window.width - 0.5) / perPoint.width, (window.height - 0.5) / perPoint.height);
  const double highest =
      std::min((window.width + 0.5) / perPoint.width, (window.height + 0.5) / perPoint.height);
  if (lowest < highest) return (lowest + highest) / 2;
  return std::min(window.width / perPoint.width, window.height / perPoint.height);
}

Rect PhoneWindowSizing::placed(Size size, Point centre, const Rect& visible) {
  double x = centre.x - size.width / 2;
  double y = centre.y - size.height / 2;
  // The right edge is applied last and so wins when the window is wider than the area.
  x = std::min(visible.maxX() - size.width, std::max(x, visible.minX()));
  // y grows downward: the top edge wins, as the right edge does across.
  y = std::max(visible.minY(), std::min(y, visible.maxY() - size.height));
  return {x, y, size.width, size.height};
}

Rect PhoneWindowSizing::resizedInPlace(const Rect& frame, Size size, const Rect& visible) {
  // The centre is taken from the old top-left corner and the new size, so placed() starts with
  // that corner unmoved.
  return placed(size, {frame.minX() + size.width / 2, frame.minY() + size.height / 2}, visible);
}

double PhoneWindowSizing::rememberedShort(const PhoneShape& shape, const Rect& visible,
                                          const std::optional<JsonValue>& storedShort) {
  if (storedShort) {
    // A stored value that is not a finite number, or is 0 or less, falls through to the default.
    if (auto value = finiteNumber(*storedShort); value && *value > 0) return *value;
  }
  return defaultShort(shape, visible);
}

std::optional<Point> PhoneWindowSizing::rememberedCenter(
    const std::optional<JsonValue>& storedCenter) {
  // The size is checked before the elements are read, and one bad coordinate discards the whole
  // centre.
  if (!storedCenter || !storedCenter->is_array() || storedCenter->size() != 2) return std::nullopt;
  auto x = finiteNumber((*storedCenter)[0]);
  auto y = finiteNumber((*storedCenter)[1]);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

Rect PhoneWindowSizing::initialFrame(const Rect& visible,
                                     const std::optional<JsonValue>& storedShort,
                                     const std::optional<JsonValue>& storedCenter) {
  const PhoneShape shape = PhoneShape::initial();
  const Size window = size(shape, rememberedShort(shape, visible, storedShort), visible);
  Rect frame{visible.maxX() - window.width - kRightMargin, visible.midY() - window.height / 2,
             window.width, window.height};
  if (auto centre = rememberedCenter(storedCenter)) {
    // The edges count as inside: on an area from 0 to 1440 a centre at x = 1441 is kept, while one
    // at 1442 leaves the default place.
    const Rect near = visible.insetBy(-1);
    if (centre->x >= near.minX() && centre->x <= near.maxX() && centre->y >= near.minY() &&
        centre->y <= near.maxY()) {
      frame.x = centre->x - window.width / 2;
      frame.y = centre->y - window.height / 2;
    }
  }
  return frame;
}

}  // namespace tessaranth
