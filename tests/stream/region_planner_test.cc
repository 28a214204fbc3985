/*
 * Checks the geometry that decides which part of a display is captured for a zoomed view, with
 * rectangles given as fractions of the display. A view and the capture in use go through source,
 * which returns the next capture; pixelCrop turns such a rectangle into whole pixels. Motion
 * derives a pan velocity from successive views and is the one piece here that keeps state between
 * calls, so its updates must come in time order. The tests of source pass velocities by hand,
 * which keeps the two independent.
 */
#include "stream/region_planner.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using namespace RegionPlanner;

void expectNear(const Rect& actual, const Rect& expected, double tolerance, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.width, expected.width, tolerance) << what;
  EXPECT_NEAR(actual.height, expected.height, tolerance) << what;
}

// A view at rest: with the fourth field false, Motion reports no velocity.
ViewRequest still(Rect rect, int pw = 1080, int ph = 700) { return {rect, pw, ph, false, 0}; }

TEST(RegionPlannerTest, PixelCropKeepsEvenEdgesAndTwoPixelsAtLeast) {
  struct Case {
    Rect rect;
    int width, height;
    Rect crop;
    Rect extent;
  };
  // In the second case 0.001 of 1000 x 800 is under one pixel, so the crop grows to 2 x 2 and the
  // extent to 2/1000 and 2/800: it describes the pixels taken, not the rectangle asked for.
  const Case cases[] = {
      {{0.25, 0.5, 0.25, 0.125}, 1000, 800, {250, 400, 250, 100}, {0.25, 0.5, 0.25, 0.125}},
      {{0.5, 0.5, 0.001, 0.001}, 1000, 800, {500, 400, 2, 2}, {0.5, 0.5, 0.002, 0.0025}},
      // Odd edges round to even ones; the buffer's edge cuts the far side.
      {{0.25, 0.0, 0.75, 1.0}, 1001, 601, {250, 0, 751, 601}, {250 / 1001.0, 0, 751 / 1001.0, 1}},
  };
  for (const auto& c : cases) {
    auto result = pixelCrop(c.rect, c.width, c.height);
    EXPECT_EQ(result.crop, c.crop);
    expectNear(result.extent, c.extent, 1e-12, "extent");
  }
}

TEST(RegionPlannerTest, ClampContainsAndShiftInside) {
  // Clamping cuts and does not shift: x runs from -0.2 to 0.3, so 0 to 0.3 remains. A rectangle
  // wholly outside keeps a size of 0.001 rather than zero.
  expectNear(clamp({-0.2, 0.9, 0.5, 0.3}), {0, 0.9, 0.3, 0.1}, 1e-12, "clamp");
  expectNear(clamp({2, 2, 1, 1}), {1, 1, 0.001, 0.001}, 1e-12, "clamp outside");
  // The inner rectangle hangs over the display's left edge, where the outer one already ends, so
  // no margin is demanded there. Below, a gap of 0.01 is too small and one of 0.05 is enough.
  EXPECT_TRUE(contains({0, 0, 0.5, 0.5}, {-0.1, 0.1, 0.3, 0.3}, 0.04));
  EXPECT_FALSE(contains({0.2, 0.2, 0.5, 0.5}, {0.21, 0.3, 0.3, 0.3}, 0.04));
  EXPECT_TRUE(contains({0.2, 0.2, 0.5, 0.5}, {0.25, 0.25, 0.3, 0.3}, 0.04));
  // Shifting keeps the size: 0.8 + 0.5 passes the edge, so x becomes 0.5. A side within a hair of
  // 1 snaps to the whole display.
  EXPECT_EQ(shiftInside({0.8, -0.1, 0.5, 0.5}), (Rect{0.5, 0, 0.5, 0.5}));
  EXPECT_EQ(shiftInside({-0.1, 0, 1.2, 0.99995}), Rect::unit());
}

TEST(RegionPlannerTest, SourceOnA3024By1964Display) {
  const Size native{3024, 1964}, picture{1512, 982};
  // The view of 0.5 enlarged by 1.16 about its centre: 0.5 * 1.16 = 0.58, starting at 0.5 - 0.29 =
  // 0.21.
  const Rect capture{0.21, 0.21, 0.58, 0.58};
  struct Case {
    const char* what;
    ViewRequest view;
    std::optional<Rect> current;
    Rect expected;
  };
  // A capture in use stays while the view fits in it: 0.26 to 0.76 lies within 0.21 to 0.79, but
  // 0.35 to 0.85 does not. The whole display in use is kept for a 0.85 view and given up at 0.8,
  // so the answer between depends on what is current.
  const Case cases[] = {
      {"still view, no capture", still({0.25, 0.25, 0.5, 0.5}), std::nullopt, capture},
      {"nearly whole view", still({0, 0, 0.99, 0.99}), std::nullopt, Rect::unit()},
      {"small move keeps the capture", still({0.26, 0.25, 0.5, 0.5}), capture, capture},
      {"large move gives a new one",
       still({0.35, 0.25, 0.5, 0.5}),
       capture,
       {0.31, 0.21, 0.58, 0.58}},
      {"0.85 view", still({0.075, 0.075, 0.85, 0.85}), std::nullopt, {0.007, 0.007, 0.986, 0.986}},
      {"0.85 view, whole display current", still({0.075, 0.075, 0.85, 0.85}), Rect::unit(),
       Rect::unit()},
      {"0.8 view", still({0.1, 0.1, 0.8, 0.8}), std::nullopt, {0.036, 0.036, 0.928, 0.928}},
      {"0.8 view, whole display current",
       still({0.1, 0.1, 0.8, 0.8}),
       Rect::unit(),
       {0.036, 0.036, 0.928, 0.928}},
  };
  for (const auto& c : cases) {
    expectNear(source(native, picture, c.view, c.current, {}), c.expected, 0.0015, c.what);
  }
  // On a display 15 pixels wide the same view gets the whole display instead of a crop.
  EXPECT_EQ(source({15, 1964}, picture, still({0.25, 0.25, 0.5, 0.5}), std::nullopt, {}),
            Rect::unit());
}

TEST(RegionPlannerTest, APanLeadsTheCaptureWithinTheMargin) {
  const Size native{3024, 1964}, picture{1512, 982};
  ViewRequest moving{{0.25, 0.25, 0.5, 0.5}, 1080, 700, true, 0};
  // The spare room on each side is (0.58 - 1.16 * 0.5) / 2 = 0, so the lead cannot shift it.
  expectNear(source(native, picture, moving, std::nullopt, {0.5, 0}), {0.21, 0.21, 0.58, 0.58},
             0.0015, "no spare room");
  // A smaller view leaves room: the capture moves ahead by velocity x 0.18, capped by the margin.
  ViewRequest small{{0.4, 0.4, 0.1, 0.1}, 1080, 700, true, 0};
  Rect resting = source(native, picture, small, std::nullopt, {});
  Rect led = source(native, picture, small, std::nullopt, {0.05, 0});
  EXPECT_NEAR(led.x - resting.x, 0.009, 1e-9);
  Rect far = source(native, picture, small, std::nullopt, {5, 0});
  // The room is measured from the resting capture, not assumed. A velocity of 5 asks for a lead of
  // 0.9, but the capture must still hold the view enlarged by 1.16.
  double spare = (resting.w() - 1.16 * 0.1) / 2;
  EXPECT_NEAR(far.x - resting.x, spare, 1e-9);
}

TEST(RegionPlannerTest, MotionSmoothsThePanAndRestartsOnReleaseZoomOrGaps) {
  Motion motion;
  // Each step pans 0.01 in 0.05 s, a raw velocity of 0.2. The estimate keeps 0.4 of the old value
  // and adds 0.6 of the new: 0.12, then 0.048 + 0.12 = 0.168. The first update has nothing to
  // compare with.
  const double expected[] = {0, 0.12, 0.168, 0.1872};
  for (int i = 0; i < 4; ++i) {
    ViewRequest view{{0.2 + 0.01 * i, 0.2, 0.5, 0.5}, 1080, 700, true, 0};
    EXPECT_NEAR(motion.update(view, 0.05 * i).dx, expected[i], 1e-9) << i;
  }
  // The same pan in updates 15 ms apart yields no velocity, even at the fourth.
  Motion quick;
  for (int i = 0; i < 4; ++i) {
    ViewRequest view{{0.2 + 0.01 * i, 0.2, 0.5, 0.5}, 1080, 700, true, 0};
    EXPECT_EQ(quick.update(view, 0.015 * i), Vector{}) << i;
  }
  EXPECT_EQ(motion.update({{0.25, 0.2, 0.5, 0.5}, 1080, 700, false, 0}, 0.2), Vector{});
  // After the release this update only sets a new starting point; the next one has a velocity
  // again.
  motion.update({{0.26, 0.2, 0.5, 0.5}, 1080, 700, true, 0}, 0.25);
  EXPECT_NE(motion.update({{0.27, 0.2, 0.5, 0.5}, 1080, 700, true, 0}, 0.3), Vector{});
  // A zoom of more than 3 % of the width restarts the estimate.
  EXPECT_EQ(motion.update({{0.28, 0.2, 0.4, 0.4}, 1080, 700, true, 0}, 0.35), Vector{});
}

TEST(RegionPlannerTest, BiggerScaleStepsUntilFullDetail) {
  // The picture function of a display drawn at its scale exactly.
  const Size native{2000, 1000};
  auto picture = [&](double s) { return Size{native.width * s, native.height * s}; };
  ViewRequest view = still({0.25, 0.25, 0.5, 0.5}, 1000, 500);
  struct Case {
    double regular, max;
    std::optional<double> current;
    std::optional<double> expected;
  };
  // Detail is picture pixels per native pixel of the capture, at most 1. The capture is 0.58 *
  // 2000 = 1160 pixels wide, so scale 0.4 gives 800 / 1160 = 0.69 and 0.45 gives 0.78, a gain of
  // only 1.125.
  const Case cases[] = {
      {0.4, 1.0, std::nullopt, 0.6},            // detail 0.69 at 0.4, 1.0 at 0.6
      {0.4, 0.5, std::nullopt, 0.5},            // capped: detail 0.86 is still 1.2 x better
      {0.4, 0.45, std::nullopt, std::nullopt},  // 0.78 is not worth it
      {0.4, 1.0, 0.6, 0.6},                     // the larger picture in use stays
      {0.4, 0.4, std::nullopt, std::nullopt},
      {0.4, 0.403, std::nullopt, std::nullopt},
      {0.7, 1.0, std::nullopt, std::nullopt},  // sharp enough already
  };
  for (const auto& c : cases) {
    auto got = biggerScale(native, view, c.regular, c.max, c.current, picture);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.regular << " " << c.max;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-9);
    }
  }
  // A view of the whole display gets no bigger picture, though 0.4 is far from full detail.
  EXPECT_EQ(biggerScale(native, still({0, 0, 1, 1}, 1000, 500), 0.4, 1.0, std::nullopt, picture),
            std::nullopt);
  EXPECT_EQ(biggerScale(native, view, 0.4, std::numeric_limits<double>::infinity(), std::nullopt,
                        picture),
            std::nullopt);
}

}  // namespace
}  // namespace tessaranth
