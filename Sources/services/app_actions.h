#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "platform/app_entry_lookup.h"
#include "platform/detached_program.h"
#include "platform/workspace.h"
#include "services/app_actions_port.h"
#include "services/apps_msg.h"
#include "session/input_injector.h"
#include "session/service_link.h"
#include "wire/msg_type.h"

namespace tessaranth {

class AppsService;

// The six things a peer asks of one app (0x84-0x89): bring it to the front, open it, hide it,
// quit it, open a new window in it, raise one of its windows. Each request gets exactly one
// `appResult`; while it works the peer's stream follows the app's window, and afterwards the app
// lists are refreshed. On X11 an app is a process owning managed windows (the workspace):
// bringing it forward is a _NET_ACTIVE_WINDOW request for its topmost window, hiding iconifies
// its windows, quitting asks each window that takes WM_DELETE_WINDOW to close (never a signal,
// never a window that would be killed with its unsaved work), and opening starts its desktop
// entry's command. Without X (Wayland, no display) every request answers with the X layer's
// sentence.
//
// The apps service owns one and hands it each request of types 0x84 to 0x89 from its dispatch:
// the session's hook parses the payload on the session's queue, hops to the main queue and calls
// act() there with the session, the type and the parsed AppRequest. Everything here runs on that
// main queue (`main`), except the entry look-up of "open" and the window raise of "raise", which
// run on the apps queue (`work`) because they read the disk or wait for the X server; the
// Command-N of "newWindow" goes to the input injector's queue. Waits are timers on `main`, never
// sleeps. Deferred steps hold this object and the session strongly until they have run.
class AppActions final : public AppActionsPort, public std::enable_shared_from_this<AppActions> {
 public:
  // Starts an app's command (launchDetached with quiet streams in production).
  using Launch = std::function<DetachedChild(const std::vector<std::string>& arguments,
                                             const DetachedOptions& options)>;
  // Raises window `index` (-1: none given) or, failing that, the window titled `title` of process
  // `pid`; whether one was found. Runs on `work`.
  using RaiseWindow = std::function<bool(std::int32_t pid, std::int64_t index,
                                         const std::optional<std::string>& title)>;
  // The apps service's debounced refresh of the lists; `windows` asks for the app windows too.
  using ScheduleRefresh = std::function<void(Duration after, bool windows)>;

  struct Dependencies {
    std::shared_ptr<Executor> main;  // the apps service's queue: act, replies and waits
    std::shared_ptr<Executor> work;  // "tessaranth.apps"
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<InputInjector> input;
    AppEntryLookup entries;
    Launch launch;
    RaiseWindow raiseWindow;          // nothing: no window is ever found
    ScheduleRefresh scheduleRefresh;  // nothing: no refresh
    // Whether peer input is switched off: actions are then only logged.
    std::function<bool()> inputDisabled;
  };

  // The front checks and the refresh after an action.
  static constexpr Duration kFrontCheckPause = std::chrono::milliseconds(100);
  static constexpr int kFrontTries = 20;
  static constexpr Duration kRefreshDelay = std::chrono::milliseconds(400);
  // The Mac's key code of N; with the Command flag the injector posts it as Control+N.
  static constexpr std::uint16_t kKeyN = 45;

  // launchDetached itself, which `launch` defaults to; `inputDisabled` defaults to
  // Session::inputDisabled().
  static Launch detachedLaunch();
  static std::shared_ptr<AppActions> make(Dependencies dependencies);
  // The actions of `service`: its workspace and injector, the desktop entries of this user's
  // applications folders, window raises through the desktop layer and the service's refresh.
  // Holds the service weakly.
  static std::shared_ptr<AppActions> forService(AppsService& service,
                                                std::shared_ptr<Executor> main,
                                                std::shared_ptr<Executor> work);
  explicit AppActions(Dependencies dependencies);

  // One request of types 0x84-0x89 from `session`; other types are ignored. On `main`.
  void act(const std::shared_ptr<ServiceLink>& session, MsgType type, AppRequest request) override;

  // Brings process `pid` forward (a _NET_ACTIVE_WINDOW request for its topmost window) and calls
  // `done` on `main` with whether it came to the front: before returning when it is in front at
  // once, else after waitForFront() from kFrontCheckPause later. The window actions use it too.
  void activate(std::int32_t pid, std::function<void(bool)> done);
  // Checks now whether `pid` owns the active window; when not, checks again every
  // kFrontCheckPause, `tries` more times. `done` runs exactly once on `main`.
  void waitForFront(std::int32_t pid, int tries, std::function<void(bool)> done);

 private:
  struct Request;

  void proceed(const std::shared_ptr<Request>& request);
  void open(const std::shared_ptr<Request>& request);
  void perform(const std::shared_ptr<Request>& request, const WorkspaceApp& app);
  // The active-window request for the app's topmost window; whether it went out.
  bool requestFront(const WorkspaceApp& app) const;
  // The front check without a request: at once, else waitForFront() a pause later.
  void settle(std::int32_t pid, std::function<void(bool)> done);
  bool isFront(std::int32_t pid) const;
  void refreshSoon() const;

  Dependencies deps_;
};

}  // namespace tessaranth
