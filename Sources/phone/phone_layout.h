#pragma once

#include <optional>

#include "stream/geometry.h"

namespace tessaranth {

// Where the pointer is, for the phone window's input: a view point in picture coordinates, the
// resize corner under a point, and the frame a corner drag gives. View and screen coordinates
// grow downward here (as X11's root window does). Pure rules without state; any thread.
class PhoneLayout {
 public:
  // A resize corner: x -1 left, +1 right; y -1 top, +1 bottom.
  struct Corner {
    int x = 0;
    int y = 0;
    bool operator==(const Corner&) const = default;
  };

  static constexpr double kCornerZone = 24;
  static constexpr double kCornerPictureInset = 6;

  PhoneLayout() = delete;

  // The point's place in `rect` as fractions, each clamped to 0...1; an empty rectangle gives
  // the centre.
  static Point normalize(Point point, const Rect& rect);
  // The corner whose 24-point square holds the point in a view of `size`, unless the point lies
  // inside the picture `screen` inset by 6 points.
  static std::optional<Corner> cornerAt(Point point, Size size, const Rect& screen);
  // The window frame of a corner drag that began at `start` over the frame `frame` and is at
  // `now`: the aspect stays, the opposite corner stays put, and the width lies within
  // `minWidth`...`maxWidth` (the screen's visible width).
  static Rect resized(const Rect& frame, Corner corner, Point start, Point now, double maxWidth,
                      double minWidth);
};

}  // namespace tessaranth
