#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// The decisions of the application's launch sequence, as one pure function of what the start
// finds: the environment, the stored first-launch flags, the host's state, the desktop and where
// the executable lives. The application performs the plan in the sequence's order; the plan
// itself touches nothing. A plain value; any thread.
struct LaunchPlan {
  struct Inputs {
    const char* tessaranthHome = nullptr;  // TESSARANTH_HOME (nullptr when absent)
    const char* viewer = nullptr;          // TESSARANTH_VIEWER
    const char* showWindow = nullptr;      // TESSARANTH_SHOW_WINDOW
    std::string executable;                // the executable's real path (links resolved)
    bool launchedBefore = false;           // the user default "launchedBefore"
    bool loginItemMoved = false;           // the user default "loginItemMovedToVembarlow"
    bool needsSetup = false;               // the host controller's `needsSetup`
    bool launchAtLogin = false;            // the host controller's `launchAtLogin`
    bool trayAvailable = true;             // a tray host shows status items
  };

  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };

  // A developer instance (TESSARANTH_HOME present) runs beside the installed one: no single
  // instance, update driver, status item, first-launch window or launch at login, and its
  // first-launch flags stay unwritten.
  bool developer = false;
  bool singleInstance = false;  // claim the instance socket (the URL handler's counterpart)
  bool showConnect = false;     // developer: TESSARANTH_VIEWER opens the connect window
  bool startUpdater = false;
  bool statusItem = false;
  bool logNoTray = false;  // one line: no tray host, so the window stands in for it
  bool showWindow = false;
  bool activateWindow = false;       // bring it to the front with focus (not for a developer)
  std::optional<Size> resizeWindow;  // developer: the content size, centred
  bool installed = false;            // the executable lives under /usr/ or /opt/
  bool switchOnLaunchAtLogin = false;
  bool moveLoginItem = false;       // moveLoginItemToThisApp()
  bool markLoginItemMoved = false;  // write "loginItemMovedToVembarlow" true
  bool markLaunchedBefore = false;  // write "launchedBefore" true, last

  static LaunchPlan make(const Inputs& inputs);

  // Whether a real executable path counts as installed by the system's package manager (the
  // place where launch at login is switched on by itself): it begins with "/usr/" or "/opt/".
  static bool isInstalledPath(std::string_view executable);
  // TESSARANTH_SHOW_WINDOW's size: the value split at every lower-case "x" (empty pieces
  // dropped), the pieces that read as finite decimal numbers kept; a size when exactly two
  // remain. "1280x800" is 1280 by 800; "1280X800" is none.
  static std::optional<Size> windowSize(std::string_view value);

  bool operator==(const LaunchPlan&) const = default;
};

}  // namespace tessaranth
