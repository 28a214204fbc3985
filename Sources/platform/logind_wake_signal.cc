/*
 * Turns logind's PrepareForSleep signal into wake reports, through one bus match held from start
 * until destruction.
 */
#include "platform/logind_wake_signal.h"

namespace tessaranth {

LogindWakeSignal::LogindWakeSignal(std::shared_ptr<SystemBus> bus) : bus_(std::move(bus)) {}

LogindWakeSignal::~LogindWakeSignal() {
  // The match goes first so that no report runs while the rest is torn down.
  subscription_.reset();
  bus_.reset();
}

void LogindWakeSignal::start(Handler onWake) {
  // While a match is held, a further start changes nothing and the first handler stays in place.
  if (!bus_ || subscription_) return;
  const SystemBus::Interface manager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager"};
  subscription_ = bus_->matchSignal(
      manager, "PrepareForSleep",
      [onWake = std::move(onWake)](const std::vector<SystemBus::Value>& arguments) {
        // A signal without arguments, or whose first one is not a boolean, is ignored.
        if (arguments.empty()) return;
        const bool* start = std::get_if<bool>(&arguments.front());
        if (start && !*start) onWake();
      });
}

std::unique_ptr<WakeSignal> WakeSignal::system() {
  return std::make_unique<LogindWakeSignal>(SystemBus::open());
}

}  // namespace tessaranth
