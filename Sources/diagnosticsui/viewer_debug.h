#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_session.h"

namespace tessaranth::ui {

class RemoteView;
class ViewerDebugSendBound;

// A developer's remote control of the viewer side, driven by the lines of the viewer's debug
// command pipe (TESSARANTH_VIEWER_CMDS). A line is words split on spaces; its first word names
// the command. Five commands act on the viewer controller (pair, link, open, connectwindow,
// nearby); every other one acts on one open viewer window, the target: pointer, scroll, gesture
// and key events built as X would deliver them and sent through Qt to the window's remote view,
// so the whole input path runs (viewer_debug_pointer.cc, viewer_debug_keys.cc); or the window's
// session, the viewer's clipboard and the window itself (viewer_debug_session.cc). Reports go to
// the log as "viewer debug: " lines; nothing is written back into the pipe.
//
// Values a command cannot carry (a count, duration, key code, scroll amount, button or action
// outside what its event can hold, or not finite) are refused with "viewer debug: bad value
// <line>". Passwords and clipboard texts never reach a log line.
//
// Main queue (the GUI thread) only. Commands with later steps (drag, scroll, pinch, rotate, hold)
// run them on one re-armed main-queue timer each; the steps hold the target strongly and use the
// picture rectangle of the moment the command started, so they run in full even after the window
// closed. Between lines the interpreter keeps only what the bound of "send" counts
// (ViewerDebugSendBound).
class ViewerDebug {
 public:
  // The window a command acts on, taken once per command.
  struct Target {
    // Keeps the window and its remote view alive while later steps wait.
    std::shared_ptr<void> keep;
    QWidget* window = nullptr;
    RemoteView* remote = nullptr;
    std::shared_ptr<ViewerSession> session;
    // Sets the window's content size as its rules allow and returns the size set; empty: the
    // window's plain resize.
    std::function<QSize(QSize)> setContentSize;
  };
  // Nothing when no viewer window is open.
  using FindTarget = std::function<std::optional<Target>()>;

  // `controller` may be gone (or empty): the commands on it then do nothing.
  ViewerDebug(std::weak_ptr<ViewerController> controller, std::shared_ptr<Executor> main,
              FindTarget findTarget);

  // The program's target: the first of the controller's debugWindows() (by host id), when it is
  // a window that the Qt viewer windows made.
  static FindTarget firstWindow(std::weak_ptr<ViewerController> controller);
  ~ViewerDebug();
  ViewerDebug(const ViewerDebug&) = delete;
  ViewerDebug& operator=(const ViewerDebug&) = delete;

  void run(const std::string& line);

 private:
  std::weak_ptr<ViewerController> controller_;
  const std::shared_ptr<Executor> main_;
  FindTarget findTarget_;
  const std::shared_ptr<ViewerDebugSendBound> sends_;
};

}  // namespace tessaranth::ui
