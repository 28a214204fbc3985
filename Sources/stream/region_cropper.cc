#include "stream/region_cropper.h"

#include <algorithm>
#include <cmath>

#include "wire/log.h"

namespace tessaranth {
namespace {

// Nearest integer, halves away from zero, of v / 2, doubled: an even pixel edge.
int evenEdge(double v) { return 2 * static_cast<int>(std::round(v / 2)); }

}  // namespace

PixelCrop pixelCrop(const Rect& source, int width, int height) {
  auto axis = [](double near, double far, int size) {
    const int x0 = evenEdge(near * size);
    int x1 = evenEdge(far * size);
    x1 = std::max(x0 + 2, x1);
    x1 = std::min(x1, size);
    return std::pair<int, int>{x0, x1};
  };
  const auto [x0, x1] = axis(source.x, source.maxX(), width);
  const auto [y0, y1] = axis(source.y, source.maxY(), height);
  PixelCrop result;
  result.crop = XRect{x0, y0, x1 - x0, y1 - y0};
  result.extent = Rect{double(x0) / width, double(y0) / height, double(x1 - x0) / width,
                       double(y1 - y0) / height};
  return result;
}

std::optional<RegionCropper::Result> RegionCropper::crop(const BgrxView& native, const Rect& source,
                                                         int width, int height) {
  if (width <= 0 || height <= 0 || native.width <= 0 || native.height <= 0) return std::nullopt;
  const PixelCrop mapped = pixelCrop(source, native.width, native.height);
  if (!pool_ || pool_->width() != width || pool_->height() != height) {
    pool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, 6);
  }
  auto picture = pool_->acquire();
  if (!picture) return std::nullopt;
  if (!scaler_.convert(native, mapped.crop, *picture)) {
    Log::info("capture: crop failed (-1)");
    return std::nullopt;
  }
  return Result{std::move(picture), mapped.extent};
}

}  // namespace tessaranth
