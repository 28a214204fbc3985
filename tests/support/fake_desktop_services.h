#pragma once

#include <optional>
#include <string>

#include "support/child_process.h"

namespace tessaranth::test {

// The desktop's session-bus services for a test ("fake_desktop_services.py" on a private bus):
// a StatusNotifierWatcher with one live item ("nm-applet", "Network") and one whose owner is
// gone, and a ScreenSaver that counts inhibitions. `which` is "watcher", "screensaver" or
// "both".
class FakeDesktopServices {
 public:
  FakeDesktopServices(const std::string& busAddress, const std::string& which = "both");

  bool running() const { return process_.has_value(); }
  // The screen-saver inhibitions held now; nothing when the fake does not answer.
  std::optional<int> inhibitors();
  // Inhibitions the fake dropped because their client left the bus.
  std::optional<int> clientsGone();

 private:
  std::optional<int> ask(const std::string& line);
  std::optional<ChildProcess> process_;
};

}  // namespace tessaranth::test
