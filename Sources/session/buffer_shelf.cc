/*
 * Keeps returned buffers in a list behind one mutex and hands out the latest one first.
 */
#include "session/buffer_shelf.h"

namespace tessaranth {

Bytes BufferShelf::take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  Bytes buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void BufferShelf::give(Bytes buffer) {
  // A buffer without storage would only take up a place.
  if (buffer.capacity() == 0 || buffer.capacity() > maxCapacity_) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < maxBuffers_) spare_.push_back(std::move(buffer));
}

std::size_t BufferShelf::count() const {
  std::lock_guard lock(mutex_);
  return spare_.size();
}

}  // namespace tessaranth
