#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "wire/log.h"

namespace tessaranth {

// Log lines that someone outside sets going (a peer's requests, a stranger's connections, a
// phone's state), paced per kind with LinePace; a timer on the owner's queue writes the last held
// line of a kind once its window ends. The lines are written in the order they came: a line that
// passes, and a window's end, take out before their own line the lines other kinds held before
// it (their windows go on), so the log ends on the latest word, however the lines were timed. What
// is held is written when the log goes too. One per owner, used and destroyed on `queue`; the timer
// holds the paces weakly, so the owner may go at any time.
class PacedLog {
 public:
  // Where the lines go: the program's log; a test reads them itself.
  using Write = std::function<void(std::string_view line)>;

  PacedLog(Executor& queue, std::size_t kinds, Write write = Log::info);
  ~PacedLog();
  PacedLog(const PacedLog&) = delete;
  PacedLog& operator=(const PacedLog&) = delete;

  // Logs `line` now, or holds it under the pace of `kind` (below the `kinds` given).
  void info(std::size_t kind, std::string line);

 private:
  struct Paces;
  static void flush(const std::shared_ptr<Paces>& paces);

  std::shared_ptr<Paces> paces_;
};

}  // namespace tessaranth
