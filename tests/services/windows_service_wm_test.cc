// The windows service over the real desktop layer, against openbox with its four desktops and
// windows that a helper process owns: what a subscribed peer is told of windows in view, on
// another desktop, minimized and docked, and that a build with nothing changed sends nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x11_displays.h"
#include "platform/x_desktop_layer.h"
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

std::shared_ptr<XConnection> connect(const std::string& display) {
  auto opened = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    // A throw is used because the fatal gtest assertions only work in functions returning void. In
    // SetUp it fails the test with the display's own message.
    throw std::runtime_error(failure->message());
  }
  return std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
}

// The result points into `list`, so the list has to outlive it. It is null when no window has the
// id.
const JsonValue* windowWithId(const JsonValue& list, std::uint32_t id) {
  for (const auto& window : list["windows"]) {
    if (window["id"] == id) return &window;
  }
  return nullptr;
}

// The service is used on the `main` queue, while the test's own thread only posts to it and polls
// what the recording peers got.
class WindowsServiceWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = wmDesktopLayer();
    workspace = wmWorkspace(layer, apps.path());
    // The window manager has to be seen before the service is made, and the first desktop has to
    // be shown, since the expected lists take space 1 as current.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));
    ASSERT_TRUE(showFirstDesktop(*layer));
    auto connection = connect(testWmDisplay());
    outputs = X11Displays(connection).outputs();
    WindowsService::Dependencies deps;
    deps.main = main;
    deps.queue = SerialQueue::make("tessaranth.windows");
    deps.workspace = workspace;
    // The outputs are read anew on each call, unlike the `outputs` member, which is read once for
    // comparison.
    deps.outputs = [displays = X11Displays(connection)] { return displays.outputs(); };
    service = WindowsService::make(std::move(deps));
  }

  void TearDown() override {
    // Releasing on the main queue and waiting for it lets subscriptions posted earlier run first,
    // while the fixture they point to still exists.
    main->sync([this] { service.reset(); });
  }

  // The last list the peer got, once `done` holds for it.
  std::optional<JsonValue> waitForList(const RecordingSession& peer,
                                       const std::function<bool(const JsonValue&)>& done) {
    // Only the newest list counts at each poll; one that doesn't parse or satisfy `done` just
    // means waiting on. After a timeout the result is empty, even if other lists had come.
    std::optional<JsonValue> last;
    const bool held = XWindowProbe::waitFor([&] {
      const auto sent = peer.sentOf(MsgType::windowsList);
      if (sent.empty()) return false;
      last = parseJson(sent.back());
      return last && done(*last);
    });
    return held ? last : std::nullopt;
  }

  void subscribe(const std::shared_ptr<RecordingSession>& peer) {
    // This returns before the service has handled the request, so callers have to wait for the
    // list. The captured pointer keeps the peer alive until then.
    main->async(
        [this, peer] { service->handle(peer, MsgType::windowsSubscribe, JsonValue::object()); });
  }

  // Members are destroyed in reverse order, so the lock is taken before anything else touches the
  // shared display and given up last.
  WmDisplayLock lock_;
  TempFolder apps{"windows-service-apps"};
  XWindowProbe x_{testWmDisplay()};
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.test-main");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::vector<XDisplayOutput> outputs;
  std::shared_ptr<WindowsService> service;
};

TEST_F(WindowsServiceWmTest, ListsWindowsInViewElsewhereAndMinimizedButNoDock) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t here = helper.newWindow("title=Here size=320x240 at=40,60");
  const std::uint32_t there = helper.newWindow("title=There size=300x200 desktop=1");
  const std::uint32_t folded = helper.newWindow("title=Folded size=300x200");
  const std::uint32_t dock = helper.newWindow("title=Dock type=dock size=400x60");
  helper.command("iconify " + std::to_string(folded));
  // The dock must be known to the layer too. Otherwise its absence from the list could mean that
  // it was merely late, not that it was left out.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    const auto model = layer->model();
    const auto* client = model->client(folded);
    return client && client->states.hidden && !x_.viewable(folded) && model->client(dock);
  }));

  auto peer = RecordingSession::make();
  subscribe(peer);
  const auto list = waitForList(*peer, [&](const JsonValue& list) {
    const JsonValue* minimized = windowWithId(list, folded);
    // Earlier lists may lack a window or still show the folded one as open, so the test waits for
    // this state and not for the first list.
    return list["windows"].size() == 3 && minimized && (*minimized)["minimized"] == true;
  });
  ASSERT_TRUE(list) << "no list with the three windows";
  const auto pid = static_cast<std::int64_t>(helper.pid());

  // In view first, then the other desktop, then the minimized window; the dock is left out.
  std::vector<std::uint32_t> ids;
  for (const auto& window : (*list)["windows"]) {
    ids.push_back(window["id"].get<std::uint32_t>());
    EXPECT_EQ(window["pid"], pid);
    EXPECT_EQ(window["iconKey"], "pid:" + std::to_string(pid));
    // This holds for the minimized window too: the list's "hidden" is not the layer's hidden
    // state, which was awaited above and shows up as "minimized".
    EXPECT_EQ(window["hidden"], false);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{here, there, folded}));

  std::set<std::uint32_t> outputIds;
  for (const auto& output : outputs) outputIds.insert(output.id);
  std::set<std::uint32_t> displayIds;
  for (const auto& display : (*list)["displays"]) {
    displayIds.insert(display["id"].get<std::uint32_t>());
    EXPECT_EQ(display["spaces"].size(), 4u);
    EXPECT_EQ(display["spaces"][0], JsonValue::parse(R"({"current":true,"id":1,"n":1})"));
  }
  // Sets are compared, so the order in which displays are listed doesn't matter.
  EXPECT_EQ(displayIds, outputIds);

  const JsonValue& inView = *windowWithId(*list, here);
  // The position is asked of the X server, because the window manager may place the client area
  // elsewhere than the requested 40,60. The size is checked against the request itself.
  const auto area = x_.clientArea(here);
  ASSERT_TRUE(area);
  EXPECT_EQ(inView["onScreen"], true);
  EXPECT_EQ(inView["minimized"], false);
  EXPECT_EQ(inView["space"], 1);
  EXPECT_TRUE(outputIds.count(inView["display"].get<std::uint32_t>()));
  EXPECT_EQ(inView["title"], "Here");
  EXPECT_EQ(inView["x"], area->x);
  EXPECT_EQ(inView["y"], area->y);
  EXPECT_EQ(inView["w"], 320);
  EXPECT_EQ(inView["h"], 240);

  const JsonValue& elsewhere = *windowWithId(*list, there);
  EXPECT_EQ(elsewhere["onScreen"], false);
  EXPECT_EQ(elsewhere["minimized"], false);
  // Desktops count from 0 in the helper's command and spaces from 1 in the list, so desktop=1 is
  // space 2.
  EXPECT_EQ(elsewhere["space"], 2);
  EXPECT_TRUE(outputIds.count(elsewhere["display"].get<std::uint32_t>()));

  const JsonValue& minimized = *windowWithId(*list, folded);
  EXPECT_EQ(minimized["onScreen"], false);
  // A minimized window keeps its desktop, though it isn't on screen there.
  EXPECT_EQ(minimized["space"], 1);
  EXPECT_EQ(minimized["focused"], false);

  // A second subscriber makes another build: it gets the list, and the first peer never gets the
  // same bytes twice in a row, whatever else changed meanwhile.
  auto second = RecordingSession::make("session-2", "127.0.0.1:50001");
  subscribe(second);
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    const auto mine = peer->sentOf(MsgType::windowsList);
    const auto theirs = second->sentOf(MsgType::windowsList);
    // `mine` can't be empty here, since a list for this peer was awaited above. Equal last lists
    // mean that both peers have caught up with the same build.
    return !theirs.empty() && mine.back() == theirs.back();
  }));
  const auto sent = peer->sentOf(MsgType::windowsList);
  // Only neighbours are compared: a list may come back after a different one in between.
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_NE(sent[i], sent[i - 1]) << i;
}

}  // namespace
}  // namespace tessaranth::test
