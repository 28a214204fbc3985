/*
 * Checks how streamPlan turns a PlanContext into a picture size and a source rectangle, along with
 * the sized() arithmetic and the log text of planLine(). Tests start from context() and change
 * single fields. Peers without regions get the whole display, so only width and height vary for
 * them. Region clients may get a part of the display instead, chosen from their view and the plan
 * in use. The bigScale argument goes both ways: streamPlan leaves it alone for peers without
 * regions and sets or clears it for region clients.
 */
#include "stream/capture_plan.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using Resolution = StreamSettings::Resolution;

// Sets only the native size and the resolution; the other fields keep the defaults of PlanContext,
// so a test's own assignments show what its case depends on.
PlanContext context(Size native, Resolution resolution = Resolution::automatic) {
  PlanContext c;
  c.native = native;
  c.settings.resolution = resolution;
  return c;
}

TEST(CapturePlanTest, WholeDisplayFigures) {
  struct Case {
    const char* what;
    PlanContext context;
    int width, height;
  };
  auto relay = context({3024, 1964});
  relay.relayed = true;
  auto relayPath = context({3024, 1964});
  relayPath.settings.path = "relay";
  auto hevc = context({3024, 1964});
  hevc.codec = VideoCodec::hevc;
  auto ultra5k = context({5120, 2880}, Resolution::ultra);
  ultra5k.codec = VideoCodec::hevc;
  auto small = context({1280, 800}, Resolution::high);
  // 0.4 of 1280 would be 512 wide. The lower limit lifts that to 960, and the height follows the
  // proportions: 800 x 960 / 1280 = 600.
  small.adaptiveScale = 0.4;
  auto zoom3Relay = context({3024, 1964});
  zoom3Relay.relayed = true;
  // With zoom 3 the expected size is the full native one, not the 2320 x 1506 of the same relayed
  // context without zoom.
  zoom3Relay.settings.zoom = 3;
  auto balanced = context({3024, 1964}, Resolution::balanced);
  balanced.viewport = Viewport{1080, 2400, 400};
  auto fitted = context({3024, 1964});
  fitted.viewport = Viewport{1080, 2400, 400};
  auto starved = context({3024, 1964});
  starved.adaptiveScale = 0.5625;

  const Case cases[] = {
      {"auto, no viewport", context({3024, 1964}), 2730, 1772},
      {"auto on the relay", relay, 2320, 1506},
      {"auto, peer says relay", relayPath, 2320, 1506},
      {"auto, HEVC", hevc, 2730, 1772},
      {"ultra 5K HEVC", ultra5k, 3964, 2230},
      {"high, adaptive 0.4", small, 960, 600},
      {"high", context({3024, 1964}, Resolution::high), 2560, 1662},
      {"ultra", context({3024, 1964}, Resolution::ultra), 3024, 1964},
      {"zoom 3 on the relay keeps the budget", zoom3Relay, 3024, 1964},
      // max(1080, 2400) / 3024 = 0.7937
      {"balanced with a viewport", balanced, 2400, 1558},
      // fit = min(1080 / 3024, 2400 / 1964) = 0.3571, x 1.25
      {"auto with a viewport", fitted, 1350, 876},
      // 2730 x 1773 at 0.5625
      {"adaptive scale", starved, 1534, 996},
  };
  for (const auto& c : cases) {
    // Made anew for each case because streamPlan takes it by reference and could change it.
    std::optional<double> bigScale = 0.7;
    auto plan = streamPlan(c.context, bigScale);
    EXPECT_EQ(plan, (CapturePlan{Rect::unit(), c.width, c.height})) << c.what;
    EXPECT_EQ(bigScale, 0.7) << c.what << ": peers without regions keep it";
  }
}

// The lower limit applies to shrinking only: 800 x 600 stays as it is, while 1920 at 0.1 would be
// 192 and is lifted to 960. Sides come out even, so 1921 x 1081 becomes 1920 x 1080. A budget of
// 2,073,600 pixels is a quarter of 3840 x 2160, which halves both sides.
TEST(CapturePlanTest, SizedNeverEnlargesNorGoesBelow960) {
  EXPECT_EQ(sized({800, 600}, 1, 1e9, 0.3), (PictureSize{800, 600}));
  EXPECT_EQ(sized({1920, 1080}, 1, 1e9, 0.1), (PictureSize{960, 540}));
  EXPECT_EQ(sized({1921, 1081}, 1, 1e9, 1), (PictureSize{1920, 1080}));
  EXPECT_EQ(sized({3840, 2160}, 1, 2'073'600, 1), (PictureSize{1920, 1080}));
}

TEST(CapturePlanTest, RegionClients) {
  auto c = context({3024, 1964});
  c.regionClient = true;
  c.relayed = true;
  c.settings.zoom = 3;  // zoom does not lift the relay budget of a region client
  std::optional<double> bigScale = 0.7;
  EXPECT_EQ(streamPlan(c, bigScale), (CapturePlan{Rect::unit(), 2320, 1506}));
  EXPECT_EQ(bigScale, std::nullopt);

  c = context({3024, 1964}, Resolution::high);
  c.regionClient = true;
  c.view = ViewRequest{{0.25, 0.25, 0.5, 0.5}, 1080, 700, false, 0};
  auto first = streamPlan(c, bigScale);
  EXPECT_EQ(first.width, 2560);
  EXPECT_FALSE(first.source.sameArea(Rect::unit()));
  EXPECT_EQ(bigScale, std::nullopt);

  // The plan in use, at the same size, is handed to the planner as the current source: a small
  // move keeps it. At another size the planner starts afresh.
  CapturePlan inUse{{0.2, 0.2, 0.6, 0.6}, first.width, first.height};
  // The view moves to 0.26 to 0.76, still inside the 0.2 to 0.8 that the current source covers.
  c.current = inUse;
  c.view->rect.x = 0.26;
  EXPECT_EQ(streamPlan(c, bigScale).source, inUse.source);
  c.current = CapturePlan{{0.2, 0.2, 0.6, 0.6}, 1000, 600};
  EXPECT_NE(streamPlan(c, bigScale).source, inUse.source);
}

TEST(CapturePlanTest, AZoomedRegionClientGetsALargerPicture) {
  auto c = context({3024, 1964});
  c.regionClient = true;
  c.viewport = Viewport{1080, 2400, 400};
  // Half the display shown at 2000 phone pixels: the regular 1350-pixel picture gives 0.58
  // picture pixels per phone pixel, the series 0.67, 1.0 reaches 0.76, which is worth it.
  c.view = ViewRequest{{0.25, 0.25, 0.5, 0.5}, 2000, 1300, false, 0};
  std::optional<double> bigScale;
  auto plan = streamPlan(c, bigScale);
  EXPECT_EQ(bigScale, 1.0);
  EXPECT_EQ(plan, (CapturePlan{Rect::unit(), 3024, 1964}));

  // Shown at fewer phone pixels than the regular picture has, no larger picture is wanted.
  c.view = ViewRequest{{0.25, 0.25, 0.5, 0.5}, 1080, 700, false, 0};
  // The call above left 1.0 here. Clearing it lets this call decide without a larger picture
  // already in use.
  bigScale.reset();
  plan = streamPlan(c, bigScale);
  EXPECT_EQ(bigScale, std::nullopt);
  EXPECT_EQ(plan.width, 1350);
}

TEST(CapturePlanTest, ThePlanLine) {
  // The percentage compares picture pixels with the native pixels of the region: 0.58 x 3024 is
  // about 1754, and 1512 / 1754 gives 86%.
  CapturePlan plan{{0.21, 0.21, 0.58, 0.58}, 1512, 982};
  EXPECT_EQ(planLine(plan, "new picture", std::nullopt, {3024, 1964}),
            "region: no view → new picture: 0.210,0.210 0.580x0.580 at 1512x982 (86% of the "
            "Mac's detail)");
  ViewRequest view{{0.25, 0.25, 0.5, 0.5}, 1080, 700, true, 0};
  EXPECT_EQ(planLine(plan, "moved", view, {3024, 1964}),
            "region: view 0.250,0.250 0.500x0.500 on 1080x700 moving → moved: 0.210,0.210 "
            "0.580x0.580 at 1512x982 (86% of the Mac's detail)");
}

}  // namespace
}  // namespace tessaranth
