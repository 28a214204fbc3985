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
// fails and the caller drops its picture. Thread-safe: buffers are taken on one queue and
// released on others.
class PixelBufferPool {
 public:
  PixelBufferPool(PixelFormat format, int width, int height, std::size_t minimum = 6,
                  std::size_t maximum = 16);

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // A buffer nobody else holds, or nullptr when all `maximum` are in use.
  std::shared_ptr<PixelBuffer> acquire();
  std::size_t allocated() const;

 private:
  PixelFormat format_;
  int width_;
  int height_;
  std::size_t maximum_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

}  // namespace tessaranth
