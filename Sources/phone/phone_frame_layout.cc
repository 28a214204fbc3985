/*
 * Lays out a resolution-free phone shape in view points and builds the paths that draw its rounded
 * corners and cutouts. The constructor fits screen and bezel into the bounds, snaps the screen's
 * edges, and only then derives radii, hinge and cutouts, because they are all fractions of the
 * snapped size. cutoutPath reads the cutouts placed there and borrows roundedRect for those
 * without a usable outline.
 */
#include "phone/phone_frame_layout.h"

#include <algorithm>
#include <cmath>

namespace tessaranth {

namespace {

// Nearest device pixel, halves away from zero, back in points.
double snap(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

PhoneFrameLayout::PhoneFrameLayout(const Rect& bounds, const PhoneShape& shape, double scale) {
  Rect area = bounds.standardized();
  double b = shape.bezel;
  double a = shape.aspect;
  double width = 0;
  double height = 0;
  if (a > 1) {
    // s is the screen's short side, here its height. The bezel adds 2 * b * s in both directions,
    // so the smaller quotient is the largest s that fits. With b = 0.05, a = 2 and an area of 630
    // x 220, 220 / 1.1 = 200 beats 630 / 2.1 = 300, giving a 400 x 200 screen.
    double s = std::min(area.height / (1 + 2 * b), area.width / (a + 2 * b));
    width = s * a;
    height = s;
  } else {
    // Also catches a NaN aspect, which would otherwise spread into every field.
    if (!(a >= 0.05)) a = 0.05;
    double s = std::min(area.width / (1 + 2 * b), area.height / (1 / a + 2 * b));
    width = s;
    height = s / a;
  }
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
    width = height = 0;
  }
  // A scale that is not a positive number snaps to whole points.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  // The edges are snapped, not the origin and size, so both sides land on device pixels and the
  // width may change slightly. At scale 2, edges 10.2 and 110.3 become 10 and 110.5.
  double left = snap(area.midX() - width / 2, scale);
  double right = snap(area.midX() + width / 2, scale);
  double top = snap(area.midY() - height / 2, scale);
  double bottom = snap(area.midY() + height / 2, scale);
  screen = {left, top, right - left, bottom - top};

  double shortSide = std::min(screen.width, screen.height);
  bezel = b * shortSide;
  for (std::size_t i = 0; i < 4; ++i) {
    double fraction = i < shape.corners.size() ? shape.corners[i] : 0;
    // A radius stops at half the short side, where two corners meet. Adding the bezel keeps the
    // inner and outer arcs on one centre.
    screenRadii[i] = std::min(fraction * shortSide, shortSide / 2);
    outerRadii[i] = screenRadii[i] + bezel;
  }

  if (shape.hinge) {
    double t = std::max(shape.hinge->thickness * shortSide, 0.0);
    if (shape.hinge->horizontal) {
      // The band is centred on the hinge position and starts at 0 because it is relative to the
      // screen, not the view.
      hinge = Rect{0, shape.hinge->position * screen.height - t / 2, screen.width, t};
    } else {
      hinge = Rect{shape.hinge->position * screen.width - t / 2, 0, t, screen.height};
    }
  }

  cutouts.reserve(shape.cutouts.size());
  for (const auto& cutout : shape.cutouts) {
    PhoneShape::Cutout placed;
    placed.rect = {cutout.rect.x * screen.width, cutout.rect.y * screen.height,
                   cutout.rect.width * screen.width, cutout.rect.height * screen.height};
    if (cutout.outline) {
      std::vector<Point> outline;
      outline.reserve(cutout.outline->size());
      for (const auto& point : *cutout.outline) {
        outline.push_back({point.x * screen.width, point.y * screen.height});
      }
      placed.outline = std::move(outline);
    }
    cutouts.push_back(std::move(placed));
  }
}

PhonePath PhoneFrameLayout::roundedRect(const Rect& rect, const std::vector<double>& radii) {
  Rect r = rect.standardized();
  double half = std::min(r.width, r.height) / 2;
  std::array<double, 4> radius{};
  for (std::size_t i = 0; i < 4; ++i) {
    double value = i < radii.size() ? radii[i] : 0;
    // A NaN radius is no radius.
    radius[i] = value > 0 ? std::min(value, half) : 0;
  }
  double left = r.minX(), top = r.minY(), right = r.maxX(), bottom = r.maxY();
  PhonePath path;
  // The path runs clockwise from the top edge. Each arc starts where the preceding line ended, at
  // 270 (up), 0 (right), 90 (down) and 180 (left) degrees with y downward.
  path.moveTo({left + radius[0], top});
  path.lineTo({right - radius[1], top});
  if (radius[1] > 0)
    path.arc({right - radius[1], top + radius[1]}, radius[1], 270, {right, top + radius[1]});
  path.lineTo({right, bottom - radius[2]});
  if (radius[2] > 0) {
    path.arc({right - radius[2], bottom - radius[2]}, radius[2], 0, {right - radius[2], bottom});
  }
  path.lineTo({left + radius[3], bottom});
  if (radius[3] > 0) {
    path.arc({left + radius[3], bottom - radius[3]}, radius[3], 90, {left, bottom - radius[3]});
  }
  path.lineTo({left, top + radius[0]});
  if (radius[0] > 0)
    path.arc({left + radius[0], top + radius[0]}, radius[0], 180, {left + radius[0], top});
  path.close();
  return path;
}

PhonePath PhoneFrameLayout::cutoutPath() const {
  PhonePath path;
  for (const auto& cutout : cutouts) {
    if (cutout.outline && cutout.outline->size() >= 3) {
      path.moveTo(cutout.outline->front());
      for (std::size_t i = 1; i < cutout.outline->size(); ++i) path.lineTo((*cutout.outline)[i]);
      path.close();
    } else {
      // Half the shorter side makes the ends semicircles: 100 x 30 gets radius 15, and a square
      // becomes a circle.
      double end = std::min(cutout.rect.w(), cutout.rect.h()) / 2;
      PhonePath pill = roundedRect(cutout.rect, {end, end, end, end});
      path.elements.insert(path.elements.end(), pill.elements.begin(), pill.elements.end());
    }
  }
  return path;
}

}  // namespace tessaranth
