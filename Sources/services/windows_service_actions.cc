// The window actions of the windows service: going to a window (0x8c) and closing it (0x8d).
// On X11 a window's "element" is its own id while it is a managed client of the app's process;
// un-minimizing, raising and making it the main window are all one _NET_ACTIVE_WINDOW request.
#include <algorithm>
#include <utility>

#include "services/apps_msg.h"
#include "services/windows_service.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// The raise is asked for again this long after the answer is decided: some apps take the focus
// back while they come forward.
constexpr Duration kRaiseAgain = std::chrono::milliseconds(350);
constexpr Duration kRefreshAfterAction = std::chrono::milliseconds(400);
// With the focus request taken, the front check starts a pause later and tries this often.
constexpr int kFocusedTries = 12;

}  // namespace

struct WindowsService::Action {
  std::shared_ptr<ServiceLink> session;
  std::string op;
  std::string name;
  std::uint32_t id = 0;
  std::int32_t pid = 0;  // the found app's
  Desktops::SpaceSwitch space;
  bool focused = false;
};

void WindowsService::act(const std::shared_ptr<ServiceLink>& link, MsgType type,
                         const WindowRequest& request) {
  auto action = std::make_shared<Action>();
  action->session = link;
  action->op = type == MsgType::windowGo ? "go" : "close";
  action->id = request.id;

  const auto snapshot = workspace_->snapshot();
  const WorkspaceApp* app = request.pid ? snapshot->app(*request.pid) : nullptr;
  if (!app && request.bundleId) {
    const auto it = std::find_if(snapshot->apps.begin(), snapshot->apps.end(), [&](const auto& a) {
      return a.identity.bundleId == *request.bundleId;
    });
    if (it != snapshot->apps.end()) app = &*it;
  }
  if (app && !app->identity.name.empty()) {
    action->name = app->identity.name;
  } else if (request.bundleId) {
    action->name = *request.bundleId;
  } else {
    action->name = "The app";
  }
  // Window titles carry document names and mail subjects: the always-on lines name the window by
  // its id, and only a debug line shows the title.
  const std::string label = "window " + std::to_string(request.id);
  const auto debugTitle = [&](const std::string& line) {
    if (!request.title) return;
    Log::debug([&] { return line + " title \"" + printable(*request.title) + "\""; });
  };

  if (inputDisabled_() && !(testPid_ && app && app->pid == *testPid_)) {
    const std::string line = "windows: " + action->op + " " + label + " of " +
                             printable(action->name) + " (id " + std::to_string(request.id) +
                             ", pid " + std::to_string(request.pid.value_or(0)) +
                             "): logged only (TESSARANTH_NO_INPUT)";
    Log::info(line);
    debugTitle(line);
    reply(*action, true, true, std::nullopt);
    return;
  }
  if (const auto why = workspace_->unavailable()) {
    reply(*action, false, false, why->message());
    return;
  }
  if (!app || request.id == 0) {
    reply(*action, false, false, action->name + " isn't open any more.");
    return;
  }
  action->pid = app->pid;
  const std::string line = "windows: " + action->op + " " + label + " of " +
                           printable(action->name) + " (id " + std::to_string(request.id) + ")";
  Log::info(line);
  debugTitle(line);
  // Apps are never hidden on X11 (hiding iconifies their windows), so there is nothing to unhide.
  if (type == MsgType::windowClose) {
    queue_->async([self = shared_from_this(), action] { self->closeSteps(action); });
  } else {
    queue_->async([self = shared_from_this(), action] { self->goSteps(action); });
  }
}

bool WindowsService::managed(std::int32_t pid, std::uint32_t window) const {
  const auto layer = workspace_->desktop();
  if (!layer) return false;
  const auto model = layer->model();
  const DesktopClient* client = model->client(window);
  return client && client->pid == pid;
}

// ---- Close (windows queue) ----

void WindowsService::closeSteps(const std::shared_ptr<Action>& action) {
  std::optional<WindowInfo> listed;
  if (const WindowInfo* found = listedWindow(action->id)) listed = *found;
  enum class Result { closed, noButton, notFound } result = Result::notFound;
  if (managed(action->pid, action->id)) {
    // Only a window that takes WM_DELETE_WINDOW is asked: a manager kills one that does not,
    // with its unsaved work.
    const auto layer = workspace_->desktop();
    result = layer && layer->close(action->id) ? Result::closed : Result::noButton;
  }
  main_->async([self = shared_from_this(), action, result, listed] {
    switch (result) {
      case Result::closed:
        self->reply(*action, true, false, std::nullopt);
        return;
      case Result::noButton:
        self->reply(*action, false, false, "That window can't be closed from here.");
        return;
      case Result::notFound:
        if (listed && !listed->onScreen && !listed->minimized) {
          self->reply(*action, false, false,
                      "That window is on another desktop. Go there first, then close it.");
        } else {
          self->reply(*action, false, false, "That window is gone.");
        }
        return;
    }
  });
}

// ---- Go (windows queue, then main) ----

void WindowsService::raise(const Action& action) {
  if (!managed(action.pid, action.id)) return;
  if (const auto layer = workspace_->desktop()) layer->activate(action.id);
}

void WindowsService::goSteps(const std::shared_ptr<Action>& action) {
  const bool found = managed(action->pid, action->id);
  if (found) {
    const auto layer = workspace_->desktop();
    const auto model = layer->model();
    const DesktopClient* client = model->client(action->id);
    // Un-minimize.
    if (client && client->states.hidden) layer->activate(action->id);
  }
  // The switch waits on timers of this queue; its answer comes back here.
  desktops_.showSpace(action->id, *queue_, [weak = weak_from_this(), action, found](auto space) {
    if (auto self = weak.lock()) self->goSpaceShown(action, found, std::move(space));
  });
}

void WindowsService::goSpaceShown(const std::shared_ptr<Action>& action, bool found,
                                  Desktops::SpaceSwitch space) {
  action->space = std::move(space);
  action->focused = desktops_.focus(action->pid, action->id);
  // The raise is the focus request itself; it goes out on its own only when the focus did not.
  if (!action->focused && (found || action->space.kind == Desktops::SpaceSwitch::Kind::switched)) {
    raise(*action);
  }
  main_->async([self = shared_from_this(), action] { self->frontSteps(action); });
}

void WindowsService::frontSteps(const std::shared_ptr<Action>& action) {
  auto done = [weak = weak_from_this(), action](bool front) {
    if (auto self = weak.lock()) self->finish(action, front);
  };
  if (!action->focused) {
    if (actions_) {
      actions_->activate(action->pid, std::move(done));
    } else {
      done(false);
    }
    return;
  }
  if (workspace_->snapshot()->front == action->pid) {
    done(true);
    return;
  }
  main_->after(AppActions::kFrontCheckPause,
               [weak = weak_from_this(), action, done = std::move(done)]() mutable {
                 auto self = weak.lock();
                 if (!self) return;
                 if (self->actions_) {
                   self->actions_->waitForFront(action->pid, kFocusedTries - 1, std::move(done));
                 } else {
                   done(self->workspace_->snapshot()->front == action->pid);
                 }
               });
}

void WindowsService::finish(const std::shared_ptr<Action>& action, bool front) {
  // Timers hold the service weakly: a queue holding its timers must not keep it alive.
  queue_->after(kRaiseAgain, [weak = weak_from_this(), action] {
    if (auto self = weak.lock()) self->raise(*action);
  });
  follow(*action);
  if (action->space.kind == Desktops::SpaceSwitch::Kind::failed) {
    Log::info("windows: go: " + action->space.message);
    reply(*action, false, false, action->space.message);
    return;
  }
  reply(*action, front, false,
        front ? std::nullopt
              : std::optional<std::string>(action->name + " didn't come to the front."));
}

void WindowsService::follow(const Action& action) {
  if (!locator_) return;
  locator_->queue().async([locator = locator_, session = action.session, window = action.id] {
    const auto pickable = locator->pickableDisplays();
    if (pickable.size() < 2) return;
    const auto frame = locator->windowFrame(window);
    if (!frame) return;
    const auto display = locator->displayFor(*frame, pickable);
    if (!display) return;
    session->follow(*display, frame->x, frame->y, frame->width, frame->height);
  });
}

// ---- The answer (main queue) ----

void WindowsService::reply(const Action& action, bool ok, bool logged,
                           std::optional<std::string> message) {
  action.session->sendAsync(
      MsgType::appResult,
      AppsMsg::result(AppResult{action.op, action.name, ok, logged, std::move(message)}));
  queue_->async([self = shared_from_this()] {
    if (!self->subscribers_.empty()) self->refreshSoon(kRefreshAfterAction);
  });
}

}  // namespace tessaranth
