/*
 * Ties the launch, the menu commands and the requests of a second start to the AppShell. The
 * constructor prepares the menus and the file chooser; launch() then takes either the short
 * developer path or fills LaunchSequence's steps with callbacks into this object. Commands that
 * need the main window go through showWindow(), which also attaches the menu bar, because the
 * window may not exist until then.
 */
#include "app/app_delegate.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdlib>
#include <system_error>

#include "app/app_shell.h"
#include "app/launch_sequence.h"
#include "ui/about_dialog.h"
#include "ui/app_updater.h"
#include "ui/file_chooser.h"
#include "ui/main_window.h"
#include "ui/menu_actions.h"
#include "ui/status_item.h"
#include "wire/log.h"

namespace tessaranth {

LaunchPlan::Inputs AppDelegate::inputs(const UserDefaults& defaults, bool needsSetup,
                                       bool launchAtLogin) {
  LaunchPlan::Inputs in;
  in.tessaranthHome = std::getenv("TESSARANTH_HOME");
  in.viewer = std::getenv("TESSARANTH_VIEWER");
  in.showWindow = std::getenv("TESSARANTH_SHOW_WINDOW");
  std::error_code error;
  // With the error argument a failed read gives an empty path instead of an exception.
  in.executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // A flag that was never stored counts as false, which is what a first launch looks like.
  in.launchedBefore = defaults.boolValue(LaunchSequence::kLaunchedBefore).value_or(false);
  in.loginItemMoved = defaults.boolValue(LaunchSequence::kLoginItemMoved).value_or(false);
  in.needsSetup = needsSetup;
  in.launchAtLogin = launchAtLogin;
  in.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  return in;
}

AppDelegate::AppDelegate(AppShell& shell, ui::AppUpdater& updater, Parts parts)
    : shell_(shell),
      updater_(updater),
      parts_(std::move(parts)),
      menus_(std::make_unique<ui::MenuActions>(shell.host(), shell.viewer())),
      chooser_(std::make_unique<ui::FileChooser>(shell.host())) {
  // Every window the application shows carries the menu bar's keys.
  menus_->followWindows();
  attachMenuBar();
}

// Defined here because the unique_ptr members need the complete ui types to delete them, and the
// header only declares those types.
AppDelegate::~AppDelegate() = default;

void AppDelegate::launch(const LaunchPlan& plan) {
  // This path returns before the steps are built, so a developer instance starts no updater, makes
  // no status item and stores no first-launch flag here.
  if (plan.developer) {
    if (plan.showConnect && shell_.viewer()) shell_.viewer()->showConnect();
    shell_.launch();
    // AppShell::launch() may create the window without passing through this class's showWindow(),
    // so the bar is attached separately.
    attachMenuBar();
    return;
  }
  LaunchSequence::Steps steps;
  steps.startUpdater = [this] { updater_.start(); };
  steps.setUpStatusItem = [this] {
    status_ = std::make_unique<ui::StatusItem>(shell_.host(), updater_, shell_.viewer());
    status_->show();
  };
  steps.showWindow = [this] { showWindow(true); };
  steps.switchOnLaunchAtLogin = parts_.switchOnLaunchAtLogin;
  steps.moveLoginItem = parts_.moveLoginItem;
  steps.markTrue = [this](const std::string& key) {
    if (parts_.defaults) parts_.defaults->set(key, true);
  };
  steps.log = [](const std::string& line) { Log::info(line); };
  LaunchSequence::run(plan, steps);
}

void AppDelegate::showWindow(bool activate) {
  shell_.showWindow(activate);
  attachMenuBar();
}

void AppDelegate::showSettings() {
  showWindow(true);
  // The window scrolls once it has laid out the pass that showed it.
  shell_.host().main().async([this, alive = std::weak_ptr<bool>(alive_)] {
    // The check must come before shell_, which is reached through this.
    if (alive.lock()) shell_.nav().target = ui::Section::system;
  });
}

void AppDelegate::showAbout() {
  // Made on the first request and kept, so later requests present the same dialog.
  if (!about_) about_ = std::make_unique<ui::AboutDialog>(shell_.host(), ui::SiteLinks::current());
  about_->present();
}

void AppDelegate::chooseFilesToSend() { chooser_->choose(); }

void AppDelegate::reopen() {
  ui::ViewerPort* viewer = shell_.viewer();
  const bool viewing = viewer && !viewer->state().open->empty();
  bool anyShown = false;
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    // Popups and tooltips are top-level widgets too; counting one would make the application seem
    // visible with no real window on screen.
    if (window->isWindow() && window->isVisible() && window->windowType() != Qt::Popup &&
        window->windowType() != Qt::ToolTip) {
      anyShown = true;
    }
  }
  // With a viewer window open but hidden, and nothing else visible, viewing is true and anyShown
  // false, so the main window still comes.
  if (!viewing || !anyShown) showWindow(true);
}

void AppDelegate::openUrl(const std::string& link) {
  if (ui::ViewerPort* viewer = shell_.viewer()) {
    viewer->handle(link);
    return;
  }
  Log::info("app: a pairing link arrived; this program has no viewer to take it");
}

void AppDelegate::attachMenuBar() {
  ui::MainWindow* window = shell_.window();
  // Returning for a missing window leaves barAttached_ false, so the calls made after each show
  // can try again. Once installed, the bar is not installed a second time.
  if (barAttached_ || !window) return;
  // The main window never enters full screen; its header leaves a band at the top for the bar.
  menus_->install(*window, {.fullScreen = false, .overTop = true});
  barAttached_ = true;
}

}  // namespace tessaranth
