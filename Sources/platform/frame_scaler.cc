/*
 * Resizes BGRX pictures in two ways: convert() hands a crop to a CropScaler, and scale() splits
 * the picture into colour planes, scales each and merges them again. The planes are members reused
 * between calls, so calls must not overlap.
 */
#include "platform/frame_scaler.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <utility>

namespace tessaranth {

void FrameScaler::Plane::resize(int width, int height) {
  // Rounds the row length up to a multiple of 64 bytes: width 100 gives a stride of 128, width 64
  // stays 64.
  const int padded = (width + 63) / 64 * 64;
  const std::size_t size = static_cast<std::size_t>(padded) * height;
  // The old pixels stay in this case, so callers must overwrite the whole visible area.
  if (stride == padded && bytes.size() == size) return;
  stride = padded;
  bytes.assign(size, 0);
}

bool FrameScaler::convert(const BgrxView& source, const XRect& crop, PixelBuffer& output) {
  // One band on the caller's thread: these pictures are small or rare.
  if (!crops_) crops_ = std::make_unique<CropScaler>(0, 1);
  return crops_->convert(source, crop, output);
}

bool FrameScaler::scale(const BgrxView& source, PixelBuffer& output) {
  if (output.format() != PixelFormat::bgrx || source.width <= 0 || source.height <= 0 ||
      output.width() <= 0 || output.height() <= 0)
    return false;
  const int width = output.width();
  const int height = output.height();
  sourceR_.resize(source.width, source.height);
  sourceG_.resize(source.width, source.height);
  sourceB_.resize(source.width, source.height);
  libyuv::SplitARGBPlane(source.data, source.stride, sourceR_.data(), sourceR_.stride,
                         sourceG_.data(), sourceG_.stride, sourceB_.data(), sourceB_.stride,
                         nullptr, 0, source.width, source.height);
  Plane* r = &sourceR_;
  Plane* g = &sourceG_;
  Plane* b = &sourceB_;
  // At equal sizes the source planes are merged directly, and the scaled ones are left untouched.
  if (width != source.width || height != source.height) {
    for (auto [from, to] : {std::pair{&sourceR_, &scaledR_}, std::pair{&sourceG_, &scaledG_},
                            std::pair{&sourceB_, &scaledB_}}) {
      to->resize(width, height);
      libyuv::ScalePlane(from->data(), from->stride, source.width, source.height, to->data(),
                         to->stride, width, height, libyuv::kFilterBox);
    }
    r = &scaledR_;
    g = &scaledG_;
    b = &scaledB_;
  }
  // No alpha plane: libyuv fills it with 255.
  libyuv::MergeARGBPlane(r->data(), r->stride, g->data(), g->stride, b->data(), b->stride, nullptr,
                         0, output.plane(0), output.stride(0), width, height);
  return true;
}

}  // namespace tessaranth
