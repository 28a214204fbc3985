// X11Displays' window lookups against windows that other processes own, on the display with a
// window manager, which keeps _NET_CLIENT_LIST_STACKING and the windows' states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "platform/x11_displays.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

std::shared_ptr<XConnection> connect(const std::string& display) {
  auto opened = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  return std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
}

class X11DisplaysWmTest : public ::testing::Test {
 protected:
  WmDisplayLock lock_;
  XWindowProbe x_{testWmDisplay()};
  X11Displays displays_{connect(testWmDisplay())};
};

TEST_F(X11DisplaysWmTest, TheFrontWindowOfAProcessIsItsTopmostNormalWindow) {
  TestWindowsProcess owner(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess stranger(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto pid = static_cast<std::int32_t>(owner.pid());

  // Bottom to top as the window manager stacks new windows: each goes on top of its layer.
  const std::uint32_t low = owner.newWindow("at=30,40 size=300x200");
  const std::uint32_t normal = owner.newWindow("at=10,20 size=200x100");
  const std::uint32_t dock = owner.newWindow("type=dock at=0,0 size=400x60");
  const std::uint32_t tiny = owner.newWindow("at=50,50 size=49x300");
  const std::uint32_t other = stranger.newWindow("at=0,0 size=500x500");
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    for (auto w : {low, normal, dock, tiny, other}) {
      if (!x_.viewable(w)) return false;
    }
    return true;
  }));

  std::optional<std::pair<std::uint32_t, XWindowFrame>> front;
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    front = displays_.frontWindow(pid);
    return front && front->first == normal;
  })) << "front window "
      << (front ? front->first : 0) << ", normal " << normal;
  ASSERT_TRUE(front);
  EXPECT_EQ(front->second, x_.clientArea(normal));
  EXPECT_EQ(front->second.width, 200);
  EXPECT_EQ(front->second.height, 100);

  owner.command("iconify " + std::to_string(normal));
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    front = displays_.frontWindow(pid);
    return front && front->first == low;
  })) << "front window "
      << (front ? front->first : 0) << ", low " << low;

  EXPECT_EQ(displays_.frontWindow(static_cast<std::int32_t>(::getpid())), std::nullopt);

  // A process that sets no _NET_WM_PID (as openbox's own xmessage window) is known by X-Resource,
  // and another process that claims its pid does not own its windows.
  TestWindowsProcess anonymous(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t unnamed = anonymous.newWindow("pid=none at=100,100 size=120x90");
  const std::uint32_t claimed =
      stranger.newWindow("pid=" + std::to_string(anonymous.pid()) + " at=300,300 size=150x150");
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(unnamed) && x_.viewable(claimed); }));
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    front = displays_.frontWindow(static_cast<std::int32_t>(anonymous.pid()));
    return front && front->first == unnamed;
  })) << "front window "
      << (front ? front->first : 0) << ", unnamed " << unnamed;
  ASSERT_TRUE(front);
  EXPECT_EQ(front->second, x_.clientArea(unnamed));
  EXPECT_EQ(front->second.width, 120);
  const auto lowFrame = displays_.frameOfWindow(low);
  ASSERT_TRUE(lowFrame);
  EXPECT_EQ(lowFrame, x_.clientArea(low));
  EXPECT_EQ(lowFrame->width, 300);
  EXPECT_EQ(lowFrame->height, 200);
  EXPECT_EQ(displays_.frameOfWindow(0x7fffffff), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
