#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/battery.h"
#include "platform/system_bus.h"
#include "platform/x_connection.h"

namespace tessaranth {

// The state of this machine that a host reports to its peer in every status. A value the
// machine cannot tell reads as the report's "unknown": false for the flags, no battery.
struct SystemStatus {
  bool screenRecording = false;  // the display can be captured
  bool accessibility = false;    // input can be posted
  bool lidClosed = false;
  bool locked = false;             // the user's session is locked
  std::optional<Battery> battery;  // the machine's own battery; nothing without one

  bool operator==(const SystemStatus&) const = default;
};

// Reads SystemStatus. The real one asks X, logind and sysfs; tests use a fake. Thread-safe:
// sessions read it from their own queues.
class StatusProbe {
 public:
  virtual ~StatusProbe() = default;
  virtual SystemStatus read() = 0;
};

// The Linux probe: capture works when the X display answers a 1×1 image request of its root
// window (never under Wayland, where X shows nothing of the other clients); input works when the
// display has XTEST; the lid from logind's LidClosed, else ACPI's lid state; the lock from
// logind's LockedHint; the battery from the power-supply class. The X connection is opened on
// first use and again after it breaks. Each read is a few short local round trips.
class LinuxStatusProbe final : public StatusProbe {
 public:
  using XOpener = std::function<XConnection::Result<std::unique_ptr<XConnection>>()>;

  struct Sources {
    XOpener openX = [] { return XConnection::openSession(); };
    std::shared_ptr<SystemBus> bus;  // null: no logind answers
    std::filesystem::path powerSupplyRoot = "/sys/class/power_supply";
    std::filesystem::path lidRoot = "/proc/acpi/button/lid";
  };

  // The session's display and the system bus.
  static std::shared_ptr<LinuxStatusProbe> system();

  explicit LinuxStatusProbe(Sources sources);
  ~LinuxStatusProbe() override;

  SystemStatus read() override;

 private:
  XConnection* display();

  Sources sources_;
  std::mutex mutex_;
  std::unique_ptr<XConnection> x_;
};

}  // namespace tessaranth
