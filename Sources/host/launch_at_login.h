#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "base/published.h"
#include "base/timer_handle.h"
#include "host/login_item.h"

namespace tessaranth {

// Launch at login for the host controller, which owns one and calls it on the main queue. It
// writes the controller's published `launchAtLogin` and `lastError`, which it is given and which
// outlive it; its one retry timer dies with it.
class LaunchAtLogin {
 public:
  struct Outputs {
    Published<bool>* launchAtLogin;
    Published<std::optional<std::string>>* lastError;
  };

  LaunchAtLogin(std::shared_ptr<LoginItem> item, Executor& mainQueue, Outputs outputs);

  // HostController.setLaunchAtLogin(_:): registers or unregisters, puts a failure into
  // lastError as "Launch at login: <error>", then publishes launchAtLogin from the status.
  void setLaunchAtLogin(bool on);
  // HostController.moveLoginItemToThisApp(): after a rename, points the entry at this copy;
  // when that leaves launch at login off, tries once more 2.0 s later.
  void moveLoginItemToThisApp();
  // The value for refreshSystem(): the item is enabled.
  bool enabled() const;

  static constexpr Duration kRetryDelay = std::chrono::seconds(2);

 private:
  std::shared_ptr<LoginItem> item_;
  Executor& main_;
  Outputs outputs_;
  ScopedTimer retry_;
};

}  // namespace tessaranth
