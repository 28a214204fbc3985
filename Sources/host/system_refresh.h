#pragma once

#include <functional>
#include <memory>

#include "platform/status_probe.h"

namespace tessaranth {

// The values of HostController.refreshSystem(), read for the controller to publish on the main
// queue. On X11 the screen-recording and accessibility permissions do not exist: they count as
// granted when capture and XTest work (the status probe's answers); under Wayland both read
// false. The lid comes from the status probe (logind, else ACPI); a machine without a lid
// reads open.
class SystemRefresh {
 public:
  struct Values {
    bool screenRecordingGranted = false;
    bool accessibilityGranted = false;
    bool lidHelperInstalled = false;
    bool lidClosed = false;
    bool launchAtLogin = false;
    bool operator==(const Values&) const = default;
  };
  struct Outcome {
    Values values;
    // The lid differs from the published value: the controller publishes lidClosed, tells the
    // live session that the topology changed and calls updatePower(). The log line is written
    // here.
    bool lidChanged = false;
  };

  SystemRefresh(std::shared_ptr<StatusProbe> status, std::function<bool()> lidHelperInstalled,
                std::function<bool()> launchAtLogin);

  // refreshSystem()'s reading, against the lid the controller has published. Logs "host: lid
  // closed" or "host: lid opened" when the lid changed.
  Outcome refresh(bool publishedLidClosed);

 private:
  std::shared_ptr<StatusProbe> status_;
  std::function<bool()> lidHelperInstalled_;
  std::function<bool()> launchAtLogin_;
};

}  // namespace tessaranth
