// The windows service in virtual time, for its tests: the main, windows and frames queues on one
// manual clock, a fake desktop layer and workspace, recording peers, and (when a fixture asks for
// them) a fake window capture and fake window streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/windows_service.h"
#include "support/fake_desktop_layer.h"
#include "support/fake_window_capture.h"
#include "support/fake_window_stream.h"
#include "support/fake_workspace.h"
#include "support/manual_queue.h"
#include "support/recording_session.h"
#include "wire/json.h"

namespace tessaranth {

// The service's state, for the tests; used on the windows queue (the test's thread).
struct WindowsServicePeer {
  static std::map<std::uint32_t, WindowsService::Thumb>& thumbs(WindowsService& s) {
    return s.thumbs_;
  }
  static std::map<std::uint32_t, WindowsService::Thumb>& peeks(WindowsService& s) {
    return s.peeks_;
  }
  static std::map<std::uint32_t, MonoTime>& due(WindowsService& s) { return s.due_; }
  static std::map<std::uint32_t, int>& failures(WindowsService& s) { return s.failures_; }
  static std::map<std::uint32_t, std::string>& shapes(WindowsService& s) { return s.shapes_; }
  static std::set<std::uint32_t>& noStream(WindowsService& s) { return s.noStream_; }
  static const std::vector<WindowInfo>& windows(WindowsService& s) { return s.windows_; }
  static const std::set<std::uint32_t>& handles(WindowsService& s) { return s.handles_; }
  static std::map<std::string, WindowsService::Subscriber>& subscribers(WindowsService& s) {
    return s.subscribers_;
  }
  static const std::map<std::uint32_t, std::shared_ptr<WindowStream>>& streams(WindowsService& s) {
    return s.streams_;
  }
  static const std::map<std::uint32_t, std::shared_ptr<WindowStream>>& peekStreams(
      WindowsService& s) {
    return s.peekStreams_;
  }
  static const WindowsService::Stats& stats(WindowsService& s) { return s.stats_; }
  static bool ticking(WindowsService& s) { return s.timer_.isActive(); }
  static bool warming(WindowsService& s) { return s.warming_; }
  static const std::optional<MonoTime>& refreshAt(WindowsService& s) { return s.refreshAt_; }
};

namespace test {

inline constexpr std::int32_t kEditorPid = 10;
inline constexpr std::int32_t kBrowserPid = 20;
inline constexpr std::uint32_t kEditor = 0x100;   // in view on the first desktop
inline constexpr std::uint32_t kBrowser = 0x200;  // on the second desktop
inline constexpr std::uint32_t kOutput = 0x42;

[[maybe_unused]] inline const bool kVerboseWindowsLog = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline DesktopClient client(std::uint32_t window, std::int32_t pid, std::uint32_t desktop,
                            std::string title) {
  DesktopClient c;
  c.window = window;
  c.pid = pid;
  c.desktop = desktop;
  c.title = std::move(title);
  return c;
}

// Two desktops; the editor's window in view and focused, the browser's on the second desktop.
inline DesktopModel desktopModel() {
  DesktopModel model;
  model.windowManager = true;
  for (auto atom : {EwmhAtom::netNumberOfDesktops, EwmhAtom::netCurrentDesktop,
                    EwmhAtom::netWmDesktop, EwmhAtom::netActiveWindow}) {
    model.supported.set(static_cast<std::size_t>(atom));
  }
  model.desktopCount = 2;
  model.currentDesktop = 0;
  model.clients = {client(kEditor, kEditorPid, 0, "Notes"),
                   client(kBrowser, kBrowserPid, 1, "News")};
  model.stacking = {kBrowser, kEditor};
  model.activeWindow = kEditor;
  return model;
}

inline WorkspaceApp app(std::int32_t pid, std::string name, std::string path) {
  WorkspaceApp a;
  a.pid = pid;
  a.startTime = 5000 + static_cast<std::uint64_t>(pid);
  a.regular = true;
  a.identity.name = std::move(name);
  a.identity.bundleId = "org.example." + a.identity.name;
  a.identity.path = std::move(path);
  if (!a.identity.path.empty()) a.identity.iconKey = a.identity.bundleId + "@7";
  return a;
}

// One window of the editor's for a scene.
struct SceneWindow {
  std::uint32_t id = 0;
  std::uint32_t rgb = 0x808080;
  int width = 800;
  int height = 600;
  enum class Where { inView, elsewhere, minimized } where = Where::inView;
};

class WindowsServiceRig : public ::testing::Test {
 protected:
  void SetUp() override {
    layer->setModel(desktopModel());
    layer->setPlace(kEditor, WindowPlace{{100, 100, 640, 480}, true});
    layer->setPlace(kBrowser, WindowPlace{{0, 0, 800, 600}, false});
    workspace->setDesktop(layer);
    WorkspaceSnapshot apps;
    apps.windowManager = true;
    apps.apps = {app(kEditorPid, "Editor", "/usr/share/applications/org.example.Editor.desktop"),
                 app(kBrowserPid, "Browser", "")};
    apps.front = kEditorPid;
    workspace->setSnapshot(std::move(apps));
    service = make();
  }

  void TearDown() override {
    service.reset();
    pump();
    // The fake streams and their log hold each other.
    streamLog->made.clear();
  }

  // The service; with `withCapture` and `withStreams` it pictures through `capture` and streams
  // through fake streams that write into `streamLog`.
  std::shared_ptr<WindowsService> make(std::optional<std::string> noPictures = std::nullopt) {
    WindowsService::Dependencies deps;
    deps.main = main;
    deps.queue = windows;
    deps.workspace = workspace;
    deps.outputs = [this] {
      snapshots.push_back(clock->now());
      XDisplayOutput output;
      output.id = kOutput;
      output.name = "HDMI-1";
      output.width = 2560;
      output.height = 1600;
      output.primary = true;
      return std::vector<XDisplayOutput>{output};
    };
    deps.noPictures = std::move(noPictures);
    deps.noteIcon = [this](std::string key, std::string path) {
      noted.emplace_back(std::move(key), std::move(path));
    };
    deps.ownPid = 99;
    if (withCapture) {
      deps.frames = frames;
      deps.capture = capture;
    }
    if (withStreams) deps.streams = test::FakeWindowStream::factory(streamLog);
    deps.testPid = testPid;
    deps.actions = actions;
    deps.locator = locator;
    deps.inputDisabled = [this] { return noInput; };
    return WindowsService::make(std::move(deps));
  }

  // Runs the queues until none has work; with `holdFrames` the frames queue waits, so captures
  // stay in flight.
  void pump() {
    while (main->runUntilIdle() + windows->runUntilIdle() +
               (holdFrames ? 0 : frames->runUntilIdle()) >
           0) {
    }
  }
  // Virtual time forward, with the queues run at every deadline on the way.
  void advance(Duration d) {
    const MonoTime target = clock->now() + d;
    pump();
    while (clock->fireNext(target)) pump();
    clock->advanceTo(target);
    pump();
  }
  // The same with the main queue held back: a build that starts waits for its snapshot.
  void advanceHoldingMain(Duration d) {
    const MonoTime target = clock->now() + d;
    windows->runUntilIdle();
    while (clock->fireNext(target)) windows->runUntilIdle();
    clock->advanceTo(target);
    windows->runUntilIdle();
  }

  void subscribe(const std::shared_ptr<RecordingSession>& peer, const std::string& json = "{}") {
    request(peer, MsgType::windowsSubscribe, json);
  }
  void request(const std::shared_ptr<RecordingSession>& peer, MsgType type,
               const std::string& json) {
    service->handle(peer, type, jsonObject(bytesOf(json)));
    pump();
  }
  // Subscribed, with the first poll's build behind it: nothing more is due.
  void settle(const std::shared_ptr<RecordingSession>& peer) {
    subscribe(peer);
    advance(std::chrono::seconds(2));
    snapshots.clear();
  }
  std::vector<JsonValue> lists(const RecordingSession& peer) const {
    std::vector<JsonValue> result;
    for (const auto& payload : peer.sentOf(MsgType::windowsList)) {
      result.push_back(parseJson(payload).value_or(JsonValue()));
    }
    return result;
  }
  // The pictures the peer got, read back.
  static std::vector<WindowThumb> pictures(const RecordingSession& peer) {
    std::vector<WindowThumb> result;
    for (const auto& payload : peer.sentOf(MsgType::windowThumb)) {
      result.push_back(WindowsMsg::parseThumb(payload));
    }
    return result;
  }
  double secondsSince(MonoTime start, MonoTime at) const { return toSeconds(at - start); }

  // Replaces the windows with `scene`, all the editor's, which is in front: `focused` (when it is
  // in view) is the active window, and the list keeps the scene's order within in-view,
  // other-desktop and minimized windows. The capture shows each in its colour.
  void showScene(const std::vector<SceneWindow>& scene, std::uint32_t focused = 0) {
    DesktopModel model = desktopModel();
    model.clients.clear();
    model.stacking.clear();
    int at = 0;
    for (const auto& window : scene) {
      const bool elsewhere = window.where == SceneWindow::Where::elsewhere;
      DesktopClient c = client(window.id, kEditorPid, elsewhere ? 1 : 0, "W" + std::to_string(at));
      c.states.hidden = window.where == SceneWindow::Where::minimized;
      model.clients.push_back(c);
      // Front to back in scene order.
      model.stacking.insert(model.stacking.begin(), window.id);
      layer->setPlace(window.id, WindowPlace{{10 * at, 10 * at, window.width, window.height},
                                             window.where == SceneWindow::Where::inView});
      capture->addWindow(window.id, window.rgb, window.width, window.height);
      ++at;
    }
    model.activeWindow = focused;
    layer->setModel(std::move(model));
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "main");
  std::shared_ptr<ManualQueue> windows = std::make_shared<ManualQueue>(clock, "tessaranth.windows");
  std::shared_ptr<ManualQueue> frames =
      std::make_shared<ManualQueue>(clock, "tessaranth.windows.frames");
  std::shared_ptr<FakeDesktopLayer> layer = std::make_shared<FakeDesktopLayer>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeWindowCapture> capture = std::make_shared<FakeWindowCapture>();
  std::shared_ptr<FakeWindowStream::Log> streamLog = std::make_shared<FakeWindowStream::Log>();
  bool withCapture = false;
  bool withStreams = false;
  bool holdFrames = false;
  // For the window actions.
  std::optional<std::int32_t> testPid;
  std::shared_ptr<AppActions> actions;
  std::shared_ptr<AppWindowLocator> locator;
  bool noInput = false;
  std::shared_ptr<WindowsService> service;
  std::shared_ptr<RecordingSession> peer = RecordingSession::make();
  // When each build took its snapshot.
  std::vector<MonoTime> snapshots;
  std::vector<std::pair<std::string, std::string>> noted;
};

}  // namespace test
}  // namespace tessaranth
