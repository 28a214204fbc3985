/*
 * Reads two boolean properties of logind over a shared bus. A null bus, a failed read or a value
 * of another type gives no answer, which callers can tell apart from false.
 */
#include "platform/logind_session_state.h"

namespace tessaranth {

namespace {

const SystemBus::Interface kManager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager"};
const SystemBus::Interface kSession{"org.freedesktop.login1",
                                    "/org/freedesktop/login1/session/auto",
                                    "org.freedesktop.login1.Session"};

}  // namespace

LogindSessionState::LogindSessionState(std::shared_ptr<SystemBus> bus,
                                       std::chrono::milliseconds timeout)
    : bus_(std::move(bus)), timeout_(timeout) {}

std::optional<bool> LogindSessionState::lidClosed() { return flag(kManager, "LidClosed"); }

std::optional<bool> LogindSessionState::locked() { return flag(kSession, "LockedHint"); }

// Nothing is cached: each call asks the bus again and hands it timeout_ as the limit for the wait.
std::optional<bool> LogindSessionState::flag(const SystemBus::Interface& object, const char* name) {
  if (!bus_) return std::nullopt;
  auto value = bus_->getProperty(object, name, timeout_);
  if (!value) return std::nullopt;
  if (const bool* b = std::get_if<bool>(&*value)) return *b;
  return std::nullopt;
}

}  // namespace tessaranth
