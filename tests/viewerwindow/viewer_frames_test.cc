/*
 * Checks the arithmetic in ViewerFrames that decides where the viewer window goes and how large it
 * is: the first frame, the remembered frame, the aspect lock and a requested size. The functions
 * take plain values and return plain results, so the tests need no window or real screen; each
 * table row gives the inputs next to the expected outcome.
 */
#include "viewerwindow/viewer_frames.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace tessaranth {
namespace {

// Compares with a tolerance because values such as 201.6 have no exact binary form.
void expectRect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.width, want.width, 1e-9);
  EXPECT_NEAR(got.height, want.height, 1e-9);
}

TEST(ViewerFramesTest, TheFirstContentTakesMostOfTheScreenAtOnePointSixToOne) {
  struct Row {
    const char* what;
    std::optional<Rect> available;
    bool home;
    Rect content;
  };
  // The rows fit this rule: the width is the smaller of 72 % of the screen's width and 1.6 times
  // 80 % of its height. For 1440 × 900 that is 1036.8 against 1152, so the width rules; for 1920 ×
  // 1050 it is 1382.4 against 1344, so the height does. With home set the size is 640 × 400,
  // reduced to 80 % of the height on a screen 400 high: 512 × 320.
  const Row rows[] = {
      {"1440 x 900", Rect{0, 0, 1440, 900}, false, {201.6, 126, 1036.8, 648}},
      {"no screen counts as 1440 x 900", std::nullopt, false, {201.6, 126, 1036.8, 648}},
      {"1920 x 1050: the height rules", Rect{0, 0, 1920, 1050}, false, {288, 105, 1344, 840}},
      {"2560 x 1415: the height rules",
       Rect{0, 0, 2560, 1415},
       false,
       {374.4, 141.5, 1811.2, 1132}},
      {"centred on a second screen's area",
       Rect{1920, 30, 1440, 900},
       false,
       {2121.6, 156, 1036.8, 648}},
      {"under TESSARANTH_HOME", Rect{0, 0, 2560, 1415}, true, {960, 507.5, 640, 400}},
      {"under TESSARANTH_HOME on a very short screen",
       Rect{0, 0, 1440, 400},
       true,
       {464, 40, 512, 320}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expectRect(ViewerFrames::initial(row.available, row.home), row.content);
  }
}

TEST(ViewerFramesTest, FrameMemoryIsUsedOnlyWhenItLiesOnAScreen) {
  const std::vector<Rect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(ViewerFrames::memoryKey("H-1"), "viewer-H-1");
  const Rect kept{2000, 100, 800, 500};
  EXPECT_EQ(ViewerFrames::remembered(ViewerFrames::memoryValue(kept), screens), kept);

  struct Row {
    const char* what;
    std::optional<JsonValue> stored;
  };
  // The two screens reach to x = 3200, so a frame at 3400 lies on neither. The negative size would
  // span 100 to 900 with its corners swapped, which is on a screen, so it has to be rejected for
  // its size.
  const Row ignored[] = {
      {"nothing stored", std::nullopt},
      {"a screen that is gone", JsonValue::array({3400, 100, 800, 500})},
      {"not an array", JsonValue("100,100,800,500")},
      {"three numbers", JsonValue::array({100, 100, 800})},
      {"a text among the numbers", JsonValue::array({100, "100", 800, 500})},
      {"an infinite number",
       JsonValue::array({100, 100, std::numeric_limits<double>::infinity(), 500})},
      {"smaller than the window may be", JsonValue::array({100, 100, 479, 500})},
      {"a negative size", JsonValue::array({900, 600, -800, -500})},
  };
  for (const Row& row : ignored) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ViewerFrames::remembered(row.stored, screens), std::nullopt);
  }
  EXPECT_EQ(ViewerFrames::remembered(ViewerFrames::memoryValue(kept), {}), std::nullopt);
}

// The returned step holds the ratio to set, clear to remove a lock, the new locked flag, and
// content when the window must be refitted. Refitting happens when a lock begins outside full
// screen. It keeps the width if the screen allows: 1000 wide at 1920 × 1080 becomes 1000 × 1080 /
// 1920 = 562.5 high.
TEST(ViewerFramesTest, TheAspectLockFollowsThePictureAndFitsTheWindowOnce) {
  using Input = ViewerFrames::AspectInput;
  const Rect content{100, 80, 1000, 700};
  const Rect screen{0, 0, 1920, 1050};
  auto input = [&](double w, double h, DisplayMode mode, bool locked, bool fullScreen) {
    Input in;
    in.videoWidth = w;
    in.videoHeight = h;
    in.mode = mode;
    in.locked = locked;
    in.fullScreen = fullScreen;
    in.content = content;
    in.decoration = 30;
    in.available = screen;
    return in;
  };
  struct Row {
    const char* what;
    Input in;
    std::optional<Size> ratio;
    bool clear;
    bool locked;
    std::optional<Rect> fitted;
  };
  // held is the ratio already in force. 796 × 448 against a held 798 × 448 is 1.777 against 1.781,
  // close enough to keep; 1280 × 1024 is 1.25 and replaces it.
  auto heldAt = [&](double w, double h, Size held) {
    Input in = input(w, h, DisplayMode::mirror, true, false);
    in.held = held;
    return in;
  };
  // The decoration counts in the height: 2000 + 30 must fit into 1050, so the scale is 1050 /
  // 2030, about 0.517. The content becomes about 517 × 1034 with its bottom edge at 1050.
  const double k = 1050.0 / 2030.0;
  Input tallOnItsOwn = input(1000, 2000, DisplayMode::mirror, false, false);
  Input noScreen = tallOnItsOwn;
  noScreen.available = std::nullopt;
  const Row rows[] = {
      {"0 x 0 leaves the window free", input(0, 0, DisplayMode::mirror, false, false), std::nullopt,
       false, false, std::nullopt},
      {"the first size locks and fits the height once, the top edge staying",
       input(1920, 1080, DisplayMode::mirror, false, false), Size{1920, 1080}, false, true,
       Rect{100, 80, 1000, 562.5}},
      {"a later size only changes the ratio", input(1280, 1024, DisplayMode::mirror, true, false),
       Size{1280, 1024}, false, true, std::nullopt},
      {"the host's rounding keeps the held ratio", heldAt(796, 448, Size{798, 448}), Size{798, 448},
       false, true, std::nullopt},
      {"a real change of shape moves it", heldAt(1280, 1024, Size{798, 448}), Size{1280, 1024},
       false, true, std::nullopt},
      {"an extra screen locks like a mirror", input(1920, 1080, DisplayMode::extend, false, false),
       Size{1920, 1080}, false, true, Rect{100, 80, 1000, 562.5}},
      {"fit removes the lock", input(1920, 1080, DisplayMode::fit, true, false), std::nullopt, true,
       false, std::nullopt},
      {"fit without a lock changes nothing", input(1920, 1080, DisplayMode::fit, false, false),
       std::nullopt, false, false, std::nullopt},
      {"back to mirror locks and fits again", input(1920, 1080, DisplayMode::mirror, false, false),
       Size{1920, 1080}, false, true, Rect{100, 80, 1000, 562.5}},
      {"a lock in full screen keeps the frame", input(1920, 1080, DisplayMode::mirror, false, true),
       Size{1920, 1080}, false, true, std::nullopt},
      {"too tall for the screen: scaled down onto its bottom", tallOnItsOwn, Size{1000, 2000},
       false, true, Rect{100, 1050 - 2000 * k, 1000 * k, 2000 * k}},
      {"no screen: nothing to scale to", noScreen, Size{1000, 2000}, false, true,
       Rect{100, 80, 1000, 2000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ViewerFrames::AspectStep step = ViewerFrames::aspect(row.in);
    EXPECT_EQ(step.ratio, row.ratio);
    EXPECT_EQ(step.clear, row.clear);
    EXPECT_EQ(step.locked, row.locked);
    // Ends the test on a mismatch, so the dereference below runs only with a value.
    ASSERT_EQ(step.content.has_value(), row.fitted.has_value());
    if (row.fitted) expectRect(*step.content, *row.fitted);
  }
}

// The height includes the bar. With a ratio the width leads: 801 wide at 16:9 gives 450.56, cut to
// 450, plus 40. For the very tall picture (16777215 - 40) / 1024 is cut to 16383 wide, and 16383 ×
// 1024 + 40 = 16776232.
TEST(ViewerFramesTest, ASizeSetKeepsTheLocksShapeAndTheMinimum) {
  const Size wide{16, 9};
  const struct {
    Size wanted;
    std::optional<Size> ratio;
    double bar;
    Size expected;
  } cases[] = {
      {{800, 600}, std::nullopt, 40, {800, 600}},
      {{300.7, 200.9}, std::nullopt, 40, {480, 320}},
      // The width asked for; the picture below the bar 800 × 9 / 16 high.
      {{800, 600}, wide, 40, {800, 490}},
      {{801, 10}, wide, 40, {801, 490}},
      // Too short for the minimum height: as wide as a picture 280 high needs.
      {{300.7, 200.9}, wide, 40, {498, 320}},
      {{480, 320}, wide, 0, {569, 320}},
      // A very tall picture: no side beyond Qt's largest.
      {{1e9, 1e9}, Size{1, 1024}, 40, {16383, 16776232}},
  };
  for (const auto& c : cases) {
    const Size size = ViewerFrames::contentSize(c.wanted, c.ratio, c.bar);
    EXPECT_EQ(size.width, c.expected.width) << c.wanted.width << "x" << c.wanted.height;
    EXPECT_EQ(size.height, c.expected.height) << c.wanted.width << "x" << c.wanted.height;
  }
}

// The cap ranks above the minimum, and the minimum above the shape. At 1:1024 a picture 860 high
// would be less than 1 wide, so the width becomes the minimum 480 and the height stays 900; on a
// 400 × 300 screen even that minimum gives way.
TEST(ViewerFramesTest, ASizeSetStaysWithinWhatTheScreenShows) {
  const Size screen{1440, 900};
  const struct {
    Size wanted;
    std::optional<Size> ratio;
    Size largest;
    Size expected;
  } cases[] = {
      {{100000, 100000}, std::nullopt, screen, {1440, 900}},
      {{1000, 5000}, std::nullopt, screen, {1000, 900}},
      // The widest; its picture below the bar 1440 × 9 / 16 high fits.
      {{100000, 100000}, Size{16, 9}, screen, {1440, 850}},
      // Too tall: as wide as a picture 860 high allows, in its shape.
      {{1000, 5000}, Size{1, 1}, screen, {860, 900}},
      {{1e9, 1e9}, Size{1, 1024}, screen, {480, 900}},
      // A screen smaller than the window's minimum: the screen wins.
      {{800, 600}, std::nullopt, Size{400, 300}, {400, 300}},
      // Parts of pixels are not shown.
      {{5000, 5000}, std::nullopt, Size{1439.6, 899.5}, {1439, 899}},
  };
  for (const auto& c : cases) {
    const Size size = ViewerFrames::contentSize(c.wanted, c.ratio, 40, c.largest);
    EXPECT_EQ(size.width, c.expected.width) << c.wanted.width << "x" << c.wanted.height;
    EXPECT_EQ(size.height, c.expected.height) << c.wanted.width << "x" << c.wanted.height;
  }
}

}  // namespace
}  // namespace tessaranth
