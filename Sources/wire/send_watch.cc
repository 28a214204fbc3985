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
  draining_ = false;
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
  windowShut_ = progress.windowShut;
  // Everything that waited at the last look lies before this mark on the acknowledged count.
  const std::uint64_t mark = acknowledged_ + waiting_;
  const bool moved = progress.acknowledged != acknowledged_;
  if (waiting_ == 0) draining_ = false;
  if (moved && waiting_ > 0) draining_ = true;
  // Whether or not some of it went in this second, once some of what waits has been
  // acknowledged: a slow link's acknowledgements come in steps seconds apart as the far end's
  // window opens. A peer that has acknowledged nothing of it is not excused: it never took it.
  behind_ = waiting_ > 0 && progress.acknowledged < mark && draining_;
  waiting_ = pending + progress.unacknowledged;
  if (waiting_ == 0 || moved) {
    acknowledged_ = progress.acknowledged;
    lastMoved_ = now;
  }
  return now - lastMoved_;
}

}  // namespace tessaranth
