// The rules of window pictures: their size, when the next one is due, and the sending limits.
#include "services/window_thumbs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace tessaranth {
namespace {

using std::chrono::seconds;
using Size = WindowThumbs::Size;

TEST(WindowThumbsTest, PictureSizes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double width, height, scale;
    std::int64_t maxWidth;
    Size size;
  };
  const Case cases[] = {
      // As wide as allowed; a tall window as tall as allowed (1.4 times the width).
      {1440, 900, 2, 560, {560, 350}},
      {400, 1200, 2, 560, {261, 784}},
      // One pixel per point, as on X11.
      {1440, 900, 1, 560, {560, 350}},
      {400, 1200, 1, 560, {261, 784}},
      // Never finer than the window's own pixels.
      {300, 200, 1, 560, {300, 200}},
      {300, 200, 2, 560, {560, 373}},
      // Each side at least 16; an empty or unreadable window is 16 x 16.
      {20, 2000, 1, 560, {16, 784}},
      {0, 0, 1, 560, {16, 16}},
      {-5, 100, 1, 560, {16, 16}},
      {kNaN, 100, 1, 560, {16, 16}},
      // A scale that is not a positive number counts as 1.
      {300, 200, 0, 560, {300, 200}},
      {300, 200, kNaN, 560, {300, 200}},
      // Halves round away from zero: 0.5 x 101 = 50.5.
      {1000, 101, 1, 500, {500, 51}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " @" << c.scale << " max " << c.maxWidth);
    EXPECT_EQ(WindowThumbs::size(c.width, c.height, c.scale, c.maxWidth), c.size);
  }
}

TEST(WindowThumbsTest, NextPictureAfterASuccess) {
  auto window = [](bool onScreen, bool focused, bool minimized, bool hidden) {
    WindowInfo w;
    w.onScreen = onScreen;
    w.focused = focused;
    w.minimized = minimized;
    w.hidden = hidden;
    return w;
  };
  struct Case {
    WindowInfo window;
    std::optional<Duration> after;
  };
  const Case cases[] = {
      {window(true, true, false, false), seconds(2)},
      {window(true, false, false, false), seconds(4)},
      {window(false, false, false, false), seconds(20)},
      {window(false, true, false, false), seconds(20)},
      // Minimized or hidden: never, whatever else holds.
      {window(false, false, true, false), std::nullopt},
      {window(true, true, true, false), std::nullopt},
      {window(false, false, false, true), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.window.onScreen << c.window.focused << c.window.minimized << c.window.hidden);
    EXPECT_EQ(WindowThumbs::afterPicture(c.window), c.after);
  }
}

TEST(WindowThumbsTest, BackOffAfterFailuresInARow) {
  const std::pair<int, Duration> cases[] = {{1, seconds(15)},  {2, seconds(30)},
                                            {3, seconds(60)},  {4, seconds(120)},
                                            {5, seconds(120)}, {1000, seconds(120)}};
  for (const auto& [failures, after] : cases) {
    EXPECT_EQ(WindowThumbs::afterFailure(failures), after) << failures;
  }
}

TEST(WindowThumbsTest, LinkLimitsDropWithVideoAndFurtherOnARelayedLink) {
  struct Case {
    bool video, relayed;
    WindowThumbs::Limits limits;
  };
  const Case cases[] = {{false, false, {6'000'000, 262'144}},
                        {false, true, {6'000'000, 262'144}},
                        {true, false, {1'500'000, 65'536}},
                        {true, true, {400'000, 49'152}}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowThumbs::limits(c.video, c.relayed), c.limits) << c.video << c.relayed;
  }
}

TEST(WindowThumbsTest, LargePictureWidths) {
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 1400}, {100, 600}, {-3, 600}, {900, 900}, {5000, 2000}};
  for (const auto& [asked, width] : cases) EXPECT_EQ(WindowThumbs::peekWidth(asked), width);
}

}  // namespace
}  // namespace tessaranth
