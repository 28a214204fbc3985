/*
 * Waits on its own thread until the destructor sets done_ or the limit passes, and in the second
 * case sends SIGKILL to the PIDs collected so far.
 */
#include "support/process_watchdog.h"

#include <signal.h>

namespace tessaranth::test {

ProcessWatchdog::ProcessWatchdog(std::chrono::seconds limit)
    : thread_([this, limit] {
        std::unique_lock lock(mutex_);
        // The wait gives up mutex_, so watch() can add PIDs meanwhile.
        if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
        fired_ = true;
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
      }) {}

ProcessWatchdog::~ProcessWatchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ProcessWatchdog::watch(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.push_back(pid);
}

bool ProcessWatchdog::fired() {
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace tessaranth::test
