// Window pictures on the display with a window manager: windows of the helper program, covered,
// scaled, unmapped and gone.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "platform/jpeg_encoder.h"
#include "platform/x_window_capture.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"

namespace tessaranth {
namespace {

using test::XWindowProbe;
using Kind = WindowCaptureError::Kind;

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kBlue = 0x0000ff;

std::uint32_t argbAt(const PixelBuffer& picture, int x, int y) {
  const std::uint8_t* p = picture.plane(0) + y * picture.stride(0) + x * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// How many pixels differ from `argb` by more than `tolerance` in some channel.
int pixelsUnlike(const PixelBuffer& picture, std::uint32_t argb, int tolerance) {
  int unlike = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const std::uint32_t pixel = argbAt(picture, x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        const int a = (pixel >> shift) & 0xff;
        const int b = (argb >> shift) & 0xff;
        if (std::abs(a - b) > tolerance) {
          ++unlike;
          break;
        }
      }
    }
  return unlike;
}

class XWindowCaptureWmTest : public ::testing::Test {
 protected:
  std::shared_ptr<const PixelBuffer> capture(std::uint32_t window, int width, int height) {
    auto result = capture_.capture(window, width, height);
    if (auto* error = std::get_if<WindowCaptureError>(&result)) {
      ADD_FAILURE() << "capture failed: " << error->reason;
      return nullptr;
    }
    return std::get<std::shared_ptr<const PixelBuffer>>(result);
  }

  std::optional<WindowCaptureError> failure(std::uint32_t window) {
    auto result = capture_.capture(window, 100, 100);
    if (auto* error = std::get_if<WindowCaptureError>(&result)) return *error;
    return std::nullopt;
  }

  test::WmDisplayLock lock_;
  XWindowProbe x_{test::testWmDisplay()};
  test::TestWindowsProcess windows_{TESSARANTH_TEST_WINDOWS, test::testWmDisplay()};
  XWindowCapture capture_{test::testWmDisplay()};
};

TEST_F(XWindowCaptureWmTest, ACoveredWindowIsCapturedInItsOwnColourAndScaledToFit) {
  const std::uint32_t red = windows_.newWindow("colour=ff0000 size=300x200 at=100,100");
  const std::uint32_t blue = windows_.newWindow("colour=0000ff size=400x300 at=50,50");
  // The screen shows the blue window over the middle of the red one.
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(blue); }));
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    auto area = x_.clientArea(red);
    return area && x_.pixel(x_.root(), area->x + 150, area->y + 100) == kBlue;
  }));

  auto whole = capture(red, 300, 200);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width(), 300);
  EXPECT_EQ(whole->height(), 200);
  EXPECT_EQ(pixelsUnlike(*whole, 0xff000000u | kRed, 0), 0);

  // Into a box of another shape: the picture keeps the window's proportions.
  auto scaled = capture(red, 150, 150);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width(), 150);
  EXPECT_EQ(scaled->height(), 100);
  EXPECT_EQ(pixelsUnlike(*scaled, 0xff000000u | kRed, 2), 0);

  // The JPEG of the picture decodes to the window's colour.
  auto jpeg = JpegEncoder().jpeg(*scaled, 0.7);
  ASSERT_TRUE(jpeg);
  tjhandle handle = tjInitDecompress();
  std::vector<std::uint8_t> rgb(150 * 100 * 3);
  ASSERT_EQ(tjDecompress2(handle, jpeg->data(), jpeg->size(), rgb.data(), 150, 0, 100, TJPF_RGB, 0),
            0);
  tjDestroy(handle);
  const std::size_t middle = (50 * 150 + 75) * 3;
  EXPECT_NEAR(rgb[middle], 0xff, 6);
  EXPECT_NEAR(rgb[middle + 1], 0, 6);
  EXPECT_NEAR(rgb[middle + 2], 0, 6);
}

TEST_F(XWindowCaptureWmTest, AWindowStaysRedirectedUntilReleasedAndItsWatchesEnd) {
  const std::uint32_t red = windows_.newWindow("colour=ff0000 size=300x200 at=100,100");
  const std::uint32_t blue = windows_.newWindow("colour=0000ff size=400x300 at=50,50");
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(blue); }));
  // Another client reads a covered window's pixels only while it is redirected (from its own
  // pixmap); otherwise the covered part has none.
  auto coveredPixel = [&] { return x_.pixel(red, 150, 100); };
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    auto area = x_.clientArea(red);
    return area && x_.pixel(x_.root(), area->x + 150, area->y + 100) == kBlue;
  }));
  ASSERT_NE(coveredPixel(), kRed);

  ASSERT_TRUE(capture(red, 300, 200));
  EXPECT_EQ(coveredPixel(), kRed);
  capture_.release(red);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return coveredPixel() != kRed; }));

  // A watch keeps the window redirected past its release, until the watch ends.
  auto watch = capture_.watch(red);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WindowWatch>>(watch));
  EXPECT_EQ(coveredPixel(), kRed);
  capture_.release(red);
  x_.sync();
  EXPECT_EQ(coveredPixel(), kRed);
  watch = WindowCaptureError{};
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return coveredPixel() != kRed; }));
}

TEST_F(XWindowCaptureWmTest, AWindowThatIsNotShownOrGoneFails) {
  struct Case {
    const char* name;
    std::string attributes;
    const char* command;  // applied to the window once it is shown; nullptr: none
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"unmapped", "", "unmap", Kind::notViewable},
      {"iconified", "", "iconify", Kind::notViewable},
      {"on another desktop", "desktop=2", nullptr, Kind::notViewable},
      {"destroyed", "", "destroy", Kind::gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t window = windows_.newWindow("colour=00ff00 " + c.attributes);
    if (c.command) {
      ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
      // Captured once while shown: a redirected window fails the same way.
      EXPECT_TRUE(capture(window, 50, 50));
      windows_.command(std::string(c.command) + " " + std::to_string(window));
      ASSERT_TRUE(XWindowProbe::waitFor([&] { return !x_.viewable(window); }));
    }
    auto error = failure(window);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind) << error->reason;
    EXPECT_FALSE(error->reason.empty());
    auto watch = capture_.watch(window);
    ASSERT_TRUE(std::holds_alternative<WindowCaptureError>(watch));
    EXPECT_EQ(std::get<WindowCaptureError>(watch).kind, c.kind);
  }
}

TEST_F(XWindowCaptureWmTest, AWatchSeesDrawingAndTheWindowsEnd) {
  const std::uint32_t window = windows_.newWindow("colour=ff0000 size=120x80");
  const std::string id = std::to_string(window);
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  auto made = capture_.watch(window);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WindowWatch>>(made));
  auto watch = std::get<std::unique_ptr<WindowWatch>>(std::move(made));
  // The window manager may still be busy with the new window (a move is a look's worth of
  // damage): wait until the window is quiet.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    auto look = watch->look();
    return !look.damaged && !look.ended;
  }));

  // Repainting, even in the same colour, is damage; it is reported once.
  windows_.command("set " + id + " colour=ff0000");
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return watch->look().damaged; }));
  EXPECT_FALSE(watch->look().damaged);

  windows_.command("iconify " + id);
  std::optional<WindowCaptureError> ended;
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return (ended = watch->look().ended).has_value(); }));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, Kind::notViewable);
}

}  // namespace
}  // namespace tessaranth
