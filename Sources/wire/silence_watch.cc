#include "wire/silence_watch.h"

#include <algorithm>

namespace tessaranth {

void SilenceWatch::start(MonoTime now, std::uint64_t arrived) {
  lastHeard_ = now;
  lastTick_ = now;
  arrived_ = arrived;
}

void SilenceWatch::heard(MonoTime now, std::uint64_t received) {
  lastHeard_ = std::max(lastHeard_, now);
  arrived_ = received;
}

Duration SilenceWatch::tick(MonoTime now, std::optional<std::uint64_t> arrived, ReadHoldState hold,
                            bool excused) {
  const Duration sinceTick = now - lastTick_;
  lastTick_ = now;
  // Held at the last look, now, or in between (it stopped again since): this end was not
  // reading, so none of the interval is the peer's.
  const bool held = hold.held || hold_.held || hold.stops != hold_.stops;
  hold_ = hold;
  if (held || excused) {
    lastHeard_ = std::min(now, lastHeard_ + sinceTick);
  } else if (const Duration late = lateness(sinceTick, interval_); late > Duration::zero()) {
    // The queue could not look for the excess: the peer may have talked all along.
    lastHeard_ = std::min(now, lastHeard_ + late);
  }
  if (arrived && *arrived != arrived_) {
    arrived_ = *arrived;
    lastHeard_ = now;
  }
  return now - lastHeard_;
}

}  // namespace tessaranth
