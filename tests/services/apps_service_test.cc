#include "services/apps_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/line_pace.h"
#include "support/fake_desktop_layer.h"
#include "support/fake_workspace.h"
#include "support/manual_queue.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "wire/json.h"

namespace tessaranth {
namespace {

using test::FakeDesktopLayer;
using test::FakeWorkspace;
using test::ManualQueue;
using test::RecordingSession;
using Kind = WorkspaceEvent::Kind;

// The "PNG" a fake renderer draws for a file: the file's path, so a test sees which one was drawn.
Bytes drawn(const std::string& path) { return bytesOf("png of " + path); }

class RecordingWindows final : public WindowsPort {
 public:
  void handle(const std::shared_ptr<ServiceLink>& link, MsgType type,
              const JsonValue& request) override {
    handled.push_back({link->id, type, request});
  }
  void remove(const ServiceLink& link) override { removed.push_back(link.id); }
  void setLinked(bool linked) override { linkedCalls.push_back(linked); }

  struct Handled {
    std::string link;
    MsgType type;
    JsonValue request;
  };
  std::vector<Handled> handled;
  std::vector<std::string> removed;
  std::vector<bool> linkedCalls;
};

class RecordingActions final : public AppActionsPort {
 public:
  void act(const std::shared_ptr<ServiceLink>& link, MsgType type, AppRequest request) override {
    acted.push_back({link->id, type, std::move(request)});
  }
  struct Acted {
    std::string link;
    MsgType type;
    AppRequest request;
    bool operator==(const Acted&) const = default;
  };
  std::vector<Acted> acted;
};

WorkspaceApp app(std::int32_t pid, std::string name, std::uint64_t launched, std::string key,
                 std::string bundleId = "", std::string path = "") {
  WorkspaceApp a;
  a.pid = pid;
  a.startTime = launched;
  a.regular = true;
  a.identity.name = std::move(name);
  a.identity.iconKey = std::move(key);
  a.identity.bundleId = std::move(bundleId);
  a.identity.path = std::move(path);
  return a;
}

DesktopClient window(std::uint32_t id, std::int32_t pid, std::string title) {
  DesktopClient c;
  c.window = id;
  c.pid = pid;
  c.title = std::move(title);
  return c;
}

// The log reaches standard error only when verbose, read once per process.
[[maybe_unused]] const bool kVerboseAppsLog = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

JsonValue parsed(const Bytes& payload) { return parseJson(payload).value_or(JsonValue()); }

std::vector<std::int64_t> pidsOf(const Bytes& running) {
  std::vector<std::int64_t> pids;
  for (const auto& entry : parsed(running)) pids.push_back(entry["pid"].get<std::int64_t>());
  return pids;
}

class AppsServiceTest : public ::testing::Test {
 protected:
  void make() {
    AppsService::Dependencies deps;
    deps.main = queue;
    // One queue for both: the work runs in the order it was queued, as on the real serial queue.
    deps.work = queue;
    deps.workspace = workspace;
    deps.icons = icons;
    if (withInstalled) {
      deps.installed = InstalledAppsSender::make(queue, icons, [this] { return installedApps; });
    }
    if (withWindows) {
      deps.makeWindows = [this](AppsService&) {
        ++windowsMade;
        return windows;
      };
    }
    if (withActions) {
      deps.makeActions = [this](AppsService&) -> std::shared_ptr<AppActionsPort> {
        auto made = std::make_shared<RecordingActions>();
        actions = made.get();
        return made;
      };
    }
    service = AppsService::make(std::move(deps));
    run();
  }

  void run() { queue->runUntilIdle(); }
  void advance(Duration d) { queue->advance(d); }

  void send(const std::shared_ptr<RecordingSession>& link, MsgType type,
            const std::string& json = "{}") {
    service->request(link, type, bytesOf(json));
    run();
  }
  void emit(Kind kind, std::int32_t pid) {
    workspace->emit({kind, pid});
    run();
  }

  // The workspace shows `apps` with `front` in front and `windows` as the window manager's
  // clients, given top first.
  void show(std::vector<WorkspaceApp> apps, std::optional<std::int32_t> front,
            std::vector<DesktopClient> windows = {}) {
    WorkspaceSnapshot snapshot;
    snapshot.windowManager = true;
    snapshot.apps = std::move(apps);
    snapshot.front = front;
    auto desktop = std::make_shared<DesktopModel>();
    desktop->windowManager = true;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      desktop->stacking.push_back(it->window);
    }
    desktop->clients = std::move(windows);
    snapshot.desktop = std::move(desktop);
    workspace->setSnapshot(std::move(snapshot));
  }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  // The files whose icons can be drawn.
  std::set<std::string> drawable;
  std::shared_ptr<AppIcons> icons =
      AppIcons::make(queue, [this](const std::string& path) -> std::optional<Bytes> {
        if (!drawable.contains(path)) return std::nullopt;
        return drawn(path);
      });
  bool withInstalled = true;
  std::vector<InstalledAppInfo> installedApps;
  std::shared_ptr<RecordingSession> peer = RecordingSession::make("s1", "10.0.0.2:50000");
  bool withWindows = true;
  bool withActions = true;
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  int windowsMade = 0;
  RecordingActions* actions = nullptr;
  std::shared_ptr<AppsService> service;
};

TEST_F(AppsServiceTest, SubscribingSendsTheListTheMissingIconsAndTheFrontAppsWindows) {
  WorkspaceApp helper = app(13, "helper", 5, "pid:13");
  helper.regular = false;
  show({app(11, "Alpha", 100, "alpha@1", "org.example.Alpha", "/apps/alpha.desktop"),
        app(12, "beta", 200, "pid:12", "", "/usr/bin/beta"), helper},
       11, {window(101, 11, "Doc"), window(102, 12, "Other")});
  drawable = {"/apps/alpha.desktop", "/usr/bin/beta"};
  make();

  send(peer, MsgType::appsSubscribe, R"({"have":["alpha@1"]})");
  const std::vector<RecordingSession::Record> expected = {
      {MsgType::appsRunning,
       bytesOf(R"([{"active":true,"bundleId":"org.example.Alpha","hidden":false,)"
               R"("iconKey":"alpha@1","name":"Alpha","pid":11},)"
               R"({"active":false,"bundleId":"","hidden":false,"iconKey":"pid:12",)"
               R"("name":"beta","pid":12}])")},
      {MsgType::appIcon, AppsMsg::icon("pid:12", drawn("/usr/bin/beta"))},
      {MsgType::appWindows, bytesOf(R"({"bundleId":"org.example.Alpha","name":"Alpha","pid":11,)"
                                    R"("windows":[{"minimized":false,"n":0,"title":"Doc"}]})")},
  };
  EXPECT_EQ(peer->sent(), expected);
  // The icon files of the listed apps: the desktop file, else the executable.
  EXPECT_EQ(icons->pathOf("alpha@1"), "/apps/alpha.desktop");
  EXPECT_EQ(icons->pathOf("pid:12"), "/usr/bin/beta");

  // Later passes push no icon twice, and the front app's windows follow it.
  peer->clearSent();
  show({app(11, "Alpha", 100, "alpha@1"), app(12, "beta", 200, "pid:12")}, 12,
       {window(102, 12, "Other"), window(101, 11, "Doc")});
  emit(Kind::activated, 12);
  advance(std::chrono::milliseconds(150));
  ASSERT_EQ(peer->sent().size(), 2u);
  EXPECT_EQ(pidsOf(peer->sent()[0].payload), (std::vector<std::int64_t>{12, 11}));
  EXPECT_EQ(peer->sent()[1].type, MsgType::appWindows);
  EXPECT_EQ(parsed(peer->sent()[1].payload).at("pid"), 12);

  // A second subscription from the same peer sends every list again, but no icon it holds.
  peer->clearSent();
  send(peer, MsgType::appsSubscribe, R"({"have":["alpha@1","pid:12"]})");
  ASSERT_EQ(peer->sent().size(), 2u);
  EXPECT_EQ(peer->sent()[0].type, MsgType::appsRunning);
  EXPECT_EQ(peer->sent()[1].type, MsgType::appWindows);
}

// A peer that subscribes and leaves as fast as it can fills no log: each kind of line is paced,
// and the last of a kind says how many more there were.
TEST_F(AppsServiceTest, AFloodOfSubscriptionsIsPacedInTheLog) {
  constexpr int kRounds = 1000;
  show({app(11, "Alpha", 100, "alpha@1")}, 11);
  make();
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < kRounds; ++round) {
    send(peer, MsgType::appsSubscribe);
    send(peer, MsgType::appsUnsubscribe);
  }
  send(peer, MsgType::appsSubscribe);
  advance(LinePace::kQuiet + std::chrono::seconds(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::size_t shown = LinePace::kBurst + 1;
  EXPECT_EQ(occurrences(log, "apps: 10.0.0.2:50000 subscribed"), shown) << log.substr(0, 4000);
  EXPECT_EQ(occurrences(log, "icons) (" + std::to_string(kRounds + 1 - shown) + " more)\n"), 1u)
      << log.substr(0, 4000);
  EXPECT_EQ(occurrences(log, "apps: 10.0.0.2:50000 unsubscribed"), shown) << log.substr(0, 4000);
  EXPECT_LT(occurrences(log, "] apps: "), 40u) << log.substr(0, 4000);
}

TEST_F(AppsServiceTest, ABurstOfChangesGivesOnePassAndALaunchASecondOneLater) {
  show({app(11, "Alpha", 100, "a")}, 11);
  make();
  send(peer, MsgType::appsSubscribe);
  peer->clearSent();
  auto running = [&] { return peer->sentOf(MsgType::appsRunning).size(); };

  // Five changes within 0.1 s: one pass, 0.15 s after the last.
  show({app(11, "Alpha", 100, "a"), app(12, "Beta", 200, "b")}, 11);
  for (int i = 0; i < 5; ++i) {
    if (i > 0) advance(std::chrono::milliseconds(25));
    emit(Kind::activated, 11);
  }
  advance(std::chrono::milliseconds(149));
  EXPECT_EQ(running(), 0u);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(running(), 1u);
  advance(std::chrono::seconds(5));
  EXPECT_EQ(running(), 1u);

  // A launch: one pass at 0.15 s, and another at 1.65 s for what changed since.
  show({app(11, "Alpha", 100, "a"), app(12, "Beta", 200, "b"), app(13, "Gamma", 300, "c")}, 11);
  emit(Kind::launched, 13);
  advance(std::chrono::milliseconds(150));
  EXPECT_EQ(running(), 2u);
  show({app(11, "Alpha", 100, "a"), app(12, "Beta", 200, "b"), app(13, "Gamma 2", 300, "c")}, 11);
  advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(running(), 2u);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(running(), 3u);
}

TEST_F(AppsServiceTest, APeerThatSubscribedBeforeTheDesktopWasReadGetsTheListOnceItIs) {
  auto layer = std::make_shared<FakeDesktopLayer>();
  workspace->setDesktop(layer);
  make();
  send(peer, MsgType::appsSubscribe);
  ASSERT_EQ(peer->sentOf(MsgType::appsRunning).size(), 1u);
  EXPECT_EQ(pidsOf(peer->sentOf(MsgType::appsRunning)[0]), std::vector<std::int64_t>{});

  // The first read of the desktop says no app launched: it only says the list is new. The
  // activation order is seeded again, from the stacking now read: 13's window is on top.
  DesktopModel model;
  model.windowManager = true;
  model.clients = {window(2, 13, "top"), window(4, 11, "low")};
  model.stacking = {4, 2};
  layer->setModel(model);
  layer->setPlace(2, WindowPlace{{}, true});
  layer->setPlace(4, WindowPlace{{}, true});
  show({app(11, "A", 300, "a"), app(12, "B", 200, "b"), app(13, "C", 100, "c")}, std::nullopt,
       {window(2, 13, "top"), window(4, 11, "low")});
  emit(Kind::reloaded, 0);
  advance(std::chrono::milliseconds(150));
  ASSERT_EQ(peer->sentOf(MsgType::appsRunning).size(), 2u);
  EXPECT_EQ(pidsOf(peer->sentOf(MsgType::appsRunning)[1]), (std::vector<std::int64_t>{13, 11, 12}));
}

TEST_F(AppsServiceTest, TheFrontAppsWindowsAreRebuiltWhenAskedOrWhenTheFrontChanges) {
  auto apps = [] { return std::vector{app(11, "Alpha", 100, "a"), app(12, "Beta", 200, "b")}; };
  show(apps(), 11, {window(101, 11, "One")});
  make();
  send(peer, MsgType::appsSubscribe);
  peer->clearSent();
  auto titles = [&] {
    std::vector<std::string> result;
    for (const auto& payload : peer->sentOf(MsgType::appWindows)) {
      const auto list = parsed(payload).at("windows");
      result.push_back(list.empty() ? "pid " + std::to_string(parsed(payload).at("pid").get<int>())
                                    : list[0]["title"].get<std::string>());
    }
    return result;
  };

  // The same front app: a plain pass leaves its list alone.
  show(apps(), 11, {window(101, 11, "Two")});
  service->scheduleRefresh(seconds(0.15), false);
  advance(std::chrono::milliseconds(150));
  EXPECT_TRUE(titles().empty());

  // A pass asked with windows and then re-armed by a plain one still rebuilds.
  service->scheduleRefresh(seconds(0.4), true);
  service->scheduleRefresh(seconds(0.15), false);
  advance(std::chrono::milliseconds(150));
  EXPECT_EQ(titles(), std::vector<std::string>{"Two"});
  advance(std::chrono::seconds(1));
  // A rebuild that gives the same list sends nothing.
  service->refresh(true);
  run();
  EXPECT_EQ(titles(), std::vector<std::string>{"Two"});

  // Another app in front, then the first again: its unchanged list is sent again, since another
  // app's list went in between; with none in front the peer learns that once.
  show(apps(), 12, {window(102, 12, "Beta's")});
  service->refresh(false);
  run();
  show(apps(), 11, {window(101, 11, "Two")});
  service->refresh(false);
  run();
  show(apps(), std::nullopt, {window(101, 11, "Two")});
  service->refresh(false);
  run();
  service->refresh(false);
  run();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Two", "Beta's", "Two", "pid 0"}));
}

TEST_F(AppsServiceTest, WithoutSubscribersNothingIsSentButTheOrderAndKeysFollowTheChanges) {
  show({app(11, "A", 100, "a@1"), app(12, "B", 200, "b@1"), app(13, "C", 300, "c@1")},
       std::nullopt);
  make();
  emit(Kind::activated, 11);
  emit(Kind::activated, 13);
  advance(std::chrono::seconds(3));
  EXPECT_TRUE(peer->sent().empty());

  send(peer, MsgType::appsSubscribe);
  ASSERT_EQ(peer->sentOf(MsgType::appsRunning).size(), 1u);
  EXPECT_EQ(pidsOf(peer->sentOf(MsgType::appsRunning)[0]), (std::vector<std::int64_t>{13, 11, 12}));

  // An app updated while it runs keeps its key; a new process with a terminated one's pid gets
  // its own, and the terminated app leaves the activation order.
  peer->clearSent();
  show({app(11, "A", 100, "a@2"), app(12, "B", 200, "b@1"), app(13, "C", 300, "c@1")},
       std::nullopt);
  emit(Kind::launched, 12);
  advance(std::chrono::milliseconds(150));
  EXPECT_TRUE(peer->sentOf(MsgType::appsRunning).empty());
  emit(Kind::terminated, 13);
  show({app(11, "A", 100, "a@2"), app(12, "B", 200, "b@1"), app(13, "C2", 50, "c@2")},
       std::nullopt);
  advance(std::chrono::milliseconds(150));
  const auto lists = peer->sentOf(MsgType::appsRunning);
  ASSERT_EQ(lists.size(), 1u);
  const auto listed = parsed(lists[0]);
  EXPECT_EQ(pidsOf(lists[0]), (std::vector<std::int64_t>{11, 12, 13}));
  EXPECT_EQ(listed[0]["iconKey"], "a@1");
  EXPECT_EQ(listed[2]["iconKey"], "c@2");
}

TEST_F(AppsServiceTest, IconsAskedForAreSentAndNeverPushedAgain) {
  show({app(11, "A", 100, "a", "", "/a"), app(12, "B", 200, "b", "", "/b")}, std::nullopt);
  drawable = {"/a", "/b", "/c", "/x"};
  make();
  // Keys that only a window list named so far.
  service->noteIcon("x", "/x");
  service->noteIcon("c", "/c");
  auto other = RecordingSession::make("s2");
  // No subscription is needed to ask; a key named twice is answered twice, one without a known
  // file not at all.
  send(other, MsgType::appIconsGet, R"({"keys":["x","missing",3,"x"]})");
  EXPECT_EQ(other->sent(), (std::vector<RecordingSession::Record>{
                               {MsgType::appIcon, AppsMsg::icon("x", drawn("/x"))},
                               {MsgType::appIcon, AppsMsg::icon("x", drawn("/x"))}}));

  send(peer, MsgType::appsSubscribe, R"({"have":["a","b"]})");
  send(peer, MsgType::appIconsGet, R"({"keys":["c"]})");
  EXPECT_EQ(peer->sentOf(MsgType::appIcon), std::vector<Bytes>{AppsMsg::icon("c", drawn("/c"))});
  peer->clearSent();
  show({app(11, "A", 100, "a", "", "/a"), app(12, "B", 200, "b", "", "/b"),
        app(13, "C", 300, "c", "", "/c")},
       13);
  emit(Kind::launched, 13);
  advance(std::chrono::milliseconds(150));
  EXPECT_EQ(peer->sentOf(MsgType::appsRunning).size(), 1u);
  EXPECT_TRUE(peer->sentOf(MsgType::appIcon).empty());
}

TEST_F(AppsServiceTest, TheKnownKeysAreTheLatestHaveAndWhatWasSentSinceUpToTheirLimit) {
  show({app(11, "A", 100, "a", "", "/a"), app(12, "B", 200, "b", "", "/b")}, std::nullopt);
  drawable = {"/a", "/b"};
  make();
  auto pushed = [&] {
    std::vector<std::string> keys;
    for (const auto& payload : peer->sentOf(MsgType::appIcon)) {
      keys.push_back(AppsMsg::parseIcon(payload).key);
    }
    peer->clearSent();
    return keys;
  };
  send(peer, MsgType::appsSubscribe, R"({"have":["a"]})");
  EXPECT_EQ(pushed(), std::vector<std::string>{"b"});
  // The peer dropped "a" meanwhile: what it says now counts, not what it said before.
  send(peer, MsgType::appsSubscribe, R"({"have":["b"]})");
  EXPECT_EQ(pushed(), std::vector<std::string>{"a"});
  send(peer, MsgType::appsSubscribe, R"({"have":["a","b"]})");
  EXPECT_EQ(pushed(), std::vector<std::string>{});

  // A peer that keeps announcing and asking for fresh keys never grows its set past the limit.
  std::size_t fresh = 0;
  auto keysJson = [&](std::size_t count) {
    std::string json;
    for (std::size_t i = 0; i < count; ++i) {
      json += (i ? ",\"" : "\"") + std::string("fresh") + std::to_string(fresh++) + "\"";
    }
    return "[" + json + "]";
  };
  for (int i = 0; i < 1000; ++i)
    send(peer, MsgType::appsSubscribe, R"({"have":)" + keysJson(50) + "}");
  const std::string lastHave = "fresh" + std::to_string(fresh - 1);
  ASSERT_NE(service->subscriber(peer->id), nullptr);
  EXPECT_EQ(service->subscriber(peer->id)->known.size(), 52u);  // that "have" and "a" and "b"
  for (int i = 0; i < 100; ++i)
    send(peer, MsgType::appIconsGet, R"({"keys":)" + keysJson(96) + "}");
  const auto& known = service->subscriber(peer->id)->known;
  EXPECT_EQ(known.size(), KnownIconKeys::kLimit);
  EXPECT_TRUE(known.contains("fresh" + std::to_string(fresh - 1)));
  EXPECT_FALSE(known.contains(lastHave));
}

TEST_F(AppsServiceTest, InstalledAppsAreAnsweredAndTheirIconsServedByKeyAfterwards) {
  installedApps = {{"org.example.Gamma", "Gamma", "/apps/gamma.desktop", "gamma@5"}};
  drawable = {"/apps/gamma.desktop"};
  make();
  // Asked before any list named the key: no file is known for it yet.
  send(peer, MsgType::appIconsGet, R"({"keys":["gamma@5"]})");
  EXPECT_TRUE(peer->sent().empty());

  // No subscription is needed for either request.
  send(peer, MsgType::appsInstalledGet, "not json");
  send(peer, MsgType::appIconsGet, R"({"keys":["gamma@5"]})");
  EXPECT_EQ(peer->sent(),
            (std::vector<RecordingSession::Record>{
                {MsgType::appsInstalled, AppsMsg::installed(installedApps)},
                {MsgType::appIcon, AppsMsg::icon("gamma@5", drawn("/apps/gamma.desktop"))}}));
}

TEST_F(AppsServiceTest, WindowMessagesGoToTheWindowsServiceMadeByTheFirstOfThem) {
  make();
  service->setLinked(true);
  service->remove(*peer);
  send(peer, MsgType::appsSubscribe);
  EXPECT_EQ(windowsMade, 0);

  send(peer, MsgType::windowsSubscribe, "[1,2]");
  send(peer, MsgType::windowGo, R"({"id":5})");
  EXPECT_EQ(windowsMade, 1);
  ASSERT_EQ(windows->handled.size(), 2u);
  EXPECT_EQ(windows->handled[0].type, MsgType::windowsSubscribe);
  EXPECT_EQ(windows->handled[0].request, JsonValue::object());
  EXPECT_EQ(windows->handled[1].type, MsgType::windowGo);
  EXPECT_EQ(windows->handled[1].request, (JsonValue{{"id", 5}}));

  service->setLinked(false);
  service->remove(*peer);
  EXPECT_EQ(windows->linkedCalls, std::vector<bool>{false});
  EXPECT_EQ(windows->removed, std::vector<std::string>{"s1"});
}

TEST_F(AppsServiceTest, WithoutAWindowsServiceOrActionsTheirMessagesAreDropped) {
  withWindows = false;
  withActions = false;
  withInstalled = false;
  make();
  for (MsgType type : {MsgType::windowsSubscribe, MsgType::windowPeek, MsgType::appActivate,
                       MsgType::appWindowRaise, MsgType::appsInstalledGet}) {
    send(peer, type, R"({"pid":11})");
  }
  service->setLinked(true);
  EXPECT_TRUE(peer->sent().empty());
}

TEST_F(AppsServiceTest, AppActionsGetTheirParsedRequest) {
  make();
  send(peer, MsgType::appWindowRaise, R"({"pid":12,"n":0,"title":"","bundleId":""})");
  send(peer, MsgType::appQuit, "not json");
  AppRequest raise;
  raise.pid = 12;
  raise.window = 0;
  raise.title = "";
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->acted,
            (std::vector<RecordingActions::Acted>{{"s1", MsgType::appWindowRaise, raise},
                                                  {"s1", MsgType::appQuit, AppRequest{}}}));
}

TEST_F(AppsServiceTest, AnUnavailableDesktopGivesEmptyLists) {
  workspace->setUnavailable(XUnavailable{XUnavailable::Reason::wayland, ""});
  make();
  send(peer, MsgType::appsSubscribe);
  EXPECT_EQ(
      peer->sent(),
      (std::vector<RecordingSession::Record>{
          {MsgType::appsRunning, bytesOf("[]")},
          {MsgType::appWindows, bytesOf(R"({"bundleId":"","name":"","pid":0,"windows":[]})")}}));
}

TEST_F(AppsServiceTest, TheActivationOrderStartsAsTheStackingOfViewableWindows) {
  auto layer = std::make_shared<FakeDesktopLayer>();
  DesktopModel model;
  model.windowManager = true;
  DesktopClient dock = window(1, 5, "panel");
  dock.type = WindowType::dock;
  DesktopClient anonymous = window(6, 0, "");
  anonymous.pid.reset();
  // Top first.
  std::vector<DesktopClient> clients = {dock,
                                        window(2, 13, "top"),
                                        anonymous,
                                        window(3, 12, "unmapped"),
                                        window(4, 11, "low"),
                                        window(5, 13, "lowest")};
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) model.stacking.push_back(it->window);
  model.clients = clients;
  layer->setModel(model);
  for (std::uint32_t id : {1u, 2u, 4u, 5u, 6u}) layer->setPlace(id, WindowPlace{{}, true});
  layer->setPlace(3, WindowPlace{{}, false});
  EXPECT_EQ(AppsService::windowOrder(*layer), (std::vector<std::int32_t>{13, 11}));

  // Seeded with that order, an app with a window in view outranks a newer launch.
  workspace->setDesktop(layer);
  show({app(11, "A", 300, "a"), app(12, "B", 200, "b"), app(13, "C", 100, "c")}, std::nullopt);
  make();
  send(peer, MsgType::appsSubscribe);
  EXPECT_EQ(pidsOf(peer->sentOf(MsgType::appsRunning).at(0)),
            (std::vector<std::int64_t>{13, 11, 12}));
}

// The test command pipe: a "seen" line with spaces around the name activates that app in this
// process; the same name in other letter case does not.
TEST_F(AppsServiceTest, TestCommandsActivateAnAppOfThatExactName) {
  test::TempFolder folder("apps-commands");
  const std::string path = (folder.path() / "cmds").string();
  ::setenv("TESSARANTH_APPS_CMDS", path.c_str(), 1);
  show({app(11, "Alpha", 100, "alpha@1"), app(12, "beta", 200, "pid:12")}, 11);
  make();
  ::unsetenv("TESSARANTH_APPS_CMDS");
  send(peer, MsgType::appsSubscribe);
  peer->clearSent();

  ::testing::internal::CaptureStderr();
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string lines = "seen BETA\nseen   beta \t\n";
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // The pipe is watched on a thread of its own, which queues the read here; the read handler has
  // run once the pipe holds nothing.
  int waiting = 1;
  for (int i = 0; i < 500 && waiting > 0; ++i) {
    run();
    ASSERT_EQ(::ioctl(fd, FIONREAD, &waiting), 0);
    if (waiting > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(waiting, 0);
  EXPECT_NE(log.find("apps: (test) synthetic activation of beta, this process only\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("activation of BETA"), std::string::npos) << log;
}

}  // namespace
}  // namespace tessaranth
