/*
 * Keeps the update state that the windows read and turns it into menu item states. The two update
 * items follow the published values, and with the initial ones both are disabled.
 */
#include "ui/app_updater.h"

namespace tessaranth::ui {

bool AppUpdater::isIdle(bool linked, std::size_t openViewerWindows, bool phoneWindowOpen) {
  return !linked && openViewerWindows == 0 && !phoneWindowOpen;
}

void AppUpdater::start() {
  if (started.get() || !isPublicBuild()) return;
}

void AppUpdater::checkForUpdates() {
  // Only a started framework could check; it never starts in this build.
}

void AppUpdater::toggleAutomaticInstall() { installsAutomatically = !installsAutomatically.get(); }

AppUpdater::ItemState AppUpdater::menuItem(Command command) const {
  switch (command) {
    case Command::checkForUpdates:
      return {canCheck.get(), false};
    case Command::toggleAutomaticInstall:
      return {started.get(), installsAutomatically.get()};
    case Command::other:
      break;
  }
  // Other commands get the default state, enabled and unchecked.
  return {};
}

}  // namespace tessaranth::ui
