#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "host/apps_port.h"
#include "platform/workspace.h"
#include "services/app_actions_port.h"
#include "services/app_icons.h"
#include "services/apps_msg.h"
#include "services/apps_test_commands.h"
#include "services/installed_apps_sender.h"
#include "services/known_icon_keys.h"
#include "services/windows_port.h"
#include "session/service_link.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/log.h"
#include "wire/msg_type.h"
#include "wire/paced_log.h"

namespace tessaranth {

class InputInjector;

// The host's service for this computer's apps, seen from linked peers: the running apps in a
// meaningful order (AppOrder), pushed to every subscribed peer when they change, with the icons
// it lacks and the windows of the front app; the dispatch of every app and window request
// (0x80-0x8e); and the hand-over of window requests to the windows service, made by the first of
// them. Workspace changes are debounced to one refresh pass 0.15 s after the last, and a list is
// sent to a peer only when its bytes differ from the last copy that peer got, so a burst of
// window-manager events costs one small message at most.
//
// Queues: its state lives on the main queue, where the workspace's events, the refresh passes and
// the requests run; request() and handle() may be called from any thread and hop there in
// arrival order. Icons (AppIcons), the installed-apps walk (InstalledAppsSender) and window reads
// run on the work queue ("tessaranth.apps"), so the main queue never waits for the X server, the
// disk or a drawing. Peers are held weakly: one that goes without unsubscribing is dropped at the
// next pass. Every delayed closure holds the service weakly.
class AppsService final : public AppsPort, public std::enable_shared_from_this<AppsService> {
 public:
  struct Dependencies {
    std::shared_ptr<Executor> main;
    // "tessaranth.apps": icon work, window lists, and the actions' slow steps.
    std::shared_ptr<Executor> work;
    std::shared_ptr<Workspace> workspace;
    // The host's input injector, for the app actions; may be null where nothing is posted.
    std::shared_ptr<InputInjector> input;
    // The icon tables, made on `work`. Null: tables whose icons can never be drawn, so pushes
    // and requests go on as usual but no `appIcon` is sent.
    std::shared_ptr<AppIcons> icons;
    // The answer to `appsInstalledGet` (0x82), made on `work` with `icons`. Null: that request
    // is dropped with one debug line.
    std::shared_ptr<InstalledAppsSender> installed;
    // Made once with the service; empty, or one that makes nothing: app actions (0x84-0x89) are
    // dropped with one debug line each.
    std::function<std::shared_ptr<AppActionsPort>(AppsService&)> makeActions;
    // Made by the first window message (0x8a-0x8e) of any peer; empty, or one that makes
    // nothing: window messages are dropped with one debug line each.
    std::function<std::shared_ptr<WindowsPort>(AppsService&)> makeWindows;
  };

  // One subscribed peer.
  struct Subscriber {
    std::weak_ptr<ServiceLink> link;
    // The icon keys whose icons the peer holds or has been sent: its latest "have" and what
    // was queued for it since.
    KnownIconKeys known;
    std::optional<Bytes> lastRunning;  // the `appsRunning` payload last sent to it
    std::optional<Bytes> lastWindows;  // the `appWindows` payload last sent to it
  };

  static constexpr Duration kRefreshDelay = std::chrono::milliseconds(150);
  // A launch is refreshed once more this long after its event (then after kRefreshDelay), so an
  // app that finishes launching late is listed as it ends up.
  static constexpr Duration kLaunchSettle = std::chrono::milliseconds(1500);
  static constexpr std::size_t kRecentMax = 64;

  // Creates the service on the main queue: seeds the activation order with windowOrder() (read on
  // the work queue, and again when the workspace reads the desktop afresh) and observes the
  // workspace. Throws std::invalid_argument without main, work or workspace.
  static std::shared_ptr<AppsService> make(Dependencies dependencies);
  ~AppsService() override;
  AppsService(const AppsService&) = delete;
  AppsService& operator=(const AppsService&) = delete;

  // AppsPort, for the host controller.
  void handle(const std::shared_ptr<Session>& session, MsgType type, ByteView payload) override;
  void remove(const std::shared_ptr<Session>& session) override;
  void setLinked(bool linked) override;

  // One request (0x80-0x8e) of any peer; any thread. The payload is parsed here (anything but a
  // JSON object reads as {}) and the request runs on the main queue.
  void request(const std::shared_ptr<ServiceLink>& link, MsgType type, ByteView payload);
  // The peer went: its subscription goes, and the windows service hears of it. Main queue.
  void remove(const ServiceLink& link);

  // Arms the one pending refresh pass `after` from now, replacing one armed before; its windows
  // flag is kept until a pass runs, so a windows request is never lost to a later plain one.
  // Main queue; the app actions call it after acting.
  void scheduleRefresh(Duration after, bool windows);
  // The refresh pass: sends each subscriber the running list when its bytes changed and the
  // icons it lacks; rebuilds the front app's window list when `windows` is set or the front app
  // changed. Main queue.
  void refresh(bool windows);
  // The running apps in the peer's order; their icon files go to the icon tables. Main queue.
  std::vector<RunningAppInfo> snapshot();
  // The subscription of the peer with this id; nothing without one. Main queue.
  const Subscriber* subscriber(const std::string& id) const;
  // A window list names `key` with the file `path`; kept only when the key has none. Any thread.
  void noteIcon(std::string key, std::string path);

  // The owners of the viewable layer-0 clients, top first, each once: the order with which the
  // activation order starts. Asks the server: a worker queue's call.
  static std::vector<std::int32_t> windowOrder(DesktopLayer& layer);

  // What the app actions and the windows service use.
  Executor& mainQueue() const { return *main_; }
  Executor& workQueue() const { return *work_; }
  const std::shared_ptr<Workspace>& workspace() const { return workspace_; }
  const std::shared_ptr<InputInjector>& input() const { return input_; }

  // Use make(); public for std::make_shared.
  struct Token {};
  AppsService(Token, Dependencies dependencies);

 private:
  void start();
  // Adds the owners of the windows in view, in their stacking, behind the apps already in the
  // activation order (windowOrder(), read on the work queue): at the start, and when the
  // workspace has read the desktop afresh.
  void seedOrder();
  void workspaceChanged(const WorkspaceEvent& event);
  // A test command named app `name` as activated: the first running app of that exact name is
  // handled as activated here, in this process only.
  void debugSeen(const std::string& name);
  void received(const std::shared_ptr<ServiceLink>& link, MsgType type, const JsonValue& object);
  void windowRequest(const std::shared_ptr<ServiceLink>& link, MsgType type,
                     const JsonValue& object);
  void subscribe(const std::shared_ptr<ServiceLink>& link, const JsonValue& object);
  // The `appWindows` payload of the front app, built on the work queue when it has windows to
  // read, then pushed.
  void refreshWindows();
  void pushWindows(const Bytes& payload);

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> work_;
  const std::shared_ptr<Workspace> workspace_;
  const std::shared_ptr<InputInjector> input_;
  // Their tables live on the work queue; the subscribers' `known` sets stay here and are lent.
  const std::shared_ptr<AppIcons> icons_;
  const std::shared_ptr<InstalledAppsSender> installed_;
  std::function<std::shared_ptr<WindowsPort>(AppsService&)> makeWindows_;

  // On the main queue.
  std::shared_ptr<AppActionsPort> actions_;
  std::shared_ptr<WindowsPort> windows_;
  std::map<std::string, Subscriber> subscribers_;
  std::optional<Workspace::Token> observer_;
  // Activation order, newest first.
  std::vector<std::int32_t> recent_;
  // The icon key first worked out for each running app, until it terminates.
  std::map<std::int32_t, std::string> iconKeys_;
  TimerHandle pending_;
  // TESSARANTH_APPS_CMDS: the test command pipe, for the life of the service.
  std::unique_ptr<AppsTestCommands> debugSource_;
  bool pendingWindows_ = false;
  // The first workspace change not yet pushed, for the debug line's age.
  std::optional<MonoTime> changedAt_;
  // The front app at the last pass that had subscribers; nothing while none was in front.
  std::optional<std::int32_t> lastFront_;
  // A peer decides how often it subscribes and leaves: those lines are paced per kind.
  enum LineKind { subscribedLine, unsubscribedLine };
  PacedLog lines_{*main_, 2};
  // The verbose line of each list sent: a subscription sends one at once.
  PacedLog listLines_{*main_, 1, [](std::string_view line) { Log::debug(line); }};
};

}  // namespace tessaranth
