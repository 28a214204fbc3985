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
// then, it first lets go of what the host holds down on the machine (the release given to
// releaseFirst(): the keys and buttons a peer pressed, which the server would keep down after
// the process), waiting at most `releaseLimit` for it, since the parts that did not end may be
// what it would wait for; then it logs one line naming the part the quit was waiting for ("host:
// the displays did not end in time; quitting without it") and ends the process with the quit's
// status, 0, without the exit's destructors: a part that did not end may hold a thread that they
// would wait for.
// The thread holds what it shares with this object and is never joined, so it also covers the
// process's own exit after main() returns. Any thread.
class QuitDeadline {
 public:
  static constexpr Duration kLimit = std::chrono::seconds(8);
  static constexpr Duration kReleaseLimit = std::chrono::seconds(2);

  struct Dependencies {
    Duration limit = kLimit;
    Duration releaseLimit = kReleaseLimit;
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
  // What the end lets go of first, run on a thread of its own; it replaces an earlier one. The
  // end may come after the parts it lets go of are gone: it refers to them weakly.
  void releaseFirst(std::function<void()> release);
  bool armed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth
