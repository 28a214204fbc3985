#pragma once

#include <memory>

#include "platform/system_bus.h"
#include "platform/wake_signal.h"

namespace tessaranth {

// The wake signal from systemd-logind: its Manager emits PrepareForSleep(true) before the machine
// sleeps and PrepareForSleep(false) once it has resumed; the latter is the wake. Without a system
// bus (containers, CI) it stays silent; a logind that starts later is still heard, as the match
// is held by the bus. Reports run on the bus's thread.
class LogindWakeSignal final : public WakeSignal {
 public:
  // `bus` may be shared with other readers of logind; nothing means no system bus.
  explicit LogindWakeSignal(std::shared_ptr<SystemBus> bus);
  ~LogindWakeSignal() override;

  void start(Handler onWake) override;

 private:
  std::shared_ptr<SystemBus> bus_;
  std::unique_ptr<SystemBus::Subscription> subscription_;
};

}  // namespace tessaranth
