#include "wire/send_watch.h"

#include <algorithm>

#include "wire/silence_watch.h"

namespace tessaranth {

void SendWatch::start(MonoTime now, std::uint64_t sent) {
  lastMoved_ = now;
  lastTick_ = now;
  sent_ = sent;
}

Duration SendWatch::tick(MonoTime now, std::size_t pending, std::uint64_t sent) {
  const Duration sinceTick = now - lastTick_;
  lastTick_ = now;
  if (const Duration late = SilenceWatch::lateness(sinceTick, interval_); late > Duration::zero())
    lastMoved_ = std::min(now, lastMoved_ + late);
  if (pending == 0 || sent != sent_) {
    sent_ = sent;
    lastMoved_ = now;
  }
  return now - lastMoved_;
}

}  // namespace tessaranth
