#include "platform/frame_scaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tessaranth {

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

bool FrameScaler::convert(const BgrxView& source, const XRect& crop, PixelBuffer& output) {
  if (output.format() != PixelFormat::nv12 || crop.width <= 0 || crop.height <= 0 || crop.x < 0 ||
      crop.y < 0 || crop.x + crop.width > source.width || crop.y + crop.height > source.height)
    return false;
  const bool sameSize = crop.width == output.width() && crop.height == output.height();
  context_ = sws_getCachedContext(context_, crop.width, crop.height, AV_PIX_FMT_BGR0,
                                  output.width(), output.height(), AV_PIX_FMT_NV12,
                                  sameSize ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!context_) return false;
  // RGB in, BT.709 video-range YCbCr out.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(context_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* sourcePlanes[1] = {source.data +
                                         static_cast<std::ptrdiff_t>(crop.y) * source.stride +
                                         static_cast<std::ptrdiff_t>(crop.x) * 4};
  const int sourceStrides[1] = {source.stride};
  std::uint8_t* outputPlanes[2] = {output.plane(0), output.plane(1)};
  const int outputStrides[2] = {output.stride(0), output.stride(1)};
  return sws_scale(context_, sourcePlanes, sourceStrides, 0, crop.height, outputPlanes,
                   outputStrides) > 0;
}

}  // namespace tessaranth
