// The latency benchmarks' screen reader: the coded frame number survives the scaling a window
// applies and refuses a block caught between two pictures; a helper window's pixels and their
// change are read back through MIT-SHM.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <thread>

#include "support/frame_probe.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/video_clip.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

BgrxView viewOf(Bgrx& picture) {
  return BgrxView{picture.pixels.data(), picture.width * 4, picture.width, picture.height};
}

// A 1080 × 2400 pattern picture with `number`'s block 32 pixels square at (64, 64).
Bgrx coded(std::uint32_t number) {
  Bgrx picture = videoPattern(1080, 2400, static_cast<int>(number));
  FrameCode::paint(picture.pixels.data(), picture.width * 4, 64, 64, 32, number);
  return picture;
}

TEST(FrameCodeTest, ReadsTheNumberBackAtTheScalesAWindowShowsItAt) {
  struct Case {
    std::uint32_t number;
    int width;  // the picture shown this wide, its height in proportion
  };
  for (const Case& c : {Case{0, 1080}, Case{1, 1080}, Case{599, 540}, Case{4095, 432},
                        Case{4096 + 37, 700}, Case{2730, 380}}) {
    SCOPED_TRACE(c.number);
    Bgrx picture = scaled(coded(c.number), c.width, c.width * 2400 / 1080);
    const double scale = c.width / 1080.0;
    const int from = static_cast<int>(std::lround(64 * scale));
    const int to = static_cast<int>(std::lround(96 * scale));
    const XRect block{from, from, to - from, to - from};
    EXPECT_EQ(FrameCode::read(viewOf(picture), block), c.number % FrameCode::kModulo);
  }
}

TEST(FrameCodeTest, RefusesABlockBetweenTwoPicturesOrOutsideThePicture) {
  // Half of one number's cells over the other's: a cell that differs reads grey.
  Bgrx first = coded(5), second = coded(10);
  for (std::size_t i = 0; i < first.pixels.size(); ++i) {
    first.pixels[i] = static_cast<std::uint8_t>((first.pixels[i] + second.pixels[i]) / 2);
  }
  EXPECT_EQ(FrameCode::read(viewOf(first), XRect{64, 64, 32, 32}), std::nullopt);
  // A single changed bit fails the check.
  Bgrx flipped = coded(7);
  for (int y = 64; y < 72; ++y) {
    for (int x = 88; x < 96; ++x) {
      std::uint8_t* p = flipped.pixels.data() + (static_cast<std::size_t>(y) * 1080 + x) * 4;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - p[0]);
    }
  }
  EXPECT_EQ(FrameCode::read(viewOf(flipped), XRect{64, 64, 32, 32}), std::nullopt);
  Bgrx plain = coded(3);
  EXPECT_EQ(FrameCode::read(viewOf(plain), XRect{1070, 64, 32, 32}), std::nullopt);
  EXPECT_EQ(FrameCode::read(viewOf(plain), XRect{64, 64, 6, 6}), std::nullopt);
}

TEST(FrameProbeWmTest, ReadsAWindowsPixelsAndItsChange) {
  WmDisplayLock lock;
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t window = helper.newWindow("title=Probe colour=204060 size=200x120 at=50,60");
  auto probe = FrameProbe::forWindow(testWmDisplay(), window);
  EXPECT_EQ(probe->area().width, 200);
  EXPECT_EQ(probe->area().height, 120);
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] {
        const auto picture = probe->read();
        if (!picture) return false;
        const std::uint8_t* p = picture->data + 60 * picture->stride + 100 * 4;
        return p[0] == 0x60 && p[1] == 0x40 && p[2] == 0x20;
      },
      5s));

  // The change is seen after it was asked for, and within the time.
  std::optional<std::chrono::steady_clock::time_point> changed;
  std::thread watcher([&] { changed = probe->waitForChange(5s); });
  std::this_thread::sleep_for(100ms);
  const auto asked = std::chrono::steady_clock::now();
  helper.command("set " + std::to_string(window) + " colour=f0f0f0");
  watcher.join();
  ASSERT_TRUE(changed);
  EXPECT_GE(*changed, asked);
}

TEST(FrameProbeWmTest, AGoneWindowHasNoArea) {
  WmDisplayLock lock;
  EXPECT_THROW(FrameProbe::forWindow(testWmDisplay(), 0x7ffffff0), std::runtime_error);
}

}  // namespace
}  // namespace tessaranth::test
