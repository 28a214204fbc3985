// FrameScaler::toScreen: decoded pictures to BGRA for the screen, through libswscale.

#include "platform/frame_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tessaranth {
namespace {

constexpr int kRowAlign = 64;

// The "J" formats are the same layouts declared full-range; libswscale wants them as the plain
// format with the range given separately.
AVPixelFormat plainFormat(AVPixelFormat format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      fullRange = true;
      return AV_PIX_FMT_YUV440P;
    default:
      return format;
  }
}

}  // namespace

void FrameScaler::FreeSws::operator()(SwsContext* context) const { sws_freeContext(context); }

bool FrameScaler::toScreen(const DecodedFrame& frame, int width, int height, ScreenPicture& out) {
  const AVFrame* source = frame.frame();
  if (!source || source->width <= 0 || source->height <= 0 || width <= 0 || height <= 0)
    return false;
  bool fullRange = source->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = plainFormat(static_cast<AVPixelFormat>(source->format), fullRange);
  if (!sws_isSupportedInput(format)) return false;

  SwsContext* previous = sws_.get();
  sws_.reset(sws_getCachedContext(sws_.release(), source->width, source->height, format, width,
                                  height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr));
  if (!sws_) return false;
  if (sws_.get() != previous) swsRange_ = -1;
  const int range = fullRange ? 1 : 0;
  if (swsRange_ != range) {
    // BT.709 whatever the stream declares: one colour table for every stream shown.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws_.get(), coefficients, range, coefficients, 1, 0, 1 << 16, 1 << 16);
    swsRange_ = range;
  }

  const int stride = (width * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  if (out.pixels.size() != size) out.pixels.resize(size);
  out.width = width;
  out.height = height;
  out.stride = stride;
  out.ptsMicros = frame.ptsMicros();
  std::uint8_t* destination[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  const int rows = sws_scale(sws_.get(), source->data, source->linesize, 0, source->height,
                             destination, strides);
  return rows == height;
}

}  // namespace tessaranth
