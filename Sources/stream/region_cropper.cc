#include "stream/region_cropper.h"

#include "wire/log.h"

namespace tessaranth {
std::optional<RegionCropper::Result> RegionCropper::crop(const BgrxView& native, const Rect& source,
                                                         int width, int height) {
  if (width <= 0 || height <= 0 || native.width <= 0 || native.height <= 0) return std::nullopt;
  const RegionPlanner::PixelCrop mapped =
      RegionPlanner::pixelCrop(source, native.width, native.height);
  const XRect pixels{static_cast<int>(mapped.crop.x), static_cast<int>(mapped.crop.y),
                     static_cast<int>(mapped.crop.width), static_cast<int>(mapped.crop.height)};
  if (!pool_ || pool_->width() != width || pool_->height() != height) {
    // Buffers are made as pictures are in flight, not ahead: the first picture of a stream
    // waits for one buffer's memory, not six.
    pool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, 1);
  }
  auto picture = pool_->acquire();
  if (!picture) return std::nullopt;
  if (!scaler_.convert(native, pixels, *picture)) {
    if (!scaler_.lastCancelled()) Log::info("capture: crop failed (-1)");
    return std::nullopt;
  }
  return Result{std::move(picture), mapped.extent};
}

}  // namespace tessaranth
