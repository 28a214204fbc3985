#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaranth::test {

// Kills the processes it watches, by their PIDs, once `limit` has passed while it still lives:
// a test step that hangs on a child (the real program, a helper) then fails within its time
// instead of holding the run and the display lock. Its own thread; watch() from any thread.
class ProcessWatchdog {
 public:
  explicit ProcessWatchdog(std::chrono::seconds limit);
  ~ProcessWatchdog();
  ProcessWatchdog(const ProcessWatchdog&) = delete;
  ProcessWatchdog& operator=(const ProcessWatchdog&) = delete;

  void watch(pid_t pid);
  // Whether the limit passed and the processes were killed.
  bool fired();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<pid_t> pids_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace tessaranth::test
