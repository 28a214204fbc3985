/*
 * Queued closures run one at a time from work_, and advance() alternates between firing one clock
 * wake-up and draining what it queued. running_ is set around each closure and is what isCurrent()
 * answers.
 */
#include "support/manual_queue.h"

#include <cstdio>
#include <cstdlib>

namespace tessaranth::test {

ManualQueue::ManualQueue(std::shared_ptr<ManualClock> clock, std::string name)
    : name_(std::move(name)), clock_(std::move(clock)) {}

ManualQueue::~ManualQueue() { detachTimers(); }

void ManualQueue::checkThread(const char* what) const {
  if (!refuseOthers_ || std::this_thread::get_id() == owner_) return;
  std::fprintf(stderr, "tessaranth: %s onto the manual queue %s from a thread other than its own\n",
               what, name_.c_str());
  std::abort();
}

void ManualQueue::async(std::function<void()> work) {
  checkThread("async");
  work_.push_back(std::move(work));
}

void ManualQueue::sync(std::function<void()> work) {
  checkThread("sync");
  // Work that is still running cannot be finished first from within itself, so a nested sync
  // aborts.
  if (running_) std::abort();
  runUntilIdle();
  running_ = true;
  work();
  running_ = false;
}

std::size_t ManualQueue::runUntilIdle() {
  std::size_t count = 0;
  while (!work_.empty()) {
    auto work = std::move(work_.front());
    work_.pop_front();
    running_ = true;
    work();
    running_ = false;
    ++count;
  }
  return count;
}

void ManualQueue::advance(Duration d) {
  auto target = clock_->now() + d;
  runUntilIdle();
  while (clock_->fireNext(target)) runUntilIdle();
  // Covers the stretch after the last deadline: with wake-ups at 10 and 25 ms, advancing by 30 ms
  // drains the queue at 10, 25 and finally 30.
  clock_->advanceTo(target);
  runUntilIdle();
}

void advanceAndDrain(ManualClock& clock, Executor& queue, Duration d) {
  auto target = clock.now() + d;
  queue.sync([] {});
  while (clock.fireNext(target)) queue.sync([] {});
  clock.advanceTo(target);
  queue.sync([] {});
}

}  // namespace tessaranth::test
