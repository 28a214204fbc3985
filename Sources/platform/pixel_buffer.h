#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaranth {

// The pixel layouts that travel between capture, scaling and encoding.
enum class PixelFormat {
  nv12,  // 4:2:0 bi-planar YCbCr, BT.709 video range: plane 0 luma, plane 1 interleaved Cb Cr
  bgrx,  // 32-bit B, G, R, unused: the X server's own 24-bit depth layout
};

// One picture in memory. Buffers come from a PixelBufferPool and go back to it when the last
// shared_ptr lets go, so pictures move from capture to encoder without a copy or an allocation
// per frame. Plane rows are padded to 64 bytes for the scaler's and encoders' vector code.
class PixelBuffer {
 public:
  PixelBuffer(PixelFormat format, int width, int height);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int planeCount() const { return format_ == PixelFormat::nv12 ? 2 : 1; }
  std::uint8_t* plane(int index) { return planes_[index]; }
  const std::uint8_t* plane(int index) const { return planes_[index]; }
  int stride(int index) const { return strides_[index]; }
  int planeHeight(int index) const { return index == 0 ? height_ : (height_ + 1) / 2; }

 private:
  PixelFormat format_;
  int width_;
  int height_;
  std::vector<std::uint8_t> storage_;
  std::uint8_t* planes_[2] = {nullptr, nullptr};
  int strides_[2] = {0, 0};
};

// A set of same-sized buffers, handed out while nobody else holds them. It keeps at least
// `minimum` buffers and grows to at most `maximum` while all are in use; beyond that acquire()
// fails and the caller drops its picture. A buffer beyond `minimum` that no acquire() has handed
// out for `idleAcquires` acquisitions is freed: a burst of pictures in flight (a stalled encoder
// on a loaded machine) must not keep its memory for the rest of a stream. Thread-safe: buffers
// are taken on one queue and released on others.
class PixelBufferPool {
 public:
  // About two seconds of pictures at 60 frames a second.
  static constexpr std::uint64_t kIdleAcquires = 120;

  PixelBufferPool(PixelFormat format, int width, int height, std::size_t minimum = 6,
                  std::size_t maximum = 16, std::uint64_t idleAcquires = kIdleAcquires);

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // A buffer nobody else holds, or nullptr when all `maximum` are in use.
  std::shared_ptr<PixelBuffer> acquire();
  std::size_t allocated() const;

 private:
  struct Slot {
    std::shared_ptr<PixelBuffer> buffer;
    std::uint64_t lastUsed = 0;  // the acquisition that last handed it out
  };

  PixelFormat format_;
  int width_;
  int height_;
  std::size_t minimum_;
  std::size_t maximum_;
  std::uint64_t idleAcquires_;
  mutable std::mutex mutex_;
  std::uint64_t acquisitions_ = 0;
  // The first free one is handed out, so the ones at the back are those a burst called for.
  std::vector<Slot> slots_;
};

}  // namespace tessaranth
