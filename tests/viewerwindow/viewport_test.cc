/*
 * Checks how facts about a window and its screen become the viewport: pixel size, density, scale
 * and frame rate. Two tables try the rules for rate and density on their own through the static
 * functions, then from() is given whole sets of facts and must combine the same rules. The last
 * test takes two finished viewports and checks which differences count as a change of settings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "viewerwindow/viewer_viewport.h"

namespace tessaranth {
namespace {

TEST(ViewportTest, FrameRateFromTheSettingElseTheScreen) {
  struct Row {
    const char* what;
    std::optional<std::string_view> setting;
    std::optional<double> refresh;
    int fps;
  };
  // A setting that can be read wins over the screen and is held to 15 to 120, so "-30" ends at 15.
  // One that cannot be read falls back to the refresh rate, which is capped at 120 and rounded:
  // 59.94 gives 60.
  const Row rows[] = {
      {"5 is raised to 15", "5", 144, 15},
      {"500 is held to 120", "500", 60, 120},
      {"a leading plus", "+90", 60, 90},
      {"a minus", "-30", 60, 15},
      {"letters after the digits: the screen's rate", "90x", 75, 75},
      {"empty: the screen's rate", "", 75, 75},
      {"too large to read: the screen's rate", "99999999999999999999999", 60, 60},
      {"144 Hz", std::nullopt, 144, 120},
      {"120 Hz", std::nullopt, 120, 120},
      {"75 Hz", std::nullopt, 75, 75},
      {"60 Hz", std::nullopt, 60, 60},
      {"59.94 Hz", std::nullopt, 59.94, 60},
      {"no screen", std::nullopt, std::nullopt, 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ViewerViewport::frameRate(row.setting, row.refresh), row.fps);
  }
}

TEST(ViewportTest, DensityFromMillimetresHalvesAwayFromZero) {
  struct Row {
    const char* what;
    bool hasScreen;
    double pixelWidth;
    std::optional<double> millimetres;
    int dpi;
  };
  // Density is pixels times 25.4 over millimetres: 2560 * 25.4 / 597 is 108.9, so 109. A missing
  // or zero measure gives 220.
  const Row rows[] = {
      {"a 27-inch 1440p screen", true, 2560, 597, 109},
      {"a half rounds up", true, 100.5, 25.4, 101},
      {"just under a half rounds down", true, 100.49, 25.4, 100},
      {"a retina laptop", true, 2880, 331, 221},
      {"no size", true, 1920, std::nullopt, 220},
      {"a size of 0", true, 1920, 0.0, 220},
      {"no pixel width", true, 0, 300.0, 220},
      {"no screen", false, 1920, 300.0, 220},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ViewerViewport::density(row.hasScreen, row.pixelWidth, row.millimetres), row.dpi);
  }
}

TEST(ViewportTest, PixelsAreTheSizeTimesTheScaleTruncated) {
  ViewerViewport::Facts facts;
  facts.scale = 2;
  facts.width = 800.7;
  facts.height = 600.3;
  facts.hasScreen = true;
  facts.screenPixelWidth = 2880;
  facts.physicalWidthMm = 331;
  facts.refreshRate = 120;
  // 800.7 * 2 is 1601.4 and 600.3 * 2 is 1200.6; rounding would make the height 1201.
  EXPECT_EQ(ViewerViewport::from(facts), (ViewerViewport{1601, 1200, 221, 2, 120}));

  // Without a screen: 220 dpi and 60 fps whatever the rate says.
  facts.hasScreen = false;
  facts.scale = 1.5;
  EXPECT_EQ(ViewerViewport::from(facts), (ViewerViewport{1201, 900, 220, 1.5, 60}));
}

TEST(ViewportTest, OnlyARateOrScaleChangeChangesTheSettings) {
  const ViewerViewport before{2000, 1200, 109, 2, 60};
  struct Row {
    const char* what;
    ViewerViewport after;
    bool change;
  };
  const Row rows[] = {
      {"the same", before, false},
      {"a resize", {1600, 1000, 109, 2, 60}, false},
      {"another density", {2000, 1200, 220, 2, 60}, false},
      {"a scale from 2 to 1", {1000, 600, 109, 1, 60}, true},
      {"another rate", {2000, 1200, 109, 2, 120}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ViewerViewport::settingsChange(before, row.after), row.change);
  }
  // With no earlier viewport, the first one counts as a change.
  EXPECT_TRUE(ViewerViewport::settingsChange(std::nullopt, before));
}

}  // namespace
}  // namespace tessaranth
