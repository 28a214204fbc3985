// The region groups' wire, planner, bigger-picture and keeping cases, and the sizing function, on
// the product's planner and on broken ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "selftest/region_self_test.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace RegionSelfTest;

// Runs the four region groups in a fixed order into one record, with the product's parts unless
// others are given. The tests compare the failures and labels of the product with those of
// planners broken in one place, which must fail the cases on that place while the rest go on. The
// sizing function is tested directly, from a table of scales, screens and caps.
RecordedChecks runAll(const Parts& parts = {}) {
  RecordedChecks recorded;
  wire(recorded.check(), parts);
  planner(recorded.check(), parts);
  bigger(recorded.check(), parts);
  keeping(recorded.check(), parts);
  return recorded;
}

bool has(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(RegionChecksTest, SizedTruncatesMakesEvenAndCaps) {
  // An infinite cap leaves the size to the scale alone.
  constexpr double kNone = std::numeric_limits<double>::infinity();
  struct Case {
    double scale;
    Size screen;
    double cap;
    Size picture;
  };
  // At 0.9 the 4112×2658 screen would give about 8.8 million pixels, over the cap of 3,500,000.
  // The scale drops to about 0.5659, and 2326.9×1504.1 becomes 2326×1504, or 3,498,304 pixels. A
  // scale of 0.566 is just over the cap and ends at the same size.
  const std::vector<Case> cases = {
      // 1925.0 rows truncated and made even: 1924.
      {1925.0 / 2658, {4112, 2658}, kNone, {2978, 1924}},
      {0.9, {4112, 2658}, 3'500'000, {2326, 1504}},
      {0.566, {4112, 2658}, 3'500'000, {2326, 1504}},
      {0.390625, {3456, 2234}, kNone, {1350, 872}},
      {2730.0 / 4112, {4112, 2658}, kNone, {2730, 1764}},
      {1.0, {3456, 2234}, kNone, {3456, 2234}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sized(c.scale, c.screen, c.cap), c.picture) << c.scale << " cap " << c.cap;
  }
}

TEST(RegionChecksTest, TheProductPassesEveryCaseWithTheFixturesInItsLabels) {
  const RecordedChecks recorded = runAll();
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  // The planner's 29 cases are 3 + 4 × 5 zooms + 6.
  const auto labels = recorded.labels();
  // wire 11, planner 3 + 4 per zoom + 1 + 1 + 2 + 2, bigger 6, keeping 9.
  EXPECT_EQ(labels.size(), 11u + 29u + 6u + 9u);
  for (const std::string label : {
           "regions: VIEW_REGION bytes",
           "regions: crop snapped to whole even pixels, tag says exactly that",
           "regions: the biggest picture for the Fold: 2978.0×1924.0",
           "regions: 1.5× → what's shown with a margin",
           "regions: 6.0× → never more picture pixels than Mac pixels",
           "regions: relay picture 2326.0×1504.0",
           "regions: the Fold's inner screen zooms 1× → 6× → 1× with no rebuild (0)",
           "regions: release stops the lead",
       }) {
    EXPECT_TRUE(has(labels, label)) << label;
  }
  // For labels that end in computed figures, of which only the beginning is compared.
  const auto starts = [&](const std::string& prefix) {
    return std::any_of(labels.begin(), labels.end(),
                       [&](const std::string& label) { return label.starts_with(prefix); });
  };
  EXPECT_TRUE(starts("regions: relay 2.0× at ")) << ::testing::PrintToString(labels);
  EXPECT_TRUE(starts("regions: upright 1.35× → ")) << ::testing::PrintToString(labels);
  EXPECT_TRUE(starts("regions: pan speed measured (0.")) << ::testing::PrintToString(labels);
}

TEST(RegionChecksTest, ABrokenPartFailsItsCases) {
  Parts oddCrop;
  oddCrop.pixelCrop = [](const Rect& rect, int width, int height) {
    RegionPlanner::PixelCrop crop = RegionPlanner::pixelCrop(rect, width, height);
    // The product's crop starts on even pixels, so one less is odd: 100 becomes 99.
    crop.crop.x -= 1;  // snapped to an odd pixel
    crop.crop.y -= 1;
    // The extent's left edge is worked out again from the moved crop: 99 of 1000 pixels is 0.099.
    crop.extent.x = crop.crop.x / width;
    return crop;
  };
  Parts uncapped;
  // The planner's region, narrowed to the view with a margin in the picture's shape: more
  // picture pixels than Mac pixels once zoomed in far enough.
  uncapped.source = [](Size native, Size picture, const ViewRequest& view,
                       std::optional<Rect> current, RegionPlanner::Vector velocity) {
    const Rect planned = RegionPlanner::source(native, picture, view, current, velocity);
    // A view that is not zoomed keeps the whole screen.
    if (planned == Rect::unit()) return planned;
    // Height over width in screen fractions for a region with the picture's shape. A 4112×2658
    // screen and a 2978×1924 picture give about 0.9995.
    const double shape = (native.width * picture.height) / (native.height * picture.width);
    // Takes the wider of the two needs, so the region covers the view both ways with a fifth to
    // spare. At 6× the view is about 0.167 wide and the region 0.2, some 822 of 4112 screen
    // pixels.
    const double width = std::max(view.rect.w() * 1.2, view.rect.h() * 1.2 / shape);
    const Rect narrow{view.rect.midX() - width / 2, view.rect.midY() - width * shape / 2, width,
                      width * shape};
    // The narrow region is used only where it is smaller than the planned one, and is shifted so
    // that it does not hang over the screen's edge.
    return narrow.w() < planned.w() ? RegionPlanner::shiftInside(narrow) : planned;
  };
  Parts keepsSpeed;
  // Each call makes a new tracker with its own last speed. Both are held by shared pointers so
  // that copies of the returned function go on using the same state.
  keepsSpeed.motion = [] {
    auto motion = std::make_shared<RegionPlanner::Motion>();
    auto last = std::make_shared<RegionPlanner::Vector>();
    return Parts::Motion([motion, last](const ViewRequest& view, double at) {
      const RegionPlanner::Vector velocity = motion->update(view, at);
      // The speed is remembered only while the view moves, so after the release the last moving
      // speed is still returned.
      if (view.moving) *last = velocity;
      return *last;
    });
  };

  const std::vector<std::string> odd = runAll(oddCrop).failed();
  EXPECT_EQ(odd, std::vector<std::string>{
                     "regions: crop snapped to whole even pixels, tag says exactly that"});

  const std::vector<std::string> tooFine = runAll(uncapped).failed();
  EXPECT_TRUE(has(tooFine, "regions: 6.0× → never more picture pixels than Mac pixels"))
      << ::testing::PrintToString(tooFine);
  // At 1.5× the planner's own region still satisfies the rule, which shows that the failure comes
  // with the zoom.
  EXPECT_FALSE(has(tooFine, "regions: 1.5× → never more picture pixels than Mac pixels"))
      << ::testing::PrintToString(tooFine);

  EXPECT_EQ(runAll(keepsSpeed).failed(),
            std::vector<std::string>{"regions: release stops the lead"});
}

TEST(RegionChecksTest, AThrowingPlannerFailsItsCasesAndTheGroupsGoOn) {
  Parts throwing;
  throwing.source = [](Size, Size, const ViewRequest&, std::optional<Rect>,
                       RegionPlanner::Vector) -> Rect { throw std::runtime_error("planner"); };
  const RecordedChecks recorded = runAll(throwing);
  // The count is the same as for the product, so a throw costs a case its verdict but does not end
  // its group.
  EXPECT_EQ(recorded.labels().size(), 11u + 29u + 6u + 9u);
  EXPECT_TRUE(has(recorded.failed(), "regions: not zoomed → the whole screen"));
  EXPECT_TRUE(recorded.passed("regions: VIEW_REGION bytes"));
  EXPECT_TRUE(recorded.passed("regions: release stops the lead"));
}

}  // namespace
}  // namespace tessaranth::test
