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

Duration SilenceWatch::tick(MonoTime now, std::optional<std::uint64_t> arrived) {
  const Duration sinceTick = now - lastTick_;
  lastTick_ = now;
  // The queue could not look for the excess: the peer may have talked all along.
  if (sinceTick > interval_ + kLateTick)
    lastHeard_ = std::min(now, lastHeard_ + (sinceTick - interval_));
  if (arrived && *arrived != arrived_) {
    arrived_ = *arrived;
    lastHeard_ = now;
  }
  return now - lastHeard_;
}

}  // namespace tessaranth
