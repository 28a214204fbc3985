#pragma once

#include <functional>
#include <string>

#include "app/launch_plan.h"

namespace tessaranth {

// The steps of a normal instance's launch once the host has started, performed in their fixed
// order as the plan decides them: the update driver, the status item (and the line that says no
// tray host shows it), the main window, launch at login, the login item's move, and last the
// first-launch flags. A developer instance performs none of them. The steps are the caller's;
// an empty one is passed over. Main queue.
class LaunchSequence {
 public:
  struct Steps {
    std::function<void()> startUpdater;
    std::function<void()> setUpStatusItem;
    std::function<void()> showWindow;  // in front and active
    std::function<void()> switchOnLaunchAtLogin;
    std::function<void()> moveLoginItem;
    // Writes a Boolean user default as true.
    std::function<void(const std::string& key)> markTrue;
    // One line for the log.
    std::function<void(const std::string& line)> log;
  };

  static constexpr const char* kLaunchedBefore = "launchedBefore";
  static constexpr const char* kLoginItemMoved = "loginItemMovedToVembarlow";

  static void run(const LaunchPlan& plan, const Steps& steps);
};

}  // namespace tessaranth
