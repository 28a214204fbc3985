/*
 * Virtual time is one mutex-guarded now_ plus a multimap of wake-ups ordered by deadline. wakeAt()
 * adds entries, fireNext() takes out the earliest and runs it, and advanceTo() repeats that until
 * nothing is due, then settles on the target. Callbacks run with the mutex released, so they can
 * read the clock or arm further wake-ups without deadlock.
 */
#include "support/manual_clock.h"

namespace tessaranth::test {

ManualClock::ManualClock()
    : now_(MonoTime(std::chrono::hours(1000))),
      wallAtStart_(WallTime(std::chrono::seconds(1'800'000'000))),
      start_(now_) {}

MonoTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallAtStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void ManualClock::setWall(WallTime wall) {
  std::lock_guard lock(mutex_);
  // Moves the wall start back by the virtual time already passed, so wallNow() gives `wall` at
  // this instant: setting 12:00 ten minutes in stores 11:50.
  wallAtStart_ = wall - std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

TimerHandle ManualClock::wakeAt(MonoTime deadline, std::function<void()> fire) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = ++nextId_;
    // Whoever first sets the shared flag wins, so `fire` runs at most once.
    wakeups_.emplace(deadline, std::make_pair(id, [cancelled, fire = std::move(fire)] {
                       if (!cancelled->exchange(true)) fire();
                     }));
  }
  return TimerHandle(cancelled, [this, deadline, id] {
    std::lock_guard lock(mutex_);
    // Several wake-ups can share a deadline, so the id picks the right one; if it has already
    // fired, nothing is found.
    auto [first, last] = wakeups_.equal_range(deadline);
    for (auto it = first; it != last; ++it) {
      if (it->second.first == id) {
        wakeups_.erase(it);
        break;
      }
    }
  });
}

bool ManualClock::fireNext(MonoTime limit) {
  std::function<void()> fire;
  {
    std::lock_guard lock(mutex_);
    if (wakeups_.empty() || wakeups_.begin()->first > limit) return false;
    auto it = wakeups_.begin();
    // An overdue wake-up fires at the current time, as now_ must not go backwards.
    if (it->first > now_) now_ = it->first;
    fire = std::move(it->second.second);
    wakeups_.erase(it);
  }
  fire();
  return true;
}

void ManualClock::advanceTo(MonoTime t) {
  while (fireNext(t)) {
  }
  std::lock_guard lock(mutex_);
  if (t > now_) now_ = t;
}

void ManualClock::advance(Duration d) { advanceTo(now() + d); }

std::optional<MonoTime> ManualClock::nextDeadline() const {
  std::lock_guard lock(mutex_);
  if (wakeups_.empty()) return std::nullopt;
  return wakeups_.begin()->first;
}

std::uint64_t ManualClock::wakeupsArmed() const {
  std::lock_guard lock(mutex_);
  return nextId_;
}

std::size_t ManualClock::pendingWakeups() const {
  std::lock_guard lock(mutex_);
  return wakeups_.size();
}

}  // namespace tessaranth::test
