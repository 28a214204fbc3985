#include "wire/send_rate.h"

namespace tessaranth {

void SendRate::start(MonoTime now, std::uint64_t acknowledged) {
  last_ = now;
  acknowledged_ = acknowledged;
  backlogged_ = false;
  rate_.reset();
}

void SendRate::tick(MonoTime now, std::uint64_t acknowledged, bool backlogged) {
  const double seconds = toSeconds(now - last_);
  const std::uint64_t taken = acknowledged > acknowledged_ ? acknowledged - acknowledged_ : 0;
  if (backlogged_ && backlogged && taken > 0 && seconds > 0) {
    const double sample = static_cast<double>(taken) / seconds;
    // Half the old: a rate that changes is followed within a few seconds, one odd second is not
    // taken for it.
    rate_ = rate_ ? (*rate_ + sample) / 2 : sample;
  }
  last_ = now;
  acknowledged_ = acknowledged;
  backlogged_ = backlogged;
}

std::optional<std::size_t> SendRate::ahead() const {
  if (!rate_) return std::nullopt;
  return static_cast<std::size_t>(*rate_ * toSeconds(kAhead));
}

}  // namespace tessaranth
