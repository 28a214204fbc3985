#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"

namespace tessaranth {

// Bounds a quit. Once armed (as a quitting signal arrives, on the signal watch's own thread, so
// that a main thread held up elsewhere cannot delay it; or as the Quit command starts the
// shutdown), a thread of its own waits `limit` of steady time. If the process is still there
// then, it logs one line naming the part the quit was waiting for ("host: the displays did not
// end in time; quitting without it") and ends the process with the quit's status, 0, without
// the exit's destructors: a part that did not end may hold a thread that they would wait for.
// The thread holds what it shares with this object and is never joined, so it also covers the
// process's own exit after main() returns. Any thread.
class QuitDeadline {
 public:
  static constexpr Duration kLimit = std::chrono::seconds(8);

  struct Dependencies {
    Duration limit = kLimit;
    // Ends the process; by default standard output and error are flushed and it exits at once.
    std::function<void(int status)> end;
  };

  QuitDeadline() : QuitDeadline(Dependencies()) {}
  explicit QuitDeadline(Dependencies dependencies);
  // The deadline stands: the object's end does not call it off.
  ~QuitDeadline() = default;
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;

  // Starts the count, waiting for `part`, unless it runs already (then nothing changes).
  void arm(std::string part);
  // The part the quit waits for from now on, as the log line names it.
  void waitingFor(std::string part);
  bool armed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth
