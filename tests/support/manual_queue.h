#pragma once

#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "base/executor.h"
#include "support/manual_clock.h"

namespace tessaranth::test {

// A serial executor that runs work only when the test asks (runUntilIdle, advance), on the
// test's thread, with timers on a ManualClock: fully deterministic virtual time. The thread that
// makes it is its only user; after refuseOtherThreads(), work handed to it from any other thread
// (a real queue's reply that should have gone to a queue the test steps) aborts with the queue's
// name, since it would race the test's stepping and make virtual time depend on real time.
class ManualQueue final : public Executor {
 public:
  explicit ManualQueue(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(),
                       std::string name = "tessaranth.test");
  ~ManualQueue() override;

  const std::string& name() const override { return name_; }
  Clock& clock() const override { return *clock_; }
  ManualClock& manualClock() const { return *clock_; }
  const std::shared_ptr<ManualClock>& sharedClock() const { return clock_; }

  void async(std::function<void()> work) override;
  // Runs `work` at once on the caller's thread (after the work queued before it).
  void sync(std::function<void()> work) override;
  bool isCurrent() const override { return running_; }

  // Runs queued work, including work queued meanwhile, until none is left. Returns the count.
  std::size_t runUntilIdle();
  // Moves virtual time forward by `d`, running the queue at every deadline on the way, so that
  // work queued by a timer runs at that timer's time.
  void advance(Duration d);
  std::size_t pending() const { return work_.size(); }
  // From now on, work handed over by a thread other than the one that made the queue aborts.
  void refuseOtherThreads() { refuseOthers_ = true; }

 private:
  // Aborts when refusing and the caller is not the owning thread.
  void checkThread(const char* what) const;

  std::string name_;
  std::thread::id owner_ = std::this_thread::get_id();
  bool refuseOthers_ = false;
  std::shared_ptr<ManualClock> clock_;
  std::deque<std::function<void()>> work_;
  bool running_ = false;
};

// The same stepping for a real queue whose timers run on a ManualClock: drains the queue (with a
// sync round trip) at each deadline, so a watchdog over a real socket is tested in virtual time.
void advanceAndDrain(ManualClock& clock, Executor& queue, Duration d);

}  // namespace tessaranth::test
