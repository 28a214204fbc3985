#include "platform/frame_scaler.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <utility>

#include "platform/bgrx_to_nv12.h"

namespace tessaranth {

void FrameScaler::Plane::resize(int width, int height) {
  const int padded = (width + 63) / 64 * 64;
  const std::size_t size = static_cast<std::size_t>(padded) * height;
  if (stride == padded && bytes.size() == size) return;
  stride = padded;
  bytes.assign(size, 0);
}

bool FrameScaler::convert(const BgrxView& source, const XRect& crop, PixelBuffer& output) {
  if (output.format() != PixelFormat::nv12 || crop.width <= 0 || crop.height <= 0 || crop.x < 0 ||
      crop.y < 0 || crop.x + crop.width > source.width || crop.y + crop.height > source.height)
    return false;
  const int width = output.width();
  const int height = output.height();
  const std::uint8_t* pixels = source.data + static_cast<std::ptrdiff_t>(crop.y) * source.stride +
                               static_cast<std::ptrdiff_t>(crop.x) * 4;
  if (crop.width == width && crop.height == height) {
    convertBgrxToNv12(pixels, source.stride, width, height, output.plane(0), output.stride(0),
                      output.plane(1), output.stride(1));
    return true;
  }

  if (!converted_ || converted_->width() != crop.width || converted_->height() != crop.height)
    converted_ = std::make_unique<PixelBuffer>(PixelFormat::nv12, crop.width, crop.height);
  PixelBuffer& crops = *converted_;
  convertBgrxToNv12(pixels, source.stride, crop.width, crop.height, crops.plane(0), crops.stride(0),
                    crops.plane(1), crops.stride(1));

  // Box down (an average of what each output pixel covers), bilinear up.
  const libyuv::FilterMode filter = libyuv::kFilterBox;
  libyuv::ScalePlane(crops.plane(0), crops.stride(0), crop.width, crop.height, output.plane(0),
                     output.stride(0), width, height, filter);
  const int cropChromaWidth = (crop.width + 1) / 2;
  const int cropChromaHeight = crops.planeHeight(1);
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = output.planeHeight(1);
  cropU_.resize(cropChromaWidth, cropChromaHeight);
  cropV_.resize(cropChromaWidth, cropChromaHeight);
  outU_.resize(chromaWidth, chromaHeight);
  outV_.resize(chromaWidth, chromaHeight);
  libyuv::SplitUVPlane(crops.plane(1), crops.stride(1), cropU_.data(), cropU_.stride, cropV_.data(),
                       cropV_.stride, cropChromaWidth, cropChromaHeight);
  libyuv::ScalePlane(cropU_.data(), cropU_.stride, cropChromaWidth, cropChromaHeight, outU_.data(),
                     outU_.stride, chromaWidth, chromaHeight, filter);
  libyuv::ScalePlane(cropV_.data(), cropV_.stride, cropChromaWidth, cropChromaHeight, outV_.data(),
                     outV_.stride, chromaWidth, chromaHeight, filter);
  libyuv::MergeUVPlane(outU_.data(), outU_.stride, outV_.data(), outV_.stride, output.plane(1),
                       output.stride(1), chromaWidth, chromaHeight);
  return true;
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
