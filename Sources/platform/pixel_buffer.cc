#include "platform/pixel_buffer.h"

#include <atomic>

namespace tessaranth {
namespace {

constexpr int kAlign = 64;

int padded(int bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

}  // namespace

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height)
    : format_(format), width_(width), height_(height) {
  if (format == PixelFormat::nv12) {
    strides_[0] = padded(width);
    strides_[1] = padded((width + 1) / 2 * 2);
  } else {
    strides_[0] = padded(width * 4);
  }
  std::size_t size = static_cast<std::size_t>(strides_[0]) * height + kAlign;
  const std::size_t lumaSize = size;
  if (format == PixelFormat::nv12) size += static_cast<std::size_t>(strides_[1]) * planeHeight(1);
  storage_.resize(size + kAlign);
  auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
  auto aligned = (base + kAlign - 1) / kAlign * kAlign;
  planes_[0] = storage_.data() + (aligned - base);
  if (format == PixelFormat::nv12) planes_[1] = planes_[0] + lumaSize;
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, std::size_t minimum,
                                 std::size_t maximum, std::uint64_t idleAcquires)
    : format_(format),
      width_(width),
      height_(height),
      minimum_(minimum),
      maximum_(maximum),
      idleAcquires_(idleAcquires) {
  for (std::size_t i = 0; i < minimum; ++i) {
    slots_.push_back({std::make_shared<PixelBuffer>(format, width, height), 0});
  }
}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = ++acquisitions_;
  // At most one buffer goes per call: the last one, when it is free and has been for long.
  if (slots_.size() > minimum_ && slots_.back().buffer.use_count() == 1 &&
      now - slots_.back().lastUsed > idleAcquires_) {
    slots_.pop_back();
  }
  for (auto& slot : slots_) {
    // Only the pool holds it: whoever had it has let go, and nobody can take it meanwhile
    // because copies are only made from the pool's own reference under this lock.
    if (slot.buffer.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      slot.lastUsed = now;
      return slot.buffer;
    }
  }
  if (slots_.size() >= maximum_) return nullptr;
  slots_.push_back({std::make_shared<PixelBuffer>(format_, width_, height_), now});
  return slots_.back().buffer;
}

std::size_t PixelBufferPool::allocated() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace tessaranth
