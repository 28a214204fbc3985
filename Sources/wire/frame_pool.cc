#include "wire/frame_pool.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessaranth {
namespace {

bool shorter(const Bytes& buffer, std::size_t length) { return buffer.size() < length; }

}  // namespace

Bytes FramePool::remove(std::vector<Bytes>::iterator at) {
  Bytes buffer = std::move(*at);
  spare_.erase(at);
  bytes_ -= buffer.capacity();
  return buffer;
}

Bytes FramePool::take(std::size_t length) {
  Bytes buffer;
  auto fit = std::lower_bound(spare_.begin(), spare_.end(), length, shorter);
  if (fit != spare_.end()) {
    // A much longer buffer stays for a frame of its own size: shrinking it for a small frame
    // would only mean filling it again when it grows back.
    if (fit->size() <= 2 * length + kSmallSlack) buffer = remove(fit);
  } else if (!spare_.empty()) {
    buffer = remove(std::prev(spare_.end()));
  }
  // Shrinking writes nothing; only growth beyond the buffer's last size is zero-filled.
  buffer.resize(length);
  return buffer;
}

Bytes FramePool::takeAny() {
  if (spare_.empty()) return {};
  return remove(std::prev(spare_.end()));
}

void FramePool::giveReceived(Bytes frame) {
  if (frame.capacity() > kMaxKeptReceived) return;
  give(std::move(frame));
}

void FramePool::give(Bytes buffer) {
  const std::size_t capacity = buffer.capacity();
  if (capacity == 0 || capacity > kMaxBytes) return;
  // Full: make room by letting the shortest buffers go, unless the newcomer is the shortest.
  while (spare_.size() >= kMaxBuffers || bytes_ + capacity > kMaxBytes) {
    if (spare_.empty() || spare_.front().size() >= buffer.size()) return;
    remove(spare_.begin());
  }
  bytes_ += capacity;
  spare_.insert(std::lower_bound(spare_.begin(), spare_.end(), buffer.size(), shorter),
                std::move(buffer));
}

}  // namespace tessaranth
