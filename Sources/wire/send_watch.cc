#include "wire/send_watch.h"

#include <algorithm>

#include "wire/silence_watch.h"

namespace tessaranth {

void SendWatch::start(MonoTime now, std::uint64_t acknowledged) {
  lastMoved_ = now;
  lastTick_ = now;
  acknowledged_ = acknowledged;
  waiting_ = 0;
}

Duration SendWatch::tick(MonoTime now, std::size_t pending, SendProgress progress) {
  const Duration sinceTick = now - lastTick_;
  lastTick_ = now;
  if (const Duration late = SilenceWatch::lateness(sinceTick, interval_); late > Duration::zero())
    lastMoved_ = std::min(now, lastMoved_ + late);
  waiting_ = pending + progress.unacknowledged;
  if (waiting_ == 0 || progress.acknowledged != acknowledged_) {
    acknowledged_ = progress.acknowledged;
    lastMoved_ = now;
  }
  return now - lastMoved_;
}

}  // namespace tessaranth
