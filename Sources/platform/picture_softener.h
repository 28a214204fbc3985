#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixel_buffer.h"

namespace tessaranth {

// Makes the softened copy of an NV12 picture that a coarse frame is encoded from: every plane
// scaled down to half its size with a box filter and back up bilinearly. The encoders hold a
// frame's quantiser under the session's ceiling, so a coarse frame cannot shed its detail
// there; taking the finest detail out of the picture first makes it small all the same, and the
// frames after it carry the detail back. The buffers are made at the first picture of a size
// and kept for the next ones: no allocation per picture in steady state. Used from one thread
// at a time (the encoder's).
class PictureSoftener {
 public:
  // The softened copy of `picture`, an NV12 picture; valid until the next call. Null when
  // `picture` is not NV12.
  const PixelBuffer* soften(const PixelBuffer& picture);

 private:
  // Box filter down to half, bilinear back up into `out`, a plane of the same size as `in`.
  void softenPlane(const std::uint8_t* in, int inStride, int width, int height, std::uint8_t* out,
                   int outStride);
  void resize(int width, int height);

  std::unique_ptr<PixelBuffer> out_;
  std::vector<std::uint8_t> half_;       // one plane at half size, luma's the largest
  std::vector<std::uint8_t> chroma_[2];  // the source's Cb and Cr, split, then softened in place
};

}  // namespace tessaranth
