#pragma once

#include <atomic>
#include <memory>

#include "base/clock.h"

namespace tessaranth {

// A clock that stands at one moment: what the snapshot pictures read as now, so that every
// countdown and "ago" in them is the same however long the drawing takes. Its timers never fire.
// Thread-safe (nothing changes).
class StillClock final : public Clock {
 public:
  StillClock(MonoTime mono, WallTime wall) : mono_(mono), wall_(wall) {}
  // The real clock's present moment, held.
  static std::shared_ptr<StillClock> atPresent() {
    return std::make_shared<StillClock>(std::chrono::steady_clock::now(),
                                        std::chrono::system_clock::now());
  }

  MonoTime now() const override { return mono_; }
  WallTime wallNow() const override { return wall_; }
  TimerHandle wakeAt(MonoTime, std::function<void()>) override {
    return TimerHandle(std::make_shared<std::atomic<bool>>(false));
  }

 private:
  const MonoTime mono_;
  const WallTime wall_;
};

}  // namespace tessaranth
