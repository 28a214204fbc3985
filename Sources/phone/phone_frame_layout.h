#pragma once

#include <array>
#include <optional>
#include <vector>

#include "phone/phone_geometry.h"
#include "phone/phone_path.h"
#include "stream/geometry.h"

namespace tessaranth {

// A PhoneShape laid out in view points for one view size and display scale: where the phone's
// screen sits (its edges on whole device pixels), the frame around it, the corner radii of the
// screen and of the frame's outer edge (concentric), the hinge band and the cutouts, the last two
// in the screen's own coordinates. Empty bounds give a zero screen; every field stays finite for
// any shape the parser or `fallback` makes. A plain value; any thread.
struct PhoneFrameLayout {
  Rect screen;
  double bezel = 0;
  std::array<double, 4> screenRadii{};  // top-left, top-right, bottom-right, bottom-left
  std::array<double, 4> outerRadii{};
  std::optional<Rect> hinge;
  std::vector<PhoneShape::Cutout> cutouts;

  PhoneFrameLayout() = default;
  PhoneFrameLayout(const Rect& bounds, const PhoneShape& shape, double scale);

  // A closed rectangle with four independent corner radii (missing ones 0, each within 0 and
  // half the shorter side); a zero radius is a sharp corner without an arc.
  static PhonePath roundedRect(const Rect& rect, const std::vector<double>& radii);
  // Every cutout as its own closed subpath: its outline when it has 3 points or more, else its
  // rectangle with semicircular ends.
  PhonePath cutoutPath() const;

  bool operator==(const PhoneFrameLayout&) const = default;
};

}  // namespace tessaranth
