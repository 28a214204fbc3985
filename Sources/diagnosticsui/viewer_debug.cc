/*
 * Turns one debug line into a Command and offers it to a chain of handlers, each answering whether
 * the word was its own. Words that need only the controller go first, so they work with no viewer
 * window open; after that a target is looked up and the pointer, key and session handlers are
 * tried in turn. The Command borrows the executor and the send bound from the ViewerDebug, but
 * holds the controller strongly while the line runs. Steps that come later go through schedule(),
 * which keeps its own state alive between timers.
 */
#include "diagnosticsui/viewer_debug.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "diagnosticsui/viewer_debug_command.h"
#include "diagnosticsui/viewer_debug_send_bound.h"
#include "viewerwindow/qt_viewer_windows.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/viewer_window.h"
#include "viewerwindow/viewer_window_controller.h"
#include "wire/decimal.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth::ui {

namespace viewer_debug {

namespace {

// A step sequence in flight: owns its functions until the last step has run.
struct Sequence {
  // Not owned: the executor has to outlive the sequence.
  Executor* main = nullptr;
  // Every due time counts from here, not from the previous step, so late timers do not add up to a
  // drift.
  MonoTime start;
  std::int64_t count = 0;
  // The first step that has not run yet.
  std::int64_t next = 0;
  std::function<Duration(std::int64_t)> at;
  std::function<void(std::int64_t)> step;
};

// Runs every step that is due, then arms the timer for the next one.
void runDue(const std::shared_ptr<Sequence>& sequence) {
  // A late timer catches up in one pass. With steps at 300, 350, 400 and 450 ms, a call at 410 ms
  // runs the first three and then waits 40 ms for the fourth.
  while (sequence->next < sequence->count) {
    const MonoTime due = sequence->start + sequence->at(sequence->next);
    const Duration wait = due - sequence->main->clock().now();
    if (wait > Duration::zero()) {
      // The callback's copy of the pointer is what keeps the sequence alive after schedule()
      // returns; once the last step has run no copy is left and it is freed.
      sequence->main->after(wait, [sequence] { runDue(sequence); });
      return;
    }
    sequence->step(sequence->next++);
  }
}

}  // namespace

void Command::badValue() const { Log::info("viewer debug: bad value " + printable(line)); }

// Steps already due run inside this call, before it returns. A count of zero or less runs nothing.
void schedule(Executor& main, std::int64_t count, std::function<Duration(std::int64_t)> at,
              std::function<void(std::int64_t)> step) {
  auto sequence = std::make_shared<Sequence>();
  sequence->main = &main;
  sequence->start = main.clock().now();
  sequence->count = count;
  sequence->at = std::move(at);
  sequence->step = std::move(step);
  runDue(sequence);
}

}  // namespace viewer_debug

namespace {

using viewer_debug::Command;

// An id shorter than eight characters is shown whole, and any system that is not Linux is listed
// as "Mac".
std::string nearbyEntry(const NearbyComputer& computer) {
  return computer.name + " (" + computer.id.substr(0, 8) + ", " +
         (computer.system.isLinux() ? "Linux" : "Mac") + ")";
}

// The commands that need no window; false when the word is none of them.
bool runWithoutTarget(const Command& command) {
  const auto& words = command.words;
  const std::string& word = command.word();
  ViewerController* controller = command.controller.get();
  if (word == "pair") {
    // With too few words, or no controller, nothing happens, yet the word still counts as handled
    // and the search for a window is skipped. The other controller commands treat a missing
    // controller the same way.
    if (controller && words.size() >= 3) controller->pair(words[1], words[2], std::nullopt, {});
  } else if (word == "link") {
    // 5 is the length of "link" and the space after it.
    if (controller) controller->pair(command.rest(5), "", std::nullopt, {});
  } else if (word == "open") {
    if (!controller) return true;
    // Without an id the first host in the controller's state is opened, and with no hosts nothing
    // is.
    if (words.size() >= 2) {
      controller->open(words[1], true);
    } else if (!controller->state().hosts->empty()) {
      controller->open(controller->state().hosts->front().id, true);
    }
  } else if (word == "connectwindow") {
    if (controller) controller->showConnect();
  } else if (word == "nearby") {
    std::string list;
    if (controller) {
      for (const NearbyComputer& computer : *controller->state().nearby) {
        if (!list.empty()) list += ", ";
        list += quotedPrintable(nearbyEntry(computer));
      }
    }
    // Logged even when the controller is gone, as an empty pair of brackets.
    Log::info("viewer debug: nearby [" + list + "]");
  } else {
    return false;
  }
  return true;
}

}  // namespace

// `main_` is declared before `sends_` and so is initialised first; the bound has to take the
// member, as the parameter has been moved from by then.
ViewerDebug::ViewerDebug(std::weak_ptr<ViewerController> controller, std::shared_ptr<Executor> main,
                         FindTarget findTarget)
    : controller_(std::move(controller)),
      main_(std::move(main)),
      findTarget_(std::move(findTarget)),
      sends_(std::make_shared<ViewerDebugSendBound>(main_)) {}

ViewerDebug::~ViewerDebug() = default;

// The returned function holds the controller weakly and looks the window up anew on each call, so
// it follows windows that open and close. Only the first window is considered: if that one is
// closed or not a Qt window, there is no target.
ViewerDebug::FindTarget ViewerDebug::firstWindow(std::weak_ptr<ViewerController> controller) {
  return [controller = std::move(controller)]() -> std::optional<Target> {
    auto owner = controller.lock();
    if (!owner) return std::nullopt;
    const auto windows = owner->debugWindows();
    if (windows.empty()) return std::nullopt;
    auto window = QtViewerWindows::controllerOf(*windows.begin()->second);
    if (!window || window->closed()) return std::nullopt;
    Target target;
    // Holds the window's controller strongly, which the plain `window` and `remote` pointers below
    // rely on.
    target.keep = window;
    target.window = &window->window();
    target.remote = &window->remote();
    target.session = window->session().shared_from_this();
    // Captured weakly, so this function alone does not keep the window; once the window's
    // controller is gone it returns an invalid size.
    target.setContentSize = [weak = std::weak_ptr<ViewerWindowController>(window)](QSize size) {
      const auto owner = weak.lock();
      return owner ? owner->setContentSize(size) : QSize();
    };
    return target;
  };
}

void ViewerDebug::run(const std::string& line) {
  Command command;
  // Assigns only the parsed base part; the Command's own fields are filled in below.
  static_cast<ViewerDebugLine&>(command) = ViewerDebugLine::read(line);
  if (command.words.empty()) return;
  command.main = main_.get();
  command.sends = sends_.get();
  command.controller = controller_.lock();
  if (runWithoutTarget(command)) return;

  std::optional<Target> target = findTarget_ ? findTarget_() : std::nullopt;
  // All three parts are required here because the handlers use them without checking again.
  if (!target || !target->window || !target->remote || !target->session) {
    Log::info("viewer debug: no viewer window for " + printable(command.word()));
    return;
  }
  command.target = std::move(*target);
  // Read once, so that all steps of a command work from the same rectangle even if the view is
  // resized meanwhile.
  command.picture = command.target.remote->pictureRect();
  if (viewer_debug::runPointer(command) || viewer_debug::runKeys(command) ||
      viewer_debug::runSession(command)) {
    return;
  }
  Log::info("viewer debug: unknown " + printable(line));
}

}  // namespace tessaranth::ui
