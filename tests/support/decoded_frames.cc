/*
 * Builds an AVFrame of one flat colour by allocating its planes and writing each sample, with
 * subsampling and bit depth taken from the pixel format's descriptor.
 */
#include "support/decoded_frames.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <stdexcept>

namespace tessaranth::test {

DecodedFrame uniformFrame(int format, int width, int height, int y, int cb, int cr, bool fullRange,
                          std::uint64_t ptsMicros) {
  AVFrame* frame = av_frame_alloc();
  DecodedFrame owned(frame);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->pts = static_cast<std::int64_t>(ptsMicros);
  // Format and size must be set by now, since libavutil works out the planes and line sizes from
  // them.
  if (av_frame_get_buffer(frame, 0) < 0) throw std::runtime_error("no frame buffer");
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  const int depth = descriptor->comp[0].depth;
  // Negating around the shift rounds up, so an odd size keeps its last chroma sample: width 5 with
  // shift 1 gives 3, not 2.
  const int chromaWidth = -((-width) >> descriptor->log2_chroma_w);
  const int chromaHeight = -((-height) >> descriptor->log2_chroma_h);
  auto put = [&](int plane, int x, int row, int value) {
    std::uint8_t* line =
        frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane];
    if (depth > 8) {
      // Scales an 8-bit value to the format's depth: 128 becomes 512 at 10 bits.
      const auto sample = static_cast<std::uint16_t>(value << (depth - 8));
      std::memcpy(line + 2 * x, &sample, 2);
    } else {
      line[x] = static_cast<std::uint8_t>(value);
    }
  };
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) put(0, x, row, y);
  }
  // NV12 keeps Cb and Cr side by side in plane 1; the other formats handled here have a plane for
  // each.
  const bool interleaved = format == AV_PIX_FMT_NV12;
  for (int row = 0; row < chromaHeight; ++row) {
    for (int x = 0; x < chromaWidth; ++x) {
      if (interleaved) {
        put(1, 2 * x, row, cb);
        put(1, 2 * x + 1, row, cr);
      } else {
        put(1, x, row, cb);
        put(2, x, row, cr);
      }
    }
  }
  return owned;
}

}  // namespace tessaranth::test
