// Going to and closing windows through the windows service over the real desktop layer, against
// openbox with its four desktops and windows that a helper process owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"
#include "services/apps_msg.h"
#include "services/windows_service.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Requests run on the `main` queue as a service would get them, while the test thread waits for
// the recorded answer or polls the desktop until it shows the result.
class WindowActionsWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = wmDesktopLayer();
    workspace = wmWorkspace(layer, apps.path());
    // Without a window manager in the snapshot there is nothing to switch desktops or report
    // windows, so setup stops here.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));
    // The window manager outlives a single test, and a test may have left the second desktop
    // current.
    showFirstDesktop();
    WindowsService::Dependencies deps;
    deps.main = main;
    deps.queue = SerialQueue::make("tessaranth.windows");
    deps.workspace = workspace;
    deps.outputs = [] { return std::vector<XDisplayOutput>{}; };
    // The first two places both get `main`, so this work shares one queue with the requests.
    deps.actions = AppActions::make({main,
                                     main,
                                     workspace,
                                     nullptr,
                                     AppEntryLookup(ApplicationFolders({}), {}),
                                     {},
                                     {},
                                     {},
                                     {}});
    deps.inputDisabled = [] { return false; };
    service = WindowsService::make(std::move(deps));
  }

  // The service is released on the queue that handles its requests, and sync() waits for that
  // before the desktop is switched back.
  void TearDown() override {
    main->sync([this] { service.reset(); });
    showFirstDesktop();
  }

  // A failed ASSERT returns from this helper alone; the caller goes on, though the test is marked
  // as failed.
  void showFirstDesktop() { ASSERT_TRUE(test::showFirstDesktop(*layer)); }

  // Waits until the workspace lists `window` as a window of `pid`.
  void waitForApp(pid_t pid, std::uint32_t window) {
    // Each poll takes a new snapshot and keeps it in a local, because `app` points into it.
    ASSERT_TRUE(XWindowProbe::waitFor([&] {
      const auto snapshot = workspace->snapshot();
      const auto* app = snapshot->app(static_cast<std::int32_t>(pid));
      return app &&
             std::find(app->windows.begin(), app->windows.end(), window) != app->windows.end();
    }));
  }

  // The one answer to a request for `window` of `pid`.
  std::optional<JsonValue> ask(MsgType type, pid_t pid, std::uint32_t window) {
    // A new session for each request, so an earlier answer can't be counted as this one.
    auto peer = RecordingSession::make();
    const std::string json =
        "{\"id\":" + std::to_string(window) + ",\"pid\":" + std::to_string(pid) + "}";
    // `peer`, `type` and `json` are captured by value, since async() may return before the handler
    // runs.
    main->async(
        [this, peer, type, json] { service->handle(peer, type, jsonObject(bytesOf(json))); });
    // No message within 10 s gives nullopt. So does a first message of another type, or more than
    // one result by then, which the size check below catches.
    if (!peer->waitForSent(1, std::chrono::seconds(10))) return std::nullopt;
    const auto sent = peer->sentOf(MsgType::appResult);
    if (sent.size() != 1) return std::nullopt;
    return parseJson(sent[0]);
  }

  // Declared first, so the lock is taken before the other members are built and released after
  // they are gone.
  WmDisplayLock lock_;
  TempFolder apps{"window-actions-apps"};
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.test-main");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::shared_ptr<WindowsService> service;
};

TEST_F(WindowActionsWmTest, GoingToAWindowOnTheSecondDesktopSwitchesAndFocusesIt) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  helper.newWindow("title=Here");
  // Desktops count from 0, so this is the second one. Two windows share the pid, and the id in the
  // request has to pick the right one.
  const std::uint32_t there = helper.newWindow("title=There desktop=1");
  waitForApp(helper.pid(), there);

  const auto reply = ask(MsgType::windowGo, helper.pid(), there);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true) << stringOf(AppsMsg::json(*reply));
  EXPECT_EQ((*reply)["op"], "go");
  // The desktop is read without waiting, so the switch must be done by the time the answer
  // arrives. Focus may follow later and is polled.
  EXPECT_EQ(layer->model()->currentDesktop, 1u);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->activeWindow == there; }));
}

TEST_F(WindowActionsWmTest, ClosesOnlyAWindowThatTakesTheDeleteRequest) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t polite = helper.newWindow("title=Polite protocols=delete");
  // An empty protocol list: this window doesn't offer to be closed by a message.
  const std::uint32_t stubborn = helper.newWindow("title=Stubborn protocols=");
  waitForApp(helper.pid(), polite);
  waitForApp(helper.pid(), stubborn);

  auto reply = ask(MsgType::windowClose, helper.pid(), polite);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  // The helper's own line proves that the request reached the window; "ok" alone would show just
  // what the service believes.
  EXPECT_TRUE(helper.waitForLine("delete " + std::to_string(polite)));

  reply = ask(MsgType::windowClose, helper.pid(), stubborn);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["message"], "That window can't be closed from here.");
  // It stays open: the helper still owns a managed window with that id.
  helper.command("set " + std::to_string(stubborn) + " title=Still");
  // The new title has to travel from the helper through the window manager's client into the
  // model, which a closed window couldn't do.
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    const auto model = layer->model();
    const auto* client = model->client(stubborn);
    return client && client->title == "Still";
  }));
}

}  // namespace
}  // namespace tessaranth::test
