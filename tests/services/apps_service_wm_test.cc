// The apps service over the real desktop layer, against openbox and apps that helper processes
// play: a subscribed peer gets the running list and the front app's windows, a window is raised
// by what the peer received, and the window locator finds a helper's front window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x11_displays.h"
#include "platform/x_desktop_layer.h"
#include "services/app_windows.h"
#include "services/apps_service.h"
#include "stream/display_controller.h"
#include "stream/x11_app_window_locator.h"
#include "support/fake_display_platform.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// A payload that does not parse becomes a default JsonValue here, so the caller's own comparisons
// are what fail, not the parsing.
JsonValue parsed(const Bytes& payload) { return parseJson(payload).value_or(JsonValue()); }

// XConnection::open yields either a connection or an XUnavailable. The failure is thrown so that
// GoogleTest fails the test with its message. The unique_ptr becomes a shared_ptr because the
// locator test hands the same connection to several objects.
std::shared_ptr<XConnection> connect(const std::string& display) {
  auto opened = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  return std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
}

class AppsServiceWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = wmDesktopLayer();
    workspace = wmWorkspace(layer, apps.path());
    // The snapshot has to show the window manager before the service is built on the workspace;
    // otherwise the test could start from a state with no manager. A timeout is a fatal failure in
    // SetUp, which keeps the test body from running.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));
    AppsService::Dependencies deps;
    deps.main = main;
    deps.work = SerialQueue::make("tessaranth.apps");
    deps.workspace = workspace;
    service = AppsService::make(std::move(deps));
  }

  void TearDown() override {
    // The service is released on the queue it was given as `main`, and sync returns only when that
    // is done, so the other members are still alive at that point.
    main->sync([this] { service.reset(); });
  }

  // The last list of `type` the peer got, once `done` holds for it.
  std::optional<JsonValue> waitForLast(MsgType type,
                                       const std::function<bool(const JsonValue&)>& done) {
    // Each poll looks only at the newest message of the type, so a list that is soon followed by
    // another may pass unseen. `done` should therefore describe a state that lasts, not a step on
    // the way to it.
    std::optional<JsonValue> last;
    XWindowProbe::waitFor([&] {
      const auto sent = peer->sentOf(type);
      if (sent.empty()) return false;
      last = parsed(sent.back());
      return done(*last);
    });
    return last;
  }

  // Keeps the order of the list, so comparing the result with {beta, alpha} checks which app comes
  // first as well as who is listed.
  static std::vector<std::int64_t> pids(const JsonValue& running) {
    std::vector<std::int64_t> result;
    for (const auto& app : running) result.push_back(app["pid"].get<std::int64_t>());
    return result;
  }

  // Declared first, so it is constructed before every other member and destroyed after them:
  // nothing in the fixture outlives the lock.
  WmDisplayLock lock_;
  // Nothing is put into this folder, so the app names the test expects do not come from an entry
  // in it.
  TempFolder apps{"apps-service-apps"};
  XWindowProbe x_{testWmDisplay()};
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.test-main");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::shared_ptr<AppsService> service;
  std::shared_ptr<RecordingSession> peer = RecordingSession::make();
};

TEST_F(AppsServiceWmTest, ASubscribedPeerFollowsTheRunningAppsAndTheFrontAppsWindows) {
  // The subscription comes before either helper exists, and the test never asks again. All that it
  // later reads about the two apps must therefore have been sent because something changed.
  service->request(peer, MsgType::appsSubscribe, bytesOf("{}"));
  // Two processes, because the running list is keyed by pid: windows of a single helper would
  // count as one app.
  TestWindowsProcess alpha(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess beta(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto alphaPid = static_cast<std::int64_t>(alpha.pid());
  const auto betaPid = static_cast<std::int64_t>(beta.pid());
  // Values are percent-encoded, since spaces separate the settings: %20 stands for a space and %E9
  // for the single byte E9. The returned id names the window in all later checks.
  const std::uint32_t report = alpha.newWindow("class=alpha,Alpha title=Report size=300x200");
  // Latin-1 bytes, as an old client sets them: not UTF-8.
  const std::uint32_t menu = alpha.newWindow("class=alpha,Alpha title=Caf%E9%20menu size=200x150");
  const std::uint32_t other = beta.newWindow("class=beta,Beta title=Other size=250x180");
  // A new window reaches the layer's model some time after the helper made it. Activating one that
  // the model does not hold yet would make the steps below depend on timing.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    const auto model = layer->model();
    return model->client(report) && model->client(menu) && model->client(other);
  }));

  // Each app with its own pid, the front one first.
  ASSERT_TRUE(layer->activate(other));
  // The order and the active flag are awaited together, because lists sent while the helpers were
  // starting may hold one app only or have the other one in front.
  auto running = waitForLast(MsgType::appsRunning, [&](const JsonValue& list) {
    return pids(list) == std::vector<std::int64_t>{betaPid, alphaPid} && list[0]["active"] == true;
  });
  ASSERT_TRUE(running) << "no list with both apps";
  // The name matches the second part of the window's class: "beta,Beta" gives "Beta". The icon key
  // is built from the pid, so a pid of 4312 would give "pid:4312".
  EXPECT_EQ((*running)[0]["name"], "Beta");
  EXPECT_EQ((*running)[1]["name"], "Alpha");
  EXPECT_EQ((*running)[1]["iconKey"], "pid:" + std::to_string(alphaPid));
  auto windows = waitForLast(MsgType::appWindows,
                             [&](const JsonValue& list) { return list["pid"] == betaPid; });
  ASSERT_TRUE(windows);
  // The front app has a single window, so its place `n` is 0.
  EXPECT_EQ((*windows)["windows"],
            JsonValue::parse(R"([{"minimized":false,"n":0,"title":"Other"}])"));

  // Activating the other app brings it first, with its windows, top first; the title that was
  // not UTF-8 arrives with U+FFFD in place of the odd byte.
  ASSERT_TRUE(layer->activate(report));
  running = waitForLast(MsgType::appsRunning, [&](const JsonValue& list) {
    return pids(list) == std::vector<std::int64_t>{alphaPid, betaPid};
  });
  EXPECT_TRUE(running);
  // The pid alone is not enough to wait for: a list for alpha can be sent before both windows are
  // in it, or before Report has been put above the menu window.
  windows = waitForLast(MsgType::appWindows, [&](const JsonValue& list) {
    return list["pid"] == alphaPid && list["windows"].size() == 2 &&
           list["windows"][0]["title"] == "Report";
  });
  ASSERT_TRUE(windows);
  EXPECT_EQ((*windows)["name"], "Alpha");
  const std::string received = (*windows)["windows"][1]["title"];
  // One byte, E9, has become the three bytes EF BF BD. The space after \xbd also ends the hex
  // escape, so the letters that follow are not taken into it.
  EXPECT_EQ(received, "Caf\xef\xbf\xbd menu");

  // Raised by the title as the peer received it.
  ASSERT_TRUE(AppWindows::raise(*layer, static_cast<std::int32_t>(alphaPid), -1, received));
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->activeWindow == menu; }));

  // A minimized window comes back when raised by its place.
  alpha.command("iconify " + std::to_string(report));
  // Two views must agree before going on: the manager's hidden state as the layer reads it, and
  // the probe's view of whether the window is mapped. They can change at different moments.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    const auto* client = layer->model()->client(report);
    return client && client->states.hidden && !x_.viewable(report);
  }));
  const auto listed = AppWindows::list(*layer->model(), static_cast<std::int32_t>(alphaPid));
  // The minimized window is looked up by its flag because its place in the list depends on the
  // stacking, which minimizing may have changed.
  auto minimized = std::find_if(listed.begin(), listed.end(),
                                [](const AppWindowInfo& w) { return w.minimized; });
  ASSERT_NE(minimized, listed.end());
  ASSERT_TRUE(AppWindows::raise(*layer, static_cast<std::int32_t>(alphaPid), minimized->index,
                                std::nullopt));
  // Raising a minimized window has three effects to wait for: the hidden state is cleared, the
  // window is viewable again, and it is the active one.
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    const auto model = layer->model();
    const auto* client = model->client(report);
    return client && !client->states.hidden && x_.viewable(report) && model->activeWindow == report;
  }));
}

TEST_F(AppsServiceWmTest, TheLocatorFindsAHelpersFrontWindowAndItsDisplay) {
  auto connection = connect(testWmDisplay());
  auto queue = SerialQueue::make("tessaranth.follow");
  DisplayController::Defaults defaults;
  // No stored defaults are found and none are written, so the controller neither depends on a
  // saved choice nor leaves one behind.
  defaults.read = [](std::string_view) { return std::optional<JsonValue>(); };
  defaults.write = [](std::string_view, const JsonValue&) {};
  // The controller runs on a fake platform, while the locator below reads the real X connection.
  // The display ids expected at the end are those of the X outputs.
  auto controller = DisplayController::make(SerialQueue::make("tessaranth.displays"),
                                            std::make_shared<FakeDisplayPlatform>(), defaults);
  X11AppWindowLocator locator(
      queue, std::make_shared<ControllerDisplays>(controller, connection, [] { return false; }),
      connection);

  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t window = helper.newWindow("at=40,60 size=320x240");
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));

  std::optional<AppWindowLocator::Frame> front;
  // The probe seeing the window does not mean the locator can find it yet, so this is polled too.
  // Each locator call runs on the queue the locator was built with, and syncValue brings the
  // answer back to the test thread.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    front = queue->syncValue([&] { return locator.frontWindow(helper.pid()); });
    return front.has_value();
  }));
  // The expected frame is read back from the server instead of being taken from "at=40,60",
  // because a window manager may place the client area elsewhere, for instance below a title bar.
  const auto area = x_.clientArea(window);
  ASSERT_TRUE(area);
  EXPECT_EQ(*front, (AppWindowLocator::Frame{double(area->x), double(area->y), double(area->width),
                                             double(area->height)}));

  const auto outputs = X11Displays(connection).outputs();
  // With exactly one output, its id is the only right answer both for the pickable displays and
  // for the display that holds the window.
  ASSERT_EQ(outputs.size(), 1u);
  const auto displays = queue->syncValue([&] { return locator.pickableDisplays(); });
  EXPECT_EQ(displays, std::vector<DisplayId>{outputs[0].id});
  EXPECT_EQ(queue->syncValue([&] { return locator.displayFor(*front, displays); }), outputs[0].id);
}

}  // namespace
}  // namespace tessaranth::test
