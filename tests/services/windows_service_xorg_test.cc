// The windows service on the Xorg dummy-driver server with its primary monitor right of another
// one: the frames a subscribed peer gets start at the primary monitor's top-left corner, so a
// window left of it has a negative x. The test runs openbox there for the window list's
// EWMH facts, and leaves the server's monitors, modes and windows as it found them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/randr_screen.h"
#include "platform/x11_displays.h"
#include "platform/x_connection.h"
#include "platform/x_desktop_layer.h"
#include "services/windows_service.h"
#include "support/child_process.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr int kLeftWidth = 1920;
constexpr int kLeftHeight = 1080;

std::shared_ptr<XConnection> connect(const std::string& display) {
  auto opened = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no X connection: " + failure->message());
  }
  return std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
}

// For the life of the object: DUMMY1 at (0, 0), 1920 wide, and the primary DUMMY0 right of it at
// (1920, 0). Afterwards the arrangement and the modes as they were.
class PrimaryOnTheRight {
 public:
  explicit PrimaryOnTheRight(const std::string& display) : screen_(connect(display)) {
    before_ = screen_.arrangement();
    if (!before_) throw std::runtime_error("no RandR arrangement on " + display);
    for (const auto& output : screen_.outputs()) {
      if (output.name == "DUMMY0") first_ = output;
      if (output.name == "DUMMY1") second_ = output;
    }
    if (!first_.crtc || second_.crtcs.empty()) {
      throw std::runtime_error("no DUMMY0 on and DUMMY1 free");
    }
    mode_ = screen_.createMode("tessaranth-windows-test", kLeftWidth, kLeftHeight, 60);
    if (!mode_ || !screen_.addOutputMode(second_.id, *mode_)) {
      restore();
      throw std::runtime_error("the dummy driver took no mode for DUMMY1");
    }
    RandrArrangement target = *before_;
    int primaryHeight = 0;
    for (auto& crtc : target.crtcs) {
      if (crtc.crtc != first_.crtc) continue;
      crtc.x = kLeftWidth;
      crtc.y = 0;
      primaryWidth = crtc.width;
      primaryHeight = crtc.height;
    }
    bool placed = false;
    for (auto& crtc : target.crtcs) {
      if (placed || crtc.mode != 0 || crtc.crtc == first_.crtc) continue;
      if (std::find(second_.crtcs.begin(), second_.crtcs.end(), crtc.crtc) == second_.crtcs.end()) {
        continue;
      }
      crtc.mode = *mode_;
      crtc.x = 0;
      crtc.y = 0;
      crtc.rotation = 1;
      crtc.outputs = {second_.id};
      placed = true;
    }
    if (!placed) {
      restore();
      throw std::runtime_error("no free CRTC for DUMMY1");
    }
    target.width = kLeftWidth + primaryWidth;
    target.height = std::max(primaryHeight, kLeftHeight);
    std::tie(target.mmWidth, target.mmHeight) =
        screenMillimeters(*before_, target.width, target.height);
    target.primary = first_.id;
    if (const int failed = screen_.apply(target); failed != 0) {
      restore();
      throw std::runtime_error("the monitors could not be arranged: " + std::to_string(failed));
    }
  }
  ~PrimaryOnTheRight() { restore(); }
  PrimaryOnTheRight(const PrimaryOnTheRight&) = delete;
  PrimaryOnTheRight& operator=(const PrimaryOnTheRight&) = delete;

  int primaryWidth = 0;

 private:
  void restore() {
    screen_.apply(*before_);
    if (mode_) {
      screen_.deleteOutputMode(second_.id, *mode_);
      screen_.destroyMode(*mode_);
      mode_.reset();
    }
  }

  RandrScreen screen_;
  std::optional<RandrArrangement> before_;
  RandrOutput first_;
  RandrOutput second_;
  std::optional<std::uint32_t> mode_;
};

// openbox on `display` with the tests' configuration and a home of its own, stopped by its pid
// when the object goes.
ChildProcess startOpenbox(const std::string& display, const TempFolder& home) {
  const char* source = std::getenv("TESSARANTH_SOURCE_DIR");
  if (!source) throw std::runtime_error("TESSARANTH_SOURCE_DIR is not set");
  const auto config = std::string(source) + "/tests/support/openbox-rc.xml";
  auto child = ChildProcess::spawn(
      {"/usr/bin/env", "DISPLAY=" + display, "HOME=" + home.path().string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_CACHE_HOME=" + (home / "cache").string(), "openbox", "--sm-disable", "--config-file",
       config});
  if (!child) throw std::runtime_error("openbox did not start");
  return std::move(*child);
}

const JsonValue* windowWithId(const JsonValue& list, std::uint32_t id) {
  for (const auto& window : list["windows"]) {
    if (window["id"] == id) return &window;
  }
  return nullptr;
}

TEST(WindowsServiceXorgTest, FramesStartAtThePrimaryMonitorsTopLeftCorner) {
  if (const auto reason = xorgSkipReason()) GTEST_SKIP() << *reason;
  const std::string display = testXorgDisplay();
  XorgDisplayLock lock;
  PrimaryOnTheRight monitors(display);
  TempFolder home("windows-xorg-openbox");
  ChildProcess openbox = startOpenbox(display, home);
  TempFolder apps("windows-xorg-apps");

  auto opened = XDesktopLayer::open(display, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<XDesktopLayer>>(opened));
  auto layer = std::get<std::shared_ptr<XDesktopLayer>>(opened);
  auto workspace = wmWorkspace(layer, apps.path());
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }, 20s))
      << "openbox did not take the Xorg server";

  auto main = SerialQueue::make("tessaranth.test-main");
  WindowsService::Dependencies deps;
  deps.main = main;
  deps.queue = SerialQueue::make("tessaranth.windows");
  deps.workspace = workspace;
  deps.outputs = [displays = X11Displays(connect(display))] { return displays.outputs(); };
  auto service = WindowsService::make(std::move(deps));

  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, display);
  XWindowProbe probe(display);
  // Moves a window's client area to (x, y) as a pager would: the request places the frame
  // (NorthWest gravity), so it goes where the client area's borders put the frame.
  const auto place = [&](std::uint32_t window, int x, int y) {
    // Sent before openbox manages the window, the request would be lost.
    std::vector<std::uint32_t> extents;  // left, right, top, bottom
    const bool managed = XWindowProbe::waitFor([&] {
      const auto clients = probe.items(probe.root(), "_NET_CLIENT_LIST");
      extents = probe.items(window, "_NET_FRAME_EXTENTS");
      return std::find(clients.begin(), clients.end(), window) != clients.end() &&
             extents.size() == 4;
    });
    if (!managed) return false;
    constexpr std::uint32_t kNorthWest = 1;
    constexpr std::uint32_t kXAndY = 0x300;
    constexpr std::uint32_t kFromPager = 2u << 12;
    probe.sendToRoot(window, "_NET_MOVERESIZE_WINDOW",
                     {kNorthWest | kXAndY | kFromPager,
                      static_cast<std::uint32_t>(x - static_cast<int>(extents[0])),
                      static_cast<std::uint32_t>(y - static_cast<int>(extents[2])), 0, 0});
    std::optional<XWindowFrame> area;
    const bool placed = XWindowProbe::waitFor([&] {
      area = probe.clientArea(window);
      return area && area->x == x && area->y == y;
    });
    if (!placed && area) ADD_FAILURE() << "window at " << area->x << "," << area->y;
    return placed;
  };
  const std::uint32_t onPrimary = helper.newWindow("title=Primary size=320x240 at=2020,100");
  const std::uint32_t onLeft = helper.newWindow("title=Left size=320x240 at=100,100");
  ASSERT_TRUE(place(onPrimary, 2020, 100));
  ASSERT_TRUE(place(onLeft, 100, 100));

  auto peer = RecordingSession::make();
  main->async([&] { service->handle(peer, MsgType::windowsSubscribe, JsonValue::object()); });
  std::optional<JsonValue> list;
  const bool listed = XWindowProbe::waitFor([&] {
    const auto sent = peer->sentOf(MsgType::windowsList);
    if (sent.empty()) return false;
    list = parseJson(sent.back());
    return list && windowWithId(*list, onPrimary) && windowWithId(*list, onLeft);
  });
  main->sync([&] { service.reset(); });
  ASSERT_TRUE(listed) << "no list with both windows";

  const JsonValue& primary = *windowWithId(*list, onPrimary);
  EXPECT_EQ(primary["x"], 100);
  EXPECT_EQ(primary["y"], 100);
  EXPECT_EQ(primary["w"], 320);
  EXPECT_EQ(primary["h"], 240);
  const JsonValue& left = *windowWithId(*list, onLeft);
  EXPECT_EQ(left["x"], -1820);
  EXPECT_EQ(left["y"], 100);

  // Each window names the monitor it is on, and the primary one is the main display.
  std::optional<std::uint32_t> mainDisplay;
  for (const auto& d : (*list)["displays"]) {
    if (d["main"] == true) mainDisplay = d["id"].get<std::uint32_t>();
  }
  ASSERT_TRUE(mainDisplay);
  EXPECT_EQ(primary["display"], *mainDisplay);
  EXPECT_NE(left["display"], *mainDisplay);
  EXPECT_EQ((*list)["displays"].size(), 2u);
}

}  // namespace
}  // namespace tessaranth::test
