#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/system_bus.h"

namespace tessaranth {

// Two questions that systemd-logind answers for the status a host reports: whether the lid is
// closed (the Manager's "LidClosed") and whether this user's session is locked (the session's
// "LockedHint", on logind's "auto" session: the caller's own, else the user's graphical one).
// Nothing when there is no bus, no logind or no such property. Each answer is one short
// synchronous call on the shared bus connection; any thread.
class LogindSessionState {
 public:
  // `bus` may be null (no system bus): every answer is then nothing.
  explicit LogindSessionState(std::shared_ptr<SystemBus> bus,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

  std::optional<bool> lidClosed();
  std::optional<bool> locked();

 private:
  std::optional<bool> flag(const SystemBus::Interface& object, const char* name);

  std::shared_ptr<SystemBus> bus_;
  std::chrono::milliseconds timeout_;
};

}  // namespace tessaranth
