#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/published.h"

namespace tessaranth::ui {

// The driver of this program's own updates, as the menus and the main window's updates panel
// read it. On this system the package manager updates the program, so no build fetches its own
// updates: start() leaves everything as it is, a check does nothing and the automatic-install
// switch only flips its own value. The published state, the menus' rule for the update items
// and the rule for when an update could install unnoticed stay, so that the windows read the same
// values in every build. Main queue (the GUI thread) only.
class AppUpdater {
 public:
  // The commands of the update items, for menuItem().
  enum class Command { checkForUpdates, toggleAutomaticInstall, other };
  struct ItemState {
    bool enabled = true;
    bool checked = false;
    bool operator==(const ItemState&) const = default;
  };

  // Whether this build drives its own updates: never here, as the system's packages update it.
  static bool isPublicBuild() { return false; }

  // Whether an update ready to install could install now without anyone noticing: nothing is
  // linked to this computer, no viewer window is open and the phone window is closed.
  static bool isIdle(bool linked, std::size_t openViewerWindows, bool phoneWindowOpen);

  // Starts the update framework in a public build; otherwise, as always here, returns.
  void start();
  // A check that the user asked for: without a started framework, nothing.
  void checkForUpdates();
  // Flips installsAutomatically; a started framework would take the new value.
  void toggleAutomaticInstall();
  // The enabled state and check mark of a menu item running `command`.
  ItemState menuItem(Command command) const;

  Published<bool> started{false};  // the framework runs
  Published<bool> canCheck{false};
  Published<std::optional<WallTime>> lastCheck;
  Published<std::optional<std::string>> available;  // the version of an update found
  Published<bool> installsAutomatically{true};
};

}  // namespace tessaranth::ui
