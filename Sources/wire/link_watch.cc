/*
 * Judges at each watchdog tick whether a link's peer is still alive. look gathers the transport's
 * counters into one snapshot; tick feeds it to two clocks, one for unacknowledged sending and one
 * for silence, and weighs their results against the caller's limits. start gives both clocks their
 * first time and counts.
 */
#include "wire/link_watch.h"

#include <algorithm>
#include <chrono>

#include "wire/frame_transport.h"

namespace tessaranth {

long long LinkWatch::Verdict::limitSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

std::string LinkWatch::Verdict::reason() const {
  const std::string seconds = std::to_string(limitSeconds()) + "s";
  switch (ground) {
    case Ground::stuck:
      return "stuck for " + seconds + " (" + kStuckWhy + ")";
    case Ground::silent:
      return "silent for " + seconds;
    case Ground::none:
      break;
  }
  return "alive";
}

LinkWatch::Look LinkWatch::look(const FrameTransport& transport, bool arrivedCounts) {
  Look look;
  if (arrivedCounts) look.arrived = transport.arrivedBytes();
  look.hold = transport.readHoldState();
  look.pending = transport.unsentBytes();
  look.progress = transport.sendProgress();
  return look;
}

void LinkWatch::start(MonoTime now, std::uint64_t arrived, std::uint64_t acknowledged) {
  silence_.start(now, arrived);
  sending_.start(now, acknowledged);
}

LinkWatch::Verdict LinkWatch::tick(MonoTime now, const Look& look, Limits limits) {
  const Duration stuck = sending_.tick(now, look.pending, look.progress);
  // Has to follow the sending clock's tick, because behindOwnSends is read here and should reflect
  // this look's progress.
  const Duration silent = silence_.tick(now, look.arrived, look.hold, sending_.behindOwnSends());
  Verdict verdict;
  verdict.waiting = sending_.waiting();
  // The larger of the two wins: a stuck limit of 8 s becomes 60 s behind a shut window, while one
  // above 60 s stays.
  const Duration stuckLimit =
      sending_.drainingBehindShutWindow() ? std::max(limits.stuck, kShutWindowStuck) : limits.stuck;
  if (stuck > stuckLimit) {
    verdict.ground = Ground::stuck;
    verdict.limit = stuckLimit;
  } else if (silent > limits.silent) {
    verdict.ground = Ground::silent;
    verdict.limit = limits.silent;
  }
  return verdict;
}

}  // namespace tessaranth
