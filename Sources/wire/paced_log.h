#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/executor.h"
#include "base/timer_handle.h"

namespace tessaranth {

// Log lines that someone outside sets going (a peer's requests, a stranger's connections, a
// phone's state), paced per kind with LinePace; a timer on the owner's queue writes the last held
// line of a kind once its window ends, so the log still ends on the latest word. One per owner,
// used on `queue` only; the timer holds the paces weakly, so the owner may go at any time.
class PacedLog {
 public:
  PacedLog(Executor& queue, std::size_t kinds);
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
