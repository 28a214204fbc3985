#include "session/hand_off_count.h"

#include <utility>

namespace tessaranth {

std::shared_ptr<HandOffCount> HandOffCount::make(std::function<void()> drained) {
  return std::make_shared<HandOffCount>(std::move(drained));
}

HandOffCount::HandOffCount(std::function<void()> drained) : drained_(std::move(drained)) {}

std::shared_ptr<void> HandOffCount::take(std::size_t bytes) {
  ++records_;
  bytes_ += bytes;
  return std::shared_ptr<void>(nullptr,
                               [self = shared_from_this(), bytes](void*) { self->release(bytes); });
}

bool HandOffCount::hold() {
  if (records_.load() <= kMaxRecords && bytes_.load() <= kMaxBytes) return false;
  held_.store(true);
  // The work may have come down between the look above and the flag: a release that saw no flag
  // then will not end the hold, so look again. One that saw it ends it, and this one must not.
  if (atHalf() && held_.exchange(false)) return false;
  return true;
}

void HandOffCount::release(std::size_t bytes) {
  --records_;
  bytes_ -= bytes;
  if (held_.load() && atHalf() && held_.exchange(false)) drained_();
}

bool HandOffCount::atHalf() const {
  return records_.load() <= kMaxRecords / 2 && bytes_.load() <= kMaxBytes / 2;
}

}  // namespace tessaranth
