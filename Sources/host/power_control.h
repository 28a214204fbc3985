#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/published.h"
#include "session/power_manager.h"
#include "wire/user_defaults.h"

namespace tessaranth {

// Lid mode and the power locks for the host controller, which owns one and calls it on the main
// queue. It writes the controller's published `lidModeEnabled`, `onACPower`,
// `lidHelperInstalled` and `lastError`, which it is given and which outlive it. On Linux the
// lid helper is logind itself: "installed" means logind answers, and nothing is ever installed.
class PowerControl {
 public:
  struct Outputs {
    Published<bool>* lidModeEnabled;
    Published<bool>* onACPower;
    Published<bool>* lidHelperInstalled;
    Published<std::optional<std::string>>* lastError;
    // Why lid-closed mode cannot work here, once "Set up" found out; none otherwise. May be null.
    Published<std::optional<std::string>>* lidUnavailable = nullptr;
  };

  // Publishes the stored lid mode ("lidMode", on when absent) at once.
  PowerControl(std::shared_ptr<PowerManager> power, std::shared_ptr<UserDefaults> defaults,
               Outputs outputs);

  // The did-set of HostController.lidModeEnabled: publishes and stores "lidMode", then
  // updates the locks with the last known link state.
  void setLidModeEnabled(bool on);
  // HostController.updatePower(), with whether there is a live session: mains power, the
  // power manager's locks (linked and streaming both mean "live" here) and the helper flag.
  void updatePower(bool live);
  // HostController.installLidHelper(): nothing to install; republishes the helper flag and
  // updates the locks. Where logind does not answer, that is the failure: lastError says
  // "Lid-closed setup failed: <why>" and lidUnavailable keeps the reason for the row (a cancelled
  // prompt, "-128", would change neither; none occurs here).
  void installLidHelper();

  PowerManager& power() { return *power_; }

 private:
  std::shared_ptr<PowerManager> power_;
  std::shared_ptr<UserDefaults> defaults_;
  Outputs outputs_;
  bool live_ = false;
};

}  // namespace tessaranth
