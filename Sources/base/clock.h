#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/timer_handle.h"

namespace tessaranth {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline constexpr double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// The source of time for everything that waits: monotonic time for intervals, wall time for
// stored and shown dates, and the wake-ups behind every queue timer. Production uses
// Clock::system(); tests inject a ManualClock and drive watchdogs and back-offs in virtual time
// while sockets stay real. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual MonoTime now() const = 0;
  virtual WallTime wallNow() const = 0;

  // Calls `fire` once, on some thread, at or after `deadline`, unless the handle is cancelled
  // first. Queues wrap `fire` so that the work itself runs on the queue.
  virtual TimerHandle wakeAt(MonoTime deadline, std::function<void()> fire) = 0;

  // The process-wide real clock (steady and system clocks, asio timers on the shared pool).
  static std::shared_ptr<Clock> system();
};

}  // namespace tessaranth
