#include "wire/send_watch.h"

#include <algorithm>

#include "wire/silence_watch.h"

namespace tessaranth {

void SendWatch::start(MonoTime now, std::uint64_t acknowledged) {
  lastMoved_ = now;
  lastTick_ = now;
  acknowledged_ = acknowledged;
  waiting_ = 0;
  unacknowledged_ = 0;
  behind_ = false;
}

Duration SendWatch::tick(MonoTime now, std::size_t pending, SendProgress progress) {
  const Duration sinceTick = now - lastTick_;
  lastTick_ = now;
  // Only while nothing waited in the network: what the network held, the peer could have
  // acknowledged all along, and the kernel counts acknowledgements whether this queue runs or not.
  const Duration late = SilenceWatch::lateness(sinceTick, interval_);
  if (late > Duration::zero() && unacknowledged_ == 0)
    lastMoved_ = std::min(now, lastMoved_ + late);
  unacknowledged_ = progress.unacknowledged;
  // Everything that waited at the last look lies before this mark on the acknowledged count.
  const std::uint64_t mark = acknowledged_ + waiting_;
  const bool moved = progress.acknowledged != acknowledged_;
  behind_ = moved && waiting_ > 0 && progress.acknowledged < mark;
  waiting_ = pending + progress.unacknowledged;
  if (waiting_ == 0 || moved) {
    acknowledged_ = progress.acknowledged;
    lastMoved_ = now;
  }
  return now - lastMoved_;
}

}  // namespace tessaranth
