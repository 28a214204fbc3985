#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "ui/host_ui.h"
#include "ui/main_window_nav.h"
#include "ui/viewer_port.h"
#include "wire/user_defaults.h"

class QApplication;

namespace tessaranth {

namespace ui {
class AppUpdater;
class MainWindow;
class QtMainQueue;
}  // namespace ui

// The windowed side of the application: Qt on the host's X display (the xcb platform unless
// QT_QPA_PLATFORM chooses another), the event loop that also drives the main queue, the fonts,
// the Fusion style with the dark palette, and the main window, created on its first show and
// kept until the process ends. Closing a window never ends the program; quit() does. Made on
// the GUI thread after the host is built, and destroyed before the host goes: the window reads
// the host's state until then. Main queue (the GUI thread) only.
class AppShell {
 public:
  struct Options {
    // A developer instance (TESSARANTH_HOME): no frame memory, and a window only on request.
    bool developer = false;
    // TESSARANTH_SHOW_WINDOW, when set.
    std::optional<std::string> showWindow;
    // Where the main window's frame is remembered (not used by a developer instance).
    std::shared_ptr<UserDefaults> defaults;
    // The update driver the main window's updates panel reads; null: the window's own.
    ui::AppUpdater* updater = nullptr;
    // The viewer side, once the program composes one; null: the windows and menus leave the
    // viewer's controls out.
    std::unique_ptr<ui::ViewerPort> viewer;
  };

  // Whether a process with this environment runs with windows at all: every normal instance, a
  // developer instance only with TESSARANTH_SHOW_WINDOW (else it is the headless host).
  static bool windowed(const Options& options) { return !options.developer || options.showWindow; }

  AppShell(MainQueue& main, std::unique_ptr<ui::HostUi> host, Options options);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // The launch's window step: a normal instance shows the main window, active; a developer
  // instance applies TESSARANTH_SHOW_WINDOW's size and shows it without activating.
  void launch();
  // `showWindow(activate:)`: creates the window on first use, refreshes, shows.
  void showWindow(bool activate);
  // Runs the event loop until quit(), then ends the toolkit's own worker threads.
  int exec();
  void quit();

  ui::HostUi& host() { return *host_; }
  ui::MainWindowNav& nav() { return nav_; }
  // The viewer side, or null.
  ui::ViewerPort* viewer() const { return viewer_.get(); }
  // The main window once it was first shown; null before.
  ui::MainWindow* window() const { return window_.get(); }

 private:
  // The main window, made on first use.
  ui::MainWindow& ensureWindow();

  Options options_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<ui::QtMainQueue> pump_;
  std::unique_ptr<ui::HostUi> host_;
  // Its windows go with it, before the host and Qt.
  std::unique_ptr<ui::ViewerPort> viewer_;
  ui::MainWindowNav nav_;
  std::unique_ptr<ui::MainWindow> window_;
};

}  // namespace tessaranth
