/*
 * Carries out app requests from a session (activate, open, hide, quit, new window, raise a window)
 * on the desktop and answers them with an appResult. act() packs a message into a shared Request;
 * only "open" first goes to the work executor to look up its desktop entry, then returns to the
 * main one. proceed() names the app, deals with logged-only mode and a missing desktop, and passes
 * on to open() or perform(). Actions that must bring an app forward answer later, after settle()
 * and waitForFront() have polled the workspace. Callbacks hold shared_from_this(), so the object
 * must be owned by a shared_ptr.
 */
#include "services/app_actions.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/application_folders.h"
#include "platform/key_file.h"
#include "services/app_windows.h"
#include "services/apps_service.h"
#include "session/session.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// The stream follows the app for this long after each action: (after, wait) in seconds.
constexpr double kFollowActivate[] = {0, 0.6};
constexpr double kFollowRaise[] = {0, 0.6};
// The follow starts half a second late, since the new window only appears after the app has
// handled the keys.
constexpr double kFollowNewWindow[] = {0.5, 1.5};
// The longest wait, because the pid may belong to a program started a moment ago that has no
// window yet.
constexpr double kFollowOpen[] = {0, 4.0};

// Debian's alternative for the user's terminal emulator; it takes the command after "-e".
constexpr const char* kTerminal = "x-terminal-emulator";

// The names go into the result message and the log. No value means the type isn't an app action,
// and act() then ignores the message.
std::optional<std::string> opName(MsgType type) {
  switch (type) {
    case MsgType::appActivate:
      return "activate";
    case MsgType::appOpen:
      return "open";
    case MsgType::appHide:
      return "hide";
    case MsgType::appQuit:
      return "quit";
    case MsgType::appNewWindow:
      return "newWindow";
    case MsgType::appWindowRaise:
      return "raise";
    default:
      return std::nullopt;
  }
}

// Whether `program` is an executable file in one of PATH's folders, as the launcher finds it.
bool onPath(std::string_view program) {
  const char* value = std::getenv("PATH");
  // An unset and an empty PATH both fall back to the usual folders.
  std::string_view path = value && *value ? value : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = path.find(':');
    const auto folder = path.substr(0, colon);
    // An empty element, as in "/bin::/usr/bin", means the current folder to a shell; it is skipped
    // here.
    if (!folder.empty()) {
      const auto file = std::filesystem::path(folder) / program;
      std::error_code error;
      // A folder can pass the X_OK test too, so the file type is checked first. The error_code
      // form keeps a missing or unreadable folder from throwing.
      if (std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    // Drops the folder and its colon: "/usr/bin:/bin" becomes "/bin", which has no colon left and
    // so is the last one tried.
    path.remove_prefix(colon + 1);
  }
}

// The reference to an array of two makes a timing of any other length a compile error.
void follow(ServiceLink& session, std::int32_t pid, const double (&timing)[2]) {
  session.follow(pid, seconds(timing[0]), seconds(timing[1]));
}

}  // namespace

// The state of one action, shared by the callbacks that finish it on either executor. It keeps the
// session alive until the last of them is gone.
struct AppActions::Request {
  std::shared_ptr<ServiceLink> session;
  MsgType type = MsgType::appActivate;
  std::string op;
  AppRequest fields;
  std::optional<AppEntryLookup::Found> found;  // "open" only
  std::string name;

  // Nothing here stops a second answer, so a path has to return once it has replied. `logged`
  // marks an action that was only written to the log.
  void reply(bool ok, bool logged = false, std::optional<std::string> message = {}) const {
    session->sendAsync(MsgType::appResult,
                       AppsMsg::result(AppResult{op, name, ok, logged, std::move(message)}));
  }
};

AppActions::Launch AppActions::detachedLaunch() {
  return [](const std::vector<std::string>& arguments, const DetachedOptions& options) {
    return launchDetached(arguments, options);
  };
}

std::shared_ptr<AppActions> AppActions::make(Dependencies dependencies) {
  return std::make_shared<AppActions>(std::move(dependencies));
}

// Only these two hooks get defaults. raiseWindow and scheduleRefresh may stay empty and are tested
// before use; the executors and the workspace are used without a test and must be given.
AppActions::AppActions(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.launch) deps_.launch = detachedLaunch();
  if (!deps_.inputDisabled) deps_.inputDisabled = [] { return Session::inputDisabled(); };
}

std::shared_ptr<AppActions> AppActions::forService(AppsService& service,
                                                   std::shared_ptr<Executor> main,
                                                   std::shared_ptr<Executor> work) {
  auto raise = [workspace = service.workspace()](std::int32_t pid, std::int64_t index,
                                                 const std::optional<std::string>& title) {
    // The layer is fetched at each call, so a desktop that appears or changes after this setup is
    // the one used.
    const auto layer = workspace->desktop();
    return layer && AppWindows::raise(*layer, pid, index, title);
  };
  // The weak pointer keeps these actions from prolonging the service's life; once it is gone a
  // refresh does nothing. shared_from_this() needs a service already owned by a shared_ptr, so
  // this can't be called from its constructor.
  std::weak_ptr<AppsService> weak = service.shared_from_this();
  auto refresh = [weak](Duration after, bool windows) {
    if (auto self = weak.lock()) self->scheduleRefresh(after, windows);
  };
  return make({.main = std::move(main),
               .work = std::move(work),
               .workspace = service.workspace(),
               .input = service.input(),
               .entries = AppEntryLookup(ApplicationFolders::fromEnvironment(),
                                         KeyFile::localeVariants(KeyFile::messagesLocale())),
               .launch = {},
               .raiseWindow = std::move(raise),
               .scheduleRefresh = std::move(refresh),
               .inputDisabled = {}});
}

void AppActions::act(const std::shared_ptr<ServiceLink>& session, MsgType type,
                     AppRequest request) {
  auto op = opName(type);
  if (!op || !session) return;
  auto r = std::make_shared<Request>();
  r->session = session;
  r->type = type;
  r->op = std::move(*op);
  r->fields = std::move(request);
  if (type != MsgType::appOpen) {
    proceed(r);
    return;
  }
  // The entry is read from disk, off the main queue.
  deps_.work->async([self = shared_from_this(), r] {
    r->found = self->deps_.entries.find(r->fields.path, r->fields.bundleId);
    // r->found is written on the work executor and read only after this hop, so the two sides need
    // no lock.
    self->deps_.main->async([self, r] { self->proceed(r); });
  });
}

void AppActions::proceed(const std::shared_ptr<Request>& r) {
  // `app` points into this snapshot, so the snapshot must stay in scope as long as `app` is used.
  const auto snapshot = deps_.workspace->snapshot();
  const WorkspaceApp* app = r->fields.pid ? snapshot->app(*r->fields.pid) : nullptr;
  // The pid goes first. When it is missing or no longer known, the first app with the bundle id is
  // taken, so an app that restarted under a new pid is still found.
  if (!app && r->fields.bundleId) {
    const auto it = std::find_if(snapshot->apps.begin(), snapshot->apps.end(), [&](const auto& a) {
      return a.identity.bundleId == *r->fields.bundleId;
    });
    if (it != snapshot->apps.end()) app = &*it;
  }
  // The name falls back step by step, from the running app to the desktop entry, the entry's id,
  // the requested bundle id and a general phrase, so the messages below have something to call the
  // app.
  if (app && !app->identity.name.empty()) {
    r->name = app->identity.name;
  } else if (r->found) {
    r->name = r->found->entry.name.empty() ? r->found->id : r->found->entry.name;
  } else if (r->fields.bundleId) {
    r->name = *r->fields.bundleId;
  } else {
    r->name = "The app";
  }

  // Comes before the checks for a desktop and for the app, so in this mode a request is answered
  // with ok and logged even when neither is there.
  if (deps_.inputDisabled()) {
    std::string details;
    // Sets a comma only between parts, whichever of them are present: pid 42 alone gives "pid 42".
    const auto add = [&details](const std::string& part) {
      details += (details.empty() ? "" : ", ") + part;
    };
    if (r->fields.pid) add("pid " + std::to_string(*r->fields.pid));
    if (r->fields.bundleId) add(printable(*r->fields.bundleId));
    if (r->found) add(printable(r->found->entry.file.string()));
    const std::string head = "apps: " + r->op + " " + printable(r->name) + " (";
    const std::string tail = "): logged only (TESSARANTH_NO_INPUT)";
    // Window titles carry document names and mail subjects: only a debug line shows them.
    Log::info(head + details + tail);
    if (r->fields.title) {
      Log::debug([&] {
        std::string all = details;
        all += (all.empty() ? "" : ", ") + ("window \"" + printable(*r->fields.title) + "\"");
        return head + all + tail;
      });
    }
    r->reply(true, true);
    return;
  }
  if (const auto why = deps_.workspace->unavailable()) {
    r->reply(false, false, why->message());
    return;
  }
  // Opening needs a desktop entry but no running app; the other actions below need the reverse.
  if (r->type == MsgType::appOpen) {
    if (!r->found) {
      r->reply(false, false, r->name + " isn't on this computer any more.");
      return;
    }
    open(r);
    return;
  }
  if (!app) {
    r->reply(false, false, r->name + " isn't open any more.");
    return;
  }
  Log::info("apps: " + r->op + " " + printable(r->name) + " (pid " + std::to_string(app->pid) +
            ")");
  perform(r, *app);
  // Asked for whatever the outcome: perform() returns nothing, and some of its actions are still
  // waiting when it does.
  refreshSoon();
}

void AppActions::open(const std::shared_ptr<Request>& r) {
  const auto& found = *r->found;
  Log::info("apps: opening " + printable(found.entry.file.string()));
  refreshSoon();
  // An app that runs already comes forward, as opening it would do on the desktops that have an
  // open request for running apps.
  const auto snapshot = deps_.workspace->snapshot();
  // Matches the entry's id, not the requested one, so a request that gave only a path also finds
  // the running app.
  const auto running = std::find_if(snapshot->apps.begin(), snapshot->apps.end(),
                                    [&](const auto& a) { return a.identity.bundleId == found.id; });
  if (running != snapshot->apps.end()) {
    requestFront(*running);
    r->reply(true);
    follow(*r->session, running->pid, kFollowOpen);
    return;
  }
  const std::string failure = "Couldn't open " + r->name + ": ";
  auto arguments = found.entry.arguments();
  // No argument list and an empty one are treated alike, so launch is given at least the program's
  // name.
  if (!arguments || arguments->empty()) {
    r->reply(false, false, failure + "its desktop entry has no command");
    return;
  }
  if (found.entry.terminal) {
    // Looked up beforehand so that a missing terminal gets its own message instead of a general
    // launch error.
    if (!onPath(kTerminal)) {
      r->reply(false, false, failure + "no terminal emulator");
      return;
    }
    // The command moves behind the terminal's own arguments: {"htop"} becomes
    // {"x-terminal-emulator", "-e", "htop"}.
    arguments->insert(arguments->begin(), {kTerminal, "-e"});
  }
  DetachedOptions options;
  options.quiet = true;
  if (found.entry.path && !found.entry.path->empty()) options.folder = *found.entry.path;
  const auto child = deps_.launch(*arguments, options);
  if (!child.started()) {
    // child.error is read as an errno value; ENOENT, for example, gives "No such file or
    // directory".
    r->reply(false, false, failure + std::generic_category().message(child.error));
    return;
  }
  r->reply(true);
  follow(*r->session, child.pid, kFollowOpen);
}

void AppActions::perform(const std::shared_ptr<Request>& r, const WorkspaceApp& app) {
  // Copied because `app` belongs to the caller's snapshot, while the callbacks below can run after
  // this call has returned.
  const std::int32_t pid = app.pid;
  const auto layer = deps_.workspace->desktop();
  switch (r->type) {
    case MsgType::appActivate:
      activate(pid, [r, pid](bool ok) {
        if (!ok) return r->reply(false, false, r->name + " didn't come to the front.");
        r->reply(true);
        follow(*r->session, pid, kFollowActivate);
      });
      return;
    case MsgType::appHide: {
      // X has no hidden apps: hiding one minimizes each of its windows.
      bool ok = false;
      for (auto window : app.windows) {
        // One minimized window is enough for ok. Without a layer, or for an app without windows,
        // the answer is a plain failure.
        if (layer && layer->iconify(window)) ok = true;
      }
      r->reply(ok);
      return;
    }
    case MsgType::appQuit: {
      // Only windows that take WM_DELETE_WINDOW are asked; the desktop layer closes nothing else.
      bool asked = false;
      for (auto window : app.windows) {
        if (layer && layer->close(window)) asked = true;
      }
      // True means that at least one window was asked to close, not that the app has ended.
      if (asked) return r->reply(true);
      r->reply(false, false, r->name + " didn't quit. It may be busy, or asking you something.");
      return;
    }
    case MsgType::appNewWindow:
      activate(pid, [r, pid, input = deps_.input](bool ok) {
        // Key events go to whatever has the focus, so they are sent only once the app is seen in
        // front; otherwise another app would get the shortcut.
        if (!ok) {
          return r->reply(false, false, r->name + " didn't come to the front, so no new window.");
        }
        // One work item, so that the two keys stay together among the peer's own input.
        input->queue().async([input] {
          input->key(kKeyN, true, InputInjector::kCommand, false);
          input->key(kKeyN, false, InputInjector::kCommand, false);
        });
        r->reply(true);
        follow(*r->session, pid, kFollowNewWindow);
      });
      return;
    case MsgType::appWindowRaise: {
      // -1 stands for a request that gave no window index.
      const std::int64_t index = r->fields.window.value_or(-1);
      deps_.work->async([self = shared_from_this(), r, pid, index] {
        const bool found =
            self->deps_.raiseWindow && self->deps_.raiseWindow(pid, index, r->fields.title);
        self->deps_.main->async([self, r, pid, found] {
          // The raised window's own request already brings the app forward; activating it again
          // could raise another of its windows, so this only waits.
          self->settle(pid, [r, pid, found](bool ok) {
            // The raise alone decides the answer. Whether the app came to the front only decides
            // if the stream follows it.
            if (!found) return r->reply(false, false, "That window is gone.");
            r->reply(true);
            if (ok) follow(*r->session, pid, kFollowRaise);
          });
        });
      });
      return;
    }
    default:
      return;
  }
}

void AppActions::activate(std::int32_t pid, std::function<void(bool)> done) {
  const auto snapshot = deps_.workspace->snapshot();
  // If the app has gone since the request, nothing is asked for, and settle() reports the failure
  // after its tries.
  if (const auto* app = snapshot->app(pid)) requestFront(*app);
  settle(pid, std::move(done));
}

bool AppActions::requestFront(const WorkspaceApp& app) const {
  const auto layer = deps_.workspace->desktop();
  if (!layer) return false;
  const auto model = layer->model();
  // With a tooltip on top of two regular windows, the tooltip is chosen first, then replaced by
  // the upper regular window, where the search stops. An app with no regular window keeps its
  // topmost one.
  const DesktopClient* chosen = nullptr;
  // The topmost of its windows, preferring one that makes it an app over a panel or a tooltip.
  for (const auto* client : model->topFirst()) {
    if (std::find(app.windows.begin(), app.windows.end(), client->window) == app.windows.end()) {
      continue;
    }
    if (client->makesRegular()) {
      chosen = client;
      break;
    }
    if (!chosen) chosen = client;
  }
  // True says only that the request went out. The window manager decides what comes forward, which
  // is why activate() goes on to settle().
  return chosen && layer->activate(chosen->window);
}

void AppActions::settle(std::int32_t pid, std::function<void(bool)> done) {
  // When the app is already in front, done runs before this call returns, so callers can't count
  // on it coming later.
  if (isFront(pid)) return done(true);
  deps_.main->after(kFrontCheckPause, [self = shared_from_this(), pid, done = std::move(done)] {
    self->waitForFront(pid, kFrontTries, done);
  });
}

// Polls through delayed tasks, so the main executor is free between looks. With tries at 2 it
// looks three times, a pause apart, and reports failure at the third.
void AppActions::waitForFront(std::int32_t pid, int tries, std::function<void(bool)> done) {
  if (isFront(pid)) return done(true);
  if (tries <= 0) return done(false);
  deps_.main->after(kFrontCheckPause,
                    [self = shared_from_this(), pid, tries, done = std::move(done)] {
                      self->waitForFront(pid, tries - 1, done);
                    });
}

bool AppActions::isFront(std::int32_t pid) const {
  // Takes a new snapshot on every call; a stored one would never show the change the polling waits
  // for.
  return deps_.workspace->snapshot()->front == pid;
}

void AppActions::refreshSoon() const {
  // The flag asks for the windows to be refreshed as well.
  if (deps_.scheduleRefresh) deps_.scheduleRefresh(kRefreshDelay, true);
}

}  // namespace tessaranth
