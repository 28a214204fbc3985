#pragma once

namespace tessaranth {

// A rectangle in normalised display coordinates (0 to 1 on both axes, origin top left), or in
// pixels where a name says so.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool operator==(const Rect&) const = default;

  static Rect unit() { return Rect{0, 0, 1, 1}; }
};

}  // namespace tessaranth
