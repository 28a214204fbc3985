/*
 * Blurs an NV12 picture by shrinking each plane to half size and stretching it back. Luma goes
 * straight from source to output, while the interleaved chroma is split, softened plane by plane
 * and merged again. The planes take turns in one half-size scratch buffer, and the result stays in
 * the object's own output, which the next call overwrites or replaces.
 */
#include "platform/picture_softener.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace tessaranth {
namespace {

// Rounds up so that an odd size keeps its last row or column: 5 gives 3, and 1 gives 1, not an
// empty plane.
int halved(int size) { return (size + 1) / 2; }

}  // namespace

const PixelBuffer* PictureSoftener::soften(const PixelBuffer& picture) {
  if (picture.format() != PixelFormat::nv12) return nullptr;
  const int width = picture.width();
  const int height = picture.height();
  if (!out_ || out_->width() != width || out_->height() != height) resize(width, height);
  softenPlane(picture.plane(0), picture.stride(0), width, height, out_->plane(0), out_->stride(0));
  // Cb and Cr on planes of their own: libyuv's scalers of interleaved pairs weigh neighbours
  // 127/128, which would tint the whole picture by a code value or two.
  const int chromaWidth = halved(width);
  const int chromaHeight = halved(height);
  libyuv::SplitUVPlane(picture.plane(1), picture.stride(1), chroma_[0].data(), chromaWidth,
                       chroma_[1].data(), chromaWidth, chromaWidth, chromaHeight);
  // Softening in place works because the first scaling has read the whole plane into half_ before
  // the second writes to it.
  for (auto& plane : chroma_) {
    softenPlane(plane.data(), chromaWidth, chromaWidth, chromaHeight, plane.data(), chromaWidth);
  }
  libyuv::MergeUVPlane(chroma_[0].data(), chromaWidth, chroma_[1].data(), chromaWidth,
                       out_->plane(1), out_->stride(1), chromaWidth, chromaHeight);
  return out_.get();
}

void PictureSoftener::softenPlane(const std::uint8_t* in, int inStride, int width, int height,
                                  std::uint8_t* out, int outStride) {
  const int halfWidth = halved(width);
  const int halfHeight = halved(height);
  libyuv::ScalePlane(in, inStride, width, height, half_.data(), halfWidth, halfWidth, halfHeight,
                     libyuv::kFilterBox);
  libyuv::ScalePlane(half_.data(), halfWidth, halfWidth, halfHeight, out, outStride, width, height,
                     libyuv::kFilterBilinear);
}

void PictureSoftener::resize(int width, int height) {
  out_ = std::make_unique<PixelBuffer>(PixelFormat::nv12, width, height);
  // Luma sets the size: 1920 × 1080 needs 960 × 540 here, a chroma plane only 480 × 270.
  half_.resize(static_cast<std::size_t>(halved(width)) * halved(height));
  const std::size_t chroma = static_cast<std::size_t>(halved(width)) * halved(height);
  for (auto& plane : chroma_) plane.resize(chroma);
}

}  // namespace tessaranth
