#pragma once

#include <optional>
#include <string>

#include "base/clock.h"

namespace tessaranth {

// The pacing of one source of log lines that someone else sets going (a decoder's messages, a
// phone's state): at most kBurst lines in each kQuiet window. The first line of a later window
// that passes carries " (N more)" for the ones held; flush() says the last held line once its
// window is over, so that the last word of a burst still reaches the log. Pure; the caller's
// clock and thread.
class LinePace {
 public:
  static constexpr int kBurst = 5;
  static constexpr Duration kQuiet = std::chrono::seconds(5);

  // The line to log, or empty when it is held.
  std::string pass(std::string line, MonoTime now);
  // When lines are held, the end of their window: from then on flush() gives the last of them.
  std::optional<MonoTime> heldUntil() const;
  // At or after heldUntil(): the last line held, with " (N more)" for the others held before
  // it, and a new window begins with it; otherwise empty.
  std::string flush(MonoTime now);
  // Now, whatever the window: the last line held, with " (N more)" as flush() gives it; the
  // window goes on, so the lines after it are still held until it ends. For a line that must not
  // reach the log after a later line of another source.
  std::string release();

 private:
  MonoTime windowStart_{};
  bool started_ = false;
  int said_ = 0;
  int held_ = 0;
  std::string lastHeld_;
};

}  // namespace tessaranth
