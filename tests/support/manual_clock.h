#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace tessaranth::test {

// Virtual time: nothing moves until the test advances it. Wake-ups fire in deadline order, each
// with now() set to its own deadline, so timers that re-arm themselves fire once per interval.
class ManualClock final : public Clock {
 public:
  ManualClock();

  MonoTime now() const override;
  WallTime wallNow() const override;
  TimerHandle wakeAt(MonoTime deadline, std::function<void()> fire) override;

  // Fires every wake-up due up to now + d, then sets now to now + d.
  void advance(Duration d);
  void advanceTo(MonoTime t);
  // Fires only the earliest pending wake-up if it is due by `limit`; false when none is.
  bool fireNext(MonoTime limit);
  std::optional<MonoTime> nextDeadline() const;
  std::size_t pendingWakeups() const;
  // Every wake-up armed so far, fired, cancelled or pending.
  std::uint64_t wakeupsArmed() const;
  void setWall(WallTime wall);

 private:
  mutable std::mutex mutex_;
  MonoTime now_;
  WallTime wallAtStart_;
  MonoTime start_;
  std::multimap<MonoTime, std::pair<std::uint64_t, std::function<void()>>> wakeups_;
  std::uint64_t nextId_ = 0;
};

}  // namespace tessaranth::test
