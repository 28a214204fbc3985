#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/launch_plan.h"
#include "wire/user_defaults.h"

namespace tessaranth {

class AppShell;

namespace ui {
class AboutDialog;
class AppUpdater;
class FileChooser;
class MenuActions;
class StatusItem;
}  // namespace ui

// The application shell around the main window: the menu bar's commands (made at once, so that
// they exist before the host starts), the launch sequence from the update driver to the
// first-launch flags, the status item, About, the dialog that picks files to send, and what a
// second start asks for (reopen, a pairing link). It reaches the window and the host through the
// AppShell, which outlives it. GUI thread (the main queue) only.
class AppDelegate {
 public:
  struct Parts {
    // Where "launchedBefore" and "loginItemMovedToVembarlow" are kept.
    std::shared_ptr<UserDefaults> defaults;
    // Launch at login: switching it on and moving the login item to this copy; empty ones do
    // nothing.
    std::function<void()> switchOnLaunchAtLogin;
    std::function<void()> moveLoginItem;
  };

  // The plan's inputs for this process: its environment, its executable, the stored
  // first-launch flags, the host's state and whether a tray host shows status items (which
  // needs the Qt application).
  static LaunchPlan::Inputs inputs(const UserDefaults& defaults, bool needsSetup,
                                   bool launchAtLogin);

  AppDelegate(AppShell& shell, ui::AppUpdater& updater, Parts parts);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence after the host's start, as the plan decides it. A developer instance
  // only opens the connect window TESSARANTH_VIEWER asks for (when there is a viewer side) and
  // shows the window TESSARANTH_SHOW_WINDOW asks for.
  void launch(const LaunchPlan& plan);

  // The commands of the menus.
  void showWindow(bool activate = true);
  // The window, then, a pass of the main queue later, its system panel.
  void showSettings();
  void showAbout();
  void chooseFilesToSend();

  // A second start asked to bring the application forward: the main window comes, unless a
  // viewer window is open and some window of the application shows (that is what the user
  // wanted).
  void reopen();
  // A pairing link from a second start or the command line goes to the viewer side, which
  // opens the connect window with it. With no viewer side to take it, one line that holds
  // nothing of the link (it carries a code).
  void openUrl(const std::string& link);

  ui::StatusItem* statusItem() const { return status_.get(); }
  ui::MenuActions& menus() const { return *menus_; }

 private:
  void attachMenuBar();

  AppShell& shell_;
  ui::AppUpdater& updater_;
  Parts parts_;
  std::unique_ptr<ui::MenuActions> menus_;
  std::unique_ptr<ui::StatusItem> status_;
  std::unique_ptr<ui::AboutDialog> about_;
  std::unique_ptr<ui::FileChooser> chooser_;
  bool barAttached_ = false;
  // Work posted to a later pass finds this gone once the delegate is.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaranth
