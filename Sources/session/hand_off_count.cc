#include "session/hand_off_count.h"

#include <utility>

namespace tessaranth {

std::shared_ptr<HandOffCount> HandOffCount::make(std::function<void()> drained, Bounds bounds) {
  return std::make_shared<HandOffCount>(std::move(drained), bounds);
}

HandOffCount::HandOffCount(std::function<void()> drained, Bounds bounds)
    : drained_(std::move(drained)), bounds_(bounds) {}

std::shared_ptr<void> HandOffCount::take(std::size_t bytes) {
  ++records_;
  bytes_ += bytes;
  return std::shared_ptr<void>(nullptr,
                               [self = shared_from_this(), bytes](void*) { self->release(bytes); });
}

bool HandOffCount::hold() {
  if (records_.load() <= bounds_.records && bytes_.load() <= bounds_.bytes) return false;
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
  return records_.load() <= bounds_.records / 2 && bytes_.load() <= bounds_.bytes / 2;
}

}  // namespace tessaranth
