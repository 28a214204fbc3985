// FrameScaler::toScreen: decoded pictures to BGRA for the screen, through libswscale.

#include "platform/frame_scaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tessaranth {
namespace {

constexpr int kRowAlign = 64;
// Bands of rows converted at once: the conversion of a phone-sized picture takes about as long
// as its decoding on one core, and the picture waits for both.
constexpr int kThreads = 4;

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

// The matrix the stream declares for its colours, as libswscale names it. A stream that says
// nothing is taken as BT.709, what high-definition video means by default.
int matrixOf(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU709;
  }
}

// The output buffer belongs to its ScreenPicture: libswscale only borrows it.
void keepBuffer(void*, std::uint8_t*) {}

}  // namespace

void FrameScaler::FreeSws::operator()(SwsContext* context) const { sws_freeContext(context); }

void FrameScaler::FreeFrame::operator()(AVFrame* frame) const { av_frame_free(&frame); }

bool FrameScaler::toScreen(const DecodedFrame& frame, int width, int height, ScreenPicture& out) {
  const AVFrame* source = frame.frame();
  if (!source || source->width <= 0 || source->height <= 0 || width <= 0 || height <= 0)
    return false;
  bool fullRange = source->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = plainFormat(static_cast<AVPixelFormat>(source->format), fullRange);
  if (!sws_isSupportedInput(format)) return false;

  const int matrix = matrixOf(source->colorspace);
  const SwsShape shape{source->width, source->height, format, width, height, fullRange, matrix};
  if (!sws_ || !(swsShape_ == shape)) {
    sws_.reset(sws_alloc_context());
    swsShape_ = {};
    if (!sws_) return false;
    SwsContext* c = sws_.get();
    av_opt_set_int(c, "srcw", source->width, 0);
    av_opt_set_int(c, "srch", source->height, 0);
    av_opt_set_int(c, "src_format", format, 0);
    av_opt_set_int(c, "dstw", width, 0);
    av_opt_set_int(c, "dsth", height, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "threads", kThreads, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
      sws_.reset();
      return false;
    }
    // The picture's own matrix and range: a phone's BT.601 picture read as BT.709 shows pure
    // red with a tenth of green in it.
    const int* coefficients = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(c, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
    swsShape_ = shape;
  }
  if (!swsTarget_) swsTarget_.reset(av_frame_alloc());
  if (!swsTarget_) return false;

  const int stride = (width * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  if (out.pixels.size() != size) out.pixels.resize(size);
  out.width = width;
  out.height = height;
  out.stride = stride;
  out.ptsMicros = frame.ptsMicros();

  AVFrame* target = swsTarget_.get();
  av_frame_unref(target);
  target->format = AV_PIX_FMT_BGRA;
  target->width = width;
  target->height = height;
  target->data[0] = out.pixels.data();
  target->linesize[0] = stride;
  target->buf[0] = av_buffer_create(out.pixels.data(), size, keepBuffer, nullptr, 0);
  if (!target->buf[0]) return false;
  const int scaled = sws_scale_frame(sws_.get(), target, source);
  av_frame_unref(target);
  return scaled >= 0;
}

}  // namespace tessaranth
