#include "wire/paced_log.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/line_pace.h"

namespace tessaranth {

struct PacedLog::Paces {
  Executor& queue;
  Write write;
  std::vector<LinePace> kinds;
  // Per kind, the number of its last held line among all lines given (meaningful while it holds).
  std::vector<std::uint64_t> heldAt;
  std::uint64_t given = 0;
  ScopedTimer flush;
  MonoTime armedFor{};
  std::weak_ptr<Paces> self;

  // Arms the flush for the earliest end of a window that holds lines, unless it is armed for
  // that end or an earlier one.
  void arm(MonoTime now) {
    std::optional<MonoTime> next;
    for (const LinePace& pace : kinds) {
      if (const auto until = pace.heldUntil(); until && (!next || *until < *next)) next = until;
    }
    if (!next || (flush.isActive() && armedFor <= *next)) return;
    armedFor = *next;
    flush = queue.after(std::max(Duration::zero(), *next - now), [weak = self] {
      if (auto paces = weak.lock()) PacedLog::flush(paces);
    });
  }

  // Writes the held lines numbered up to `last`, in the order they came: those whose window is
  // over at `now` open a new one, the others are released from a window that goes on (all of
  // them, without a `now`).
  void writeHeld(std::uint64_t last, std::optional<MonoTime> now) {
    std::vector<std::size_t> order;
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      if (kinds[kind].heldUntil() && heldAt[kind] <= last) order.push_back(kind);
    }
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return heldAt[a] < heldAt[b]; });
    for (const std::size_t kind : order) {
      LinePace& pace = kinds[kind];
      const std::string line = now && *pace.heldUntil() <= *now ? pace.flush(*now) : pace.release();
      write(line);
    }
  }
};

PacedLog::PacedLog(Executor& queue, std::size_t kinds, Write write)
    : paces_(std::make_shared<Paces>(Paces{queue,
                                           std::move(write),
                                           std::vector<LinePace>(kinds),
                                           std::vector<std::uint64_t>(kinds, 0),
                                           0,
                                           {},
                                           {},
                                           {}})) {
  paces_->self = paces_;
}

PacedLog::~PacedLog() {
  // An owner that goes inside a window still says how its bursts ended.
  paces_->writeHeld(std::numeric_limits<std::uint64_t>::max(), std::nullopt);
}

void PacedLog::info(std::size_t kind, std::string line) {
  Paces& paces = *paces_;
  const MonoTime now = paces.queue.clock().now();
  const std::uint64_t number = ++paces.given;
  if (std::string passed = paces.kinds.at(kind).pass(std::move(line), now); !passed.empty()) {
    // Whatever the other kinds hold came before it; its own held lines are in its " (N more)".
    paces.writeHeld(number - 1, now);
    paces.write(passed);
    paces.arm(now);
    return;
  }
  paces.heldAt[kind] = number;
  paces.arm(now);
}

void PacedLog::flush(const std::shared_ptr<Paces>& paces) {
  paces->flush = ScopedTimer();
  const MonoTime now = paces->queue.clock().now();
  // The latest held line whose window is over: the lines other kinds held before it go out with
  // it, so that none of them comes after it in the log.
  std::optional<std::uint64_t> last;
  for (std::size_t kind = 0; kind < paces->kinds.size(); ++kind) {
    if (const auto until = paces->kinds[kind].heldUntil(); until && *until <= now) {
      last = std::max(last.value_or(0), paces->heldAt[kind]);
    }
  }
  if (last) paces->writeHeld(*last, now);
  paces->arm(now);
}

}  // namespace tessaranth
