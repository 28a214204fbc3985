// The phone window of the real program on two monitors, on the Xorg dummy-driver server (no
// window manager): it opens on the primary monitor, and moved to the second, a fit keeps it inside
// that one. The second monitor is switched on for the test and the server is left as it was.
// Without root the server does not start, and the test skips with the reason it recorded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/randr_screen.h"
#include "platform/x_connection.h"
#include "support/phone_command_pipe.h"
#include "support/phone_window_host.h"
#include "support/test_display.h"
#include "support/video_clip.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr int kSecondWidth = 1280;
constexpr int kSecondHeight = 1024;

// A second monitor (DUMMY1) right of the primary one (DUMMY0) for the life of the object; the
// arrangement and the modes as they were afterwards.
class SecondMonitor {
 public:
  explicit SecondMonitor(const std::string& display) {
    auto opened = XConnection::open(display);
    if (auto* failure = std::get_if<XUnavailable>(&opened)) {
      throw std::runtime_error("no X connection: " + failure->message());
    }
    screen_.emplace(
        std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened))));
    before_ = screen_->arrangement();
    if (!before_) throw std::runtime_error("no RandR arrangement on " + display);
    for (const auto& output : screen_->outputs()) {
      if (output.name == "DUMMY0") first_ = output;
      if (output.name == "DUMMY1") second_ = output;
    }
    if (!first_.crtc || second_.crtcs.empty()) {
      throw std::runtime_error("no DUMMY0 on and DUMMY1 free");
    }
    mode_ = screen_->createMode("tessaranth-phone-test", kSecondWidth, kSecondHeight, 60);
    if (!mode_ || !screen_->addOutputMode(second_.id, *mode_)) {
      throw std::runtime_error("the dummy driver took no mode for DUMMY1");
    }
    RandrArrangement target = *before_;
    for (const auto& crtc : target.crtcs) {
      if (crtc.crtc == first_.crtc) primary = XWindowFrame{crtc.x, crtc.y, crtc.width, crtc.height};
    }
    bool placed = false;
    for (auto& crtc : target.crtcs) {
      if (placed || crtc.mode != 0 || crtc.crtc == first_.crtc) continue;
      bool drives = false;
      for (const auto id : second_.crtcs) drives = drives || id == crtc.crtc;
      if (!drives) continue;
      crtc.mode = *mode_;
      crtc.x = primary.x + primary.width;
      crtc.y = 0;
      crtc.rotation = 1;
      crtc.outputs = {second_.id};
      placed = true;
    }
    if (!placed) throw std::runtime_error("no free CRTC for DUMMY1");
    second = XWindowFrame{primary.x + primary.width, 0, kSecondWidth, kSecondHeight};
    target.width = primary.x + primary.width + kSecondWidth;
    target.height = std::max(primary.y + primary.height, kSecondHeight);
    std::tie(target.mmWidth, target.mmHeight) =
        screenMillimeters(*before_, target.width, target.height);
    target.primary = first_.id;
    if (const int failed = screen_->apply(target); failed != 0) {
      throw std::runtime_error("the second monitor did not come on: " + std::to_string(failed));
    }
  }
  ~SecondMonitor() {
    screen_->apply(*before_);
    if (mode_) {
      screen_->deleteOutputMode(second_.id, *mode_);
      screen_->destroyMode(*mode_);
    }
  }
  SecondMonitor(const SecondMonitor&) = delete;
  SecondMonitor& operator=(const SecondMonitor&) = delete;

  XWindowFrame primary;
  XWindowFrame second;

 private:
  std::optional<RandrScreen> screen_;
  std::optional<RandrArrangement> before_;
  RandrOutput first_;
  RandrOutput second_;
  std::optional<std::uint32_t> mode_;
};

bool inside(const XWindowFrame& window, const XWindowFrame& monitor) {
  return window.x >= monitor.x && window.y >= monitor.y &&
         window.x + window.width <= monitor.x + monitor.width &&
         window.y + window.height <= monitor.y + monitor.height;
}

std::string text(const XWindowFrame& frame) {
  return std::to_string(frame.x) + "," + std::to_string(frame.y) + " " +
         std::to_string(frame.width) + "x" + std::to_string(frame.height);
}

TEST(PhoneWindowXorgTest, OpensOnThePrimaryMonitorAndFitsInsideTheSecond) {
  if (const auto reason = xorgSkipReason()) GTEST_SKIP() << *reason;
  const std::string display = testXorgDisplay();
  XorgDisplayLock lock;
  SecondMonitor monitors(display);

  PhoneWindowHost::Options options;
  options.display = HostProcessRig::Display::xorgDummy;
  options.executable = TESSARANTH_EXECUTABLE;
  options.clip = std::make_shared<const VideoClip>(encodeClip(VideoCodec::h264, 540, 1200, 1));
  PhoneWindowHost host(options);
  const auto shown = host.show();
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(shown)) << std::get<std::string>(shown) << "\n"
                                                            << host.log.text();
  const std::uint32_t window = std::get<std::uint32_t>(shown);

  XWindowProbe probe(display);
  const auto areaNow = [&] {
    return probe.viewable(window) ? probe.clientArea(window) : std::nullopt;
  };
  const auto phoneShape = [](const PhoneFrameLine& frame) {
    return std::abs(frame.screenWidth / frame.screenHeight - 540.0 / 1200.0) < 0.01;
  };
  ASSERT_TRUE(host.commands.settledFrame(areaNow, 10s, phoneShape)) << host.log.text();
  auto area = areaNow();
  ASSERT_TRUE(area);
  EXPECT_TRUE(inside(*area, monitors.primary))
      << "window at " << text(*area) << ", primary " << text(monitors.primary);

  // Moved so that most of it is on the second monitor (which is shorter than the window), then
  // fitted: the whole window is inside the second monitor.
  probe.move(window, monitors.second.x + 40, 0);
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] {
        area = areaNow();
        return area && area->x == monitors.second.x + 40;
      },
      5s));
  host.commands.command("fit");
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] {
        area = areaNow();
        return area && inside(*area, monitors.second);
      },
      5s))
      << "window at " << (area ? text(*area) : "nowhere") << ", second " << text(monitors.second)
      << "\n"
      << host.log.text();
  EXPECT_TRUE(host.commands.settledFrame(areaNow, 5s, phoneShape));
  area = areaNow();
  ASSERT_TRUE(area);
  EXPECT_TRUE(inside(*area, monitors.second)) << text(*area);

  const std::optional<int> status = host.quit();
  ASSERT_TRUE(status) << "the host did not end within 10 s of SIGTERM\n" << host.log.text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log.text();
}

}  // namespace
}  // namespace tessaranth::test
