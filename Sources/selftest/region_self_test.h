#pragma once

#include <functional>
#include <limits>
#include <optional>

#include "selftest/report_lines.h"
#include "selftest/self_test.h"
#include "stream/region_cropper.h"
#include "stream/region_planner.h"
#include "stream/view_request.h"

namespace tessaranth {

// The region streaming groups of the self-test: the view request's two forms, the frame's region
// tag and the even-pixel crop (wire), the planner's capture rules (planner), the bigger picture
// for zoomed views (bigger), keeping and leading the capture (keeping), and the cropper on
// painted frames with its timing on this machine (cropper). Each takes the runner's region
// callback and, defaulted, the components it checks, so that tests can hand in broken ones. The
// groups keep no state between runs; a failing case never stops a group.
namespace RegionSelfTest {

// The components the groups check; the product's by default.
struct Parts {
  std::function<RegionPlanner::PixelCrop(const Rect&, int, int)> pixelCrop =
      RegionPlanner::pixelCrop;
  std::function<Rect(Size, Size, const ViewRequest&, std::optional<Rect>, RegionPlanner::Vector)>
      source = RegionPlanner::source;
  std::function<std::optional<double>(Size, const ViewRequest&, double, double,
                                      std::optional<double>, const std::function<Size(double)>&)>
      biggerScale = RegionPlanner::biggerScale;
  // A fresh pan estimate: feeds one view at a time in seconds, answers the velocity.
  using Motion = std::function<RegionPlanner::Vector(const ViewRequest&, double)>;
  std::function<Motion()> motion = plannerMotion;
  // A fresh cropper.
  using Crop =
      std::function<std::optional<RegionCropper::Result>(const BgrxView&, const Rect&, int, int)>;
  std::function<Crop()> cropper = regionCropper;

  static Motion plannerMotion();
  static Crop regionCropper();
};

// The picture size for a capture scale on a screen under a pixel cap (infinity for none): both
// sides scaled by min(√(cap / pixels), scale), truncated and made even.
Size sized(double scale, Size screen, double cap = std::numeric_limits<double>::infinity());

// The Fold's view (2184 × 1750 phone pixels of a 4112 × 2658 screen whose width fills the phone at
// zoom 1) zoomed by z around (cx, cy) and kept inside the screen; (1, 1) is the far corner.
ViewRequest foldView(double z, double cx, double cy);

void wire(const Check& check, const Parts& parts = {});
void planner(const Check& check, const Parts& parts = {});
void bigger(const Check& check, const Parts& parts = {});
void keeping(const Check& check, const Parts& parts = {});
// Prints the crop timing's report line and checks its median against 4 ms (a timing label: a
// loaded machine may miss it).
void cropper(const Check& check, const ReportLines& lines, const Parts& parts = {});

}  // namespace RegionSelfTest
}  // namespace tessaranth
