#include "wire/paced_log.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/line_pace.h"
#include "wire/log.h"

namespace tessaranth {

struct PacedLog::Paces {
  Executor& queue;
  std::vector<LinePace> kinds;
  ScopedTimer flush;

  // Arms the flush for the earliest end of a window that holds lines, unless it is armed.
  void arm(MonoTime now) {
    if (flush.isActive()) return;
    std::optional<MonoTime> next;
    for (const LinePace& pace : kinds) {
      if (const auto until = pace.heldUntil(); until && (!next || *until < *next)) next = until;
    }
    if (!next) return;
    flush =
        queue.after(std::max(Duration::zero(), *next - now), [weak = std::weak_ptr<Paces>(self)] {
          if (auto paces = weak.lock()) PacedLog::flush(paces);
        });
  }
  std::weak_ptr<Paces> self;
};

PacedLog::PacedLog(Executor& queue, std::size_t kinds)
    : paces_(std::make_shared<Paces>(Paces{queue, std::vector<LinePace>(kinds), {}, {}})) {
  paces_->self = paces_;
}

PacedLog::~PacedLog() = default;

void PacedLog::info(std::size_t kind, std::string line) {
  const MonoTime now = paces_->queue.clock().now();
  if (std::string passed = paces_->kinds.at(kind).pass(std::move(line), now); !passed.empty()) {
    Log::info(passed);
    return;
  }
  paces_->arm(now);
}

void PacedLog::flush(const std::shared_ptr<Paces>& paces) {
  paces->flush = ScopedTimer();
  const MonoTime now = paces->queue.clock().now();
  for (LinePace& pace : paces->kinds) {
    if (std::string line = pace.flush(now); !line.empty()) Log::info(line);
  }
  paces->arm(now);
}

}  // namespace tessaranth
