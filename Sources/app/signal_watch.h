#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "base/executor.h"

namespace tessaranth {

// Turns termination signals into work on a queue. The signal handler only writes the signal's
// number into a pipe (the one thing that is safe there); a small thread reads the pipe and runs
// `handler(signal)` on `queue`. A signal that is ignored when the watch is made (the process was
// started so) stays ignored and is not watched. One watch per process; the watched signals go
// back to their defaults when it goes. `queue` must outlive the watch. `arrived`, when given, runs
// on the reader thread as each signal comes in, before the handler is queued: for what must not
// wait for a queue that may be held up (a quit's deadline).
class SignalWatch {
 public:
  SignalWatch(Executor& queue, std::function<void(int signal)> handler, std::vector<int> watched,
              std::function<void(int signal)> arrived = {});
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // False when the pipe could not be made or a handler not installed (then nothing is watched).
  bool active() const { return active_; }

 private:
  void readLoop(int readEnd);

  Executor& queue_;
  std::function<void(int)> handler_;
  std::function<void(int)> arrived_;
  std::vector<int> signals_;
  int pipe_[2] = {-1, -1};
  bool active_ = false;
  std::thread reader_;
};

}  // namespace tessaranth
