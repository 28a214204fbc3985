// Apps and windows through the real program on a desktop with a window manager: a paired peer
// over loopback subscribes to the apps and the windows of a helper process that plays an app with
// a desktop entry, and gets the running list, the app's icon, its windows, the window list and
// the windows' pictures; going to a window on another desktop switches there, closing asks a
// window that takes the request and refuses one that does not.
//
// Every wait is bounded: the host lists windows only once its workspace has read the window
// manager, and acts on a window only once that snapshot knows the app, so the test waits for the
// list before it acts. A watchdog kills the host and the helper by their PIDs should a step
// still hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/x_desktop_layer.h"
#include "services/apps_msg.h"
#include "services/windows_msg.h"
#include "support/child_process.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/jpeg_colour.h"
#include "support/png_probe.h"
#include "support/process_watchdog.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// How long the host may take to answer, list or push something: seconds on a loaded machine.
constexpr std::chrono::milliseconds kPatience = 20s;

class AppsWindowsProcessWmTest : public ::testing::Test {
 protected:
  AppsWindowsProcessWmTest() {
    // One app with a desktop entry found by its window class, and its icon in a theme of the
    // fixture's own: the host's workspace, icon theme and installed apps see nothing else.
    data.write("user/applications/org.example.Ledger.desktop",
               "[Desktop Entry]\nType=Application\nName=Ledger\nExec=ledger\nIcon=ledger\n"
               "StartupWMClass=Ledger\n");
    data.write("system/icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n"
               "[48x48/apps]\nSize=48\nType=Fixed\n");
    const auto icon = PngProbe::solid(48, 48, {255, 0, 0, 255});
    data.write("system/icons/hicolor/48x48/apps/ledger.png", std::string(icon.begin(), icon.end()));
    ::setenv("HOME", (data / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (data / "user").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data / "system").c_str(), 1);
    ::setenv("TESSARANTH_VERBOSE", "1", 1);
    ::unsetenv("TESSARANTH_NO_INPUT");
    ::unsetenv("TESSARANTH_TEST_WINDOW_PID");
    ::unsetenv("QT_QPA_PLATFORM");
  }
  ~AppsWindowsProcessWmTest() override { ::unsetenv("TESSARANTH_VERBOSE"); }

  void SetUp() override {
    layer = wmDesktopLayer();
    ASSERT_TRUE(showFirstDesktop(*layer));
  }

  void TearDown() override {
    if (layer) showFirstDesktop(*layer);
  }

  void startHost() {
    auto started = rig.startHost(TESSARANTH_EXECUTABLE, log.path());
    ASSERT_TRUE(started) << "the host did not start";
    host.emplace(std::move(*started));
    watchdog.watch(host->pid());
  }

  std::string hostLog() const { return log.text(); }

  // The records of `type` the peer got so far.
  std::vector<Bytes> received(MsgType type) const {
    std::vector<Bytes> payloads;
    for (const auto& record : viewer->peer().state().records) {
      if (record.type == byteOf(type)) payloads.push_back(record.payload);
    }
    return payloads;
  }

  // The newest JSON record of `type` once `done` holds for it; nothing after `timeout`.
  std::optional<JsonValue> newest(MsgType type, const std::function<bool(const JsonValue&)>& done,
                                  std::chrono::milliseconds timeout = kPatience) const {
    std::optional<JsonValue> last;
    const bool found = XWindowProbe::waitFor(
        [&] {
          const auto payloads = received(type);
          if (payloads.empty()) return false;
          last = parseJson(payloads.back()).value_or(JsonValue());
          return done(*last);
        },
        timeout);
    if (!found) return std::nullopt;
    return last;
  }

  // The answer to a window action on `window`, once it came; nothing after kPatience.
  std::optional<JsonValue> act(MsgType type, std::uint32_t window, std::int64_t pid) {
    const std::size_t before = received(MsgType::appResult).size();
    viewer->peer().sendRecord(type, jsonData(JsonValue{{"id", window}, {"pid", pid}}));
    std::optional<JsonValue> answer;
    XWindowProbe::waitFor(
        [&] {
          const auto results = received(MsgType::appResult);
          if (results.size() <= before) return false;
          answer = parseJson(results[before]).value_or(JsonValue());
          return true;
        },
        kPatience);
    return answer;
  }

  static const JsonValue* windowIn(const JsonValue& list, std::uint32_t id) {
    for (const auto& window : list["windows"]) {
      if (window["id"] == static_cast<std::int64_t>(id)) return &window;
    }
    return nullptr;
  }

  WmDisplayLock lock_;
  // Well under the time ctest allows a test: the steps below take a few seconds each at most.
  ProcessWatchdog watchdog{50s};
  HostProcessRig rig{HostProcessRig::Display::xvfbWm};
  TempFolder data{"apps-windows-process"};
  HostLog log{rig.home / "host.log"};
  std::shared_ptr<XDesktopLayer> layer;
  std::optional<ChildProcess> host;
  std::unique_ptr<HostViewer> viewer;
};

TEST_F(AppsWindowsProcessWmTest, APeerFollowsAppsAndWindowsAndGoesToAndClosesThem) {
  TestWindowsProcess ledger(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  watchdog.watch(ledger.pid());
  const auto pid = static_cast<std::int64_t>(ledger.pid());
  const std::uint32_t report = ledger.newWindow(
      "class=ledger,Ledger title=Report colour=ff0000 size=320x240 at=40,60 protocols=delete");
  const std::uint32_t stuck =
      ledger.newWindow("class=ledger,Ledger title=Stuck colour=0000ff size=300x200 at=420,60");
  const std::uint32_t far = ledger.newWindow(
      "class=ledger,Ledger title=Far colour=00ff00 size=200x150 at=60,400 desktop=1");
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] {
        const auto model = layer->model();
        const auto* farClient = model->client(far);
        return model->client(report) && model->client(stuck) && farClient &&
               farClient->desktop == 1u;
      },
      5s));

  startHost();
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig.port << "\n" << hostLog();
  HostViewer::Options options;
  // No video: this peer wants the services only, and a stream it does not read costs the host
  // its encoder and this test memory per picture.
  options.settings = JsonValue{{"video", false}, {"audio", false}};
  options.keepPictures = false;
  viewer = std::make_unique<HostViewer>(rig, fd, options);
  const auto failed = viewer->startViewing(10s);
  ASSERT_FALSE(failed) << *failed << "\n" << hostLog();

  // The running list names the app by its entry, with its icon key; the icon is pushed.
  viewer->peer().sendRecord(MsgType::appsSubscribe, jsonData(JsonValue::object()));
  const auto running = newest(MsgType::appsRunning, [&](const JsonValue& list) {
    for (const auto& app : list) {
      if (app["pid"] == pid) return true;
    }
    return false;
  });
  ASSERT_TRUE(running) << "the app was never listed\n" << hostLog();
  JsonValue app;
  for (const auto& entry : *running) {
    if (entry["pid"] == pid) app = entry;
  }
  EXPECT_EQ(app["bundleId"], "org.example.Ledger");
  EXPECT_EQ(app["name"], "Ledger");
  const std::string iconKey = app["iconKey"];
  EXPECT_TRUE(iconKey.starts_with("org.example.Ledger@")) << iconKey;
  std::optional<PngProbe> icon;
  EXPECT_TRUE(XWindowProbe::waitFor(
      [&] {
        for (const auto& payload : received(MsgType::appIcon)) {
          const AppIcon parsed = AppsMsg::parseIcon(payload);
          if (parsed.key == iconKey) icon = PngProbe::decode(parsed.png);
        }
        return icon.has_value();
      },
      kPatience))
      << "no icon under " << iconKey << "\n"
      << hostLog();
  if (icon) {
    EXPECT_EQ(icon->at(icon->width / 2, icon->height / 2), (PngProbe::Pixel{255, 0, 0, 255}));
  }

  // The front app's windows, each under its title.
  ASSERT_TRUE(layer->activate(report));
  const auto titles = [](const JsonValue& list) {
    std::set<std::string> found;
    for (const auto& window : list["windows"]) found.insert(window["title"].get<std::string>());
    return found;
  };
  const std::set<std::string> all = {"Far", "Report", "Stuck"};
  const auto appWindows = newest(MsgType::appWindows, [&](const JsonValue& list) {
    return list["pid"] == pid && titles(list) == all;
  });
  ASSERT_TRUE(appWindows) << "the app's windows never came\n" << hostLog();
  EXPECT_EQ((*appWindows)["name"], "Ledger");

  // The window list holds the three windows; the one on the second desktop is not in view.
  viewer->peer().sendRecord(MsgType::windowsSubscribe, jsonData(JsonValue{{"width", 400}}));
  const auto list = newest(MsgType::windowsList, [&](const JsonValue& windows) {
    return windowIn(windows, report) && windowIn(windows, stuck) && windowIn(windows, far);
  });
  ASSERT_TRUE(list) << "the window list never held the three windows\n" << hostLog();
  EXPECT_EQ((*windowIn(*list, report))["pid"], pid);
  EXPECT_EQ((*windowIn(*list, report))["title"], "Report");
  EXPECT_EQ((*windowIn(*list, report))["bundleId"], "org.example.Ledger");
  EXPECT_EQ((*windowIn(*list, far))["onScreen"], false);

  // Pictures of the windows in view, in their colours.
  std::map<std::uint32_t, std::uint32_t> colours;
  EXPECT_TRUE(XWindowProbe::waitFor(
      [&] {
        for (const auto& payload : received(MsgType::windowThumb)) {
          const WindowThumb thumb = WindowsMsg::parseThumb(payload);
          if (thumb.flags == 0) colours[thumb.id] = jpegMiddleColour(thumb.jpeg).value_or(1);
        }
        return colours.contains(report) && colours.contains(stuck);
      },
      10s))
      << "pictures of " << colours.size() << " windows\n"
      << hostLog();
  if (colours.contains(report)) {
    EXPECT_EQ(colours.at(report), 0xff0000u);
  }
  if (colours.contains(stuck)) {
    EXPECT_EQ(colours.at(stuck), 0x0000ffu);
  }

  // Going to the window on the second desktop switches there and makes it active.
  const auto went = act(MsgType::windowGo, far, pid);
  ASSERT_TRUE(went) << "no answer to go\n" << hostLog();
  EXPECT_EQ((*went)["op"], "go");
  EXPECT_EQ((*went)["ok"], true) << (*went).dump();
  EXPECT_EQ((*went)["name"], "Ledger");
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->currentDesktop == 1u; }, 5s));
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->activeWindow == far; }, 5s));

  // Closing asks the window that takes the request (it stays: the helper only reports it) and
  // refuses the one that does not; neither is killed.
  const auto closed = act(MsgType::windowClose, report, pid);
  ASSERT_TRUE(closed) << "no answer to close\n" << hostLog();
  EXPECT_EQ((*closed)["op"], "close");
  EXPECT_EQ((*closed)["ok"], true) << (*closed).dump();
  EXPECT_TRUE(ledger.waitForLine("delete " + std::to_string(report), 5s));
  const auto refused = act(MsgType::windowClose, stuck, pid);
  ASSERT_TRUE(refused) << "no answer to close\n" << hostLog();
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["message"], "That window can't be closed from here.");
  EXPECT_TRUE(layer->model()->client(stuck));

  viewer.reset();
  const std::optional<int> status = host->terminateWith(SIGTERM, 10s);
  ASSERT_TRUE(status) << "the host did not end within 10 s of SIGTERM\n" << hostLog();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hostLog();
  EXPECT_FALSE(watchdog.fired());
}

}  // namespace
}  // namespace tessaranth::test
