/*
 * Turns pointer positions into a fraction of a rectangle, a resize corner or a dragged frame. A
 * corner is a pair of signs, and the drag multiplies travel by them, so one formula serves all
 * four corners. A drag is computed from its starting frame and point, not step by step, so
 * rounding doesn't build up.
 */
#include "phone/phone_layout.h"

#include <algorithm>

namespace tessaranth {

Point PhoneLayout::normalize(Point point, const Rect& rect) {
  // The negated test sends a NaN side here too, along with zero and negative ones, before the
  // divisions below.
  if (!(rect.width > 0) || !(rect.height > 0)) return {0.5, 0.5};
  return {std::clamp((point.x - rect.x) / rect.width, 0.0, 1.0),
          std::clamp((point.y - rect.y) / rect.height, 0.0, 1.0)};
}

std::optional<PhoneLayout::Corner> PhoneLayout::cornerAt(Point point, Size size,
                                                         const Rect& screen) {
  const bool nearSide = point.x < kCornerZone || point.x > size.width - kCornerZone;
  const bool nearEnd = point.y < kCornerZone || point.y > size.height - kCornerZone;
  if (!nearSide || !nearEnd) return std::nullopt;
  const Rect picture = screen.insetBy(kCornerPictureInset);
  const bool inPicture = picture.width > 0 && picture.height > 0 && point.x >= picture.minX() &&
                         point.x <= picture.maxX() && point.y >= picture.minY() &&
                         point.y <= picture.maxY();
  if (inPicture) return std::nullopt;
  // In a view under 48 points wide or high the opposite zones overlap, and left or top wins.
  return Corner{point.x < kCornerZone ? -1 : 1, point.y < kCornerZone ? -1 : 1};
}

Rect PhoneLayout::resized(const Rect& frame, Corner corner, Point start, Point now, double maxWidth,
                          double minWidth) {
  const Rect f = frame.standardized();
  // Outward travel is positive for every corner.
  const double dx = (now.x - start.x) * corner.x;
  const double dy = (now.y - start.y) * corner.y;
  const double aspect = f.width / std::max(f.height, 1.0);
  // The axis asking for the larger width wins: from 300 by 600 (aspect 0.5), 10 right and 40 down
  // at the bottom right gives max(10, 20), so 320 by 640.
  double width = f.width + std::max(dx, dy * aspect);
  // The minimum is applied last, so it wins if the two limits cross.
  width = std::max(std::min(width, maxWidth), minWidth);
  const double height = width / aspect;
  const double left = corner.x < 0 ? f.maxX() - width : f.minX();
  // A top corner keeps the bottom edge, a bottom corner the top edge.
  const double top = corner.y < 0 ? f.maxY() - height : f.minY();
  return {left, top, width, height};
}

}  // namespace tessaranth
