#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tessaranth {

class QuitDeadline;

// The normal start of the process: the host controller composed of this machine's real parts
// (the X display in $DISPLAY, RandR, XTest, logind and the session bus, the support folder, the
// relay), started once the main loop runs, and shut down cleanly on SIGTERM, SIGINT, SIGHUP or the
// Quit command, after which the process ends with 0. The quit is bounded (QuitDeadline): what
// has not ended in time is named in one line and the process ends with 0 all the same. Once the
// host is built, the windows start on the same display (AppShell) and their event loop runs the
// main queue; a developer instance without TESSARANTH_SHOW_WINDOW runs headless on the main queue's
// own loop. Whatever the host holds on the machine (pressed keys, inhibitors, the display kept on,
// a virtual display) is let go on every way out, an exception included. After a clean run the
// object's end writes "host: quit", the host's last log line, once every part is gone. Main thread
// only; one per process.
class HostApplication {
 public:
  HostApplication();
  ~HostApplication();
  HostApplication(const HostApplication&) = delete;
  HostApplication& operator=(const HostApplication&) = delete;

  // Builds, starts and runs the host until a signal's or the Quit command's shutdown has
  // completed: 0. When another instance of this user runs, hands it a reopen, or `pairingLink`
  // (a tessaranth: link from the command line), and returns 0 at once. When the host cannot run
  // here (no X display, Wayland, an X server without XTEST): one line on standard error and 1.
  int run(const std::optional<std::string>& pairingLink = std::nullopt);

 private:
  struct Parts;
  // Before the parts: a quit's bound covers their end and the process's.
  std::unique_ptr<QuitDeadline> deadline_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tessaranth
