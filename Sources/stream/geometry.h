#pragma once

#include <algorithm>
#include <cmath>

namespace tessaranth {

// Plain geometry of the stream: display rectangles normalised to 0...1 (capture sources, crop
// extents, view requests) and pixel or point sizes. A rectangle may carry a negative width or
// height, as a peer can send one; every edge and centre is read from the standardised rectangle
// (the magnitude of the size, the origin moved to the other edge), so such a rectangle means the
// same area as its standardised form.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static constexpr Rect unit() { return {0, 0, 1, 1}; }

  double minX() const { return width < 0 ? x + width : x; }
  double minY() const { return height < 0 ? y + height : y; }
  double maxX() const { return minX() + std::abs(width); }
  double maxY() const { return minY() + std::abs(height); }
  double w() const { return std::abs(width); }
  double h() const { return std::abs(height); }
  double midX() const { return minX() + w() / 2; }
  double midY() const { return minY() + h() / 2; }
  Rect standardized() const { return {minX(), minY(), w(), h()}; }

  // Grown by `d` on every side (shrunk for a negative d).
  Rect insetBy(double d) const { return {minX() + d, minY() + d, w() - 2 * d, h() - 2 * d}; }
  bool contains(const Rect& other) const {
    return other.minX() >= minX() && other.minY() >= minY() && other.maxX() <= maxX() &&
           other.maxY() <= maxY();
  }
  // The area shared with `other`; 0 when they do not meet.
  double intersectionArea(const Rect& other) const {
    double w = std::min(maxX(), other.maxX()) - std::max(minX(), other.minX());
    double h = std::min(maxY(), other.maxY()) - std::max(minY(), other.minY());
    return w > 0 && h > 0 ? w * h : 0;
  }

  // Members compared as stored; sameArea compares standardised rectangles.
  bool operator==(const Rect&) const = default;
  bool sameArea(const Rect& other) const { return standardized() == other.standardized(); }
};

}  // namespace tessaranth
