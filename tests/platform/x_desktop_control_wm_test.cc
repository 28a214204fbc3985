// The named desktop actions that read the window manager's clients, against openbox and windows
// of helper processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/x_desktop_control.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

constexpr std::uint32_t kSourcePager = 2;

class XDesktopControlWmTest : public ::testing::Test {
 protected:
  static std::unique_ptr<XConnection> connect() {
    auto opened = XConnection::open(testWmDisplay());
    if (auto* failure = std::get_if<XUnavailable>(&opened)) {
      throw std::runtime_error(failure->message());
    }
    return std::move(std::get<std::unique_ptr<XConnection>>(opened));
  }

  bool hasState(std::uint32_t window, const char* state) {
    for (auto item : x_.items(window, "_NET_WM_STATE")) {
      if (item == x_.atom(state)) return true;
    }
    return false;
  }
  bool hidden(std::uint32_t window) { return hasState(window, "_NET_WM_STATE_HIDDEN"); }

  WmDisplayLock lock_;
  XWindowProbe x_{testWmDisplay()};
  XDesktopControl control_{connect(), nullptr};
};

TEST_F(XDesktopControlWmTest, IconifyingTheActiveAppTakesOnlyTheWindowsOfItsProcess) {
  TestWindowsProcess active(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess other(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  // The active app sets no _NET_WM_PID: its windows are grouped by X-Resource's client id.
  const auto first = active.newWindow("pid=none");
  const auto second = active.newWindow("pid=none");
  const auto stranger = other.newWindow();
  // Another process claiming the active app's pid is not the active app.
  const auto impostor = other.newWindow("pid=" + std::to_string(active.pid()));
  x_.sendToRoot(first, "_NET_ACTIVE_WINDOW", {kSourcePager, 0, 0, 0, 0});
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] { return x_.items(x_.root(), "_NET_ACTIVE_WINDOW") == std::vector{first}; }));

  ASSERT_TRUE(control_.iconifyActiveApp());
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return hidden(first) && hidden(second); }));
  x_.sync();
  EXPECT_FALSE(hidden(stranger));
  EXPECT_FALSE(hidden(impostor));
  EXPECT_TRUE(x_.viewable(stranger));
}

// This server has no DPMS: switching the display off is refused before anything is sent, and the
// window manager's requests after it go out as on a fresh control.
TEST_F(XDesktopControlWmTest, WindowRequestsAfterADisplayOffWithoutDpmsStillWork) {
  TestWindowsProcess app(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto window = app.newWindow();
  x_.sendToRoot(window, "_NET_ACTIVE_WINDOW", {kSourcePager, 0, 0, 0, 0});
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] { return x_.items(x_.root(), "_NET_ACTIVE_WINDOW") == std::vector{window}; }));

  EXPECT_FALSE(control_.displayOff());
  ASSERT_TRUE(control_.toggleActiveFullScreen());
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return hasState(window, "_NET_WM_STATE_FULLSCREEN"); }));
  ASSERT_TRUE(control_.iconifyActiveWindow());
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return hidden(window); }));
}

}  // namespace
}  // namespace tessaranth::test
