/*
 * Runs one libavcodec decoder, H.264 or HEVC, over access units handed in one at a time. The
 * constructor opens the context and allocates one packet and one frame, which each decode() call
 * fills and empties again. The context keeps its reference pictures between calls, so units have
 * to come in decoding order, starting with a key frame.
 */
#include "support/video_decoder_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <stdexcept>

namespace tessaranth::test {

struct VideoDecoderProbe::Impl {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

VideoDecoderProbe::VideoDecoderProbe(bool hevc) : impl_(std::make_unique<Impl>()) {
  const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!codec) throw std::runtime_error("no FFmpeg decoder");
  impl_->context = avcodec_alloc_context3(codec);
  // Frame threading would hold pictures back for several packets, while decode() asks for its
  // picture right after sending.
  impl_->context->thread_count = 1;
  if (avcodec_open2(impl_->context, codec, nullptr) < 0)
    throw std::runtime_error("decoder did not open");
  impl_->packet = av_packet_alloc();
  impl_->frame = av_frame_alloc();
}

VideoDecoderProbe::~VideoDecoderProbe() {
  av_frame_free(&impl_->frame);
  av_packet_free(&impl_->packet);
  avcodec_free_context(&impl_->context);
}

std::optional<VideoDecoderProbe::Picture> VideoDecoderProbe::decode(
    const std::vector<std::uint8_t>& accessUnit, bool planes) {
  // av_new_packet adds the padding that libavcodec's readers need past the end of the data, which
  // the caller's vector does not promise.
  if (av_new_packet(impl_->packet, static_cast<int>(accessUnit.size())) < 0) return std::nullopt;
  std::copy(accessUnit.begin(), accessUnit.end(), impl_->packet->data);
  const int sent = avcodec_send_packet(impl_->context, impl_->packet);
  // Released before the result is checked, so a refused packet does not keep its buffer.
  av_packet_unref(impl_->packet);
  if (sent < 0) return std::nullopt;
  // A decoder that wants more input also answers with a negative code, so an empty result covers
  // both that and an error.
  if (avcodec_receive_frame(impl_->context, impl_->frame) < 0) return std::nullopt;
  AVFrame* f = impl_->frame;
  Picture picture;
  picture.width = f->width;
  picture.height = f->height;
  picture.key = f->key_frame != 0;
  picture.colorPrimaries = f->color_primaries;
  picture.transfer = f->color_trc;
  picture.matrix = f->colorspace;
  picture.fullRange = f->color_range == AVCOL_RANGE_JPEG;
  // Copies row by row because linesize can be larger than the visible width; the output has no
  // gaps.
  auto copyPlane = [&](int index, int w, int h, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      std::copy_n(f->data[index] + static_cast<std::ptrdiff_t>(y) * f->linesize[index], w,
                  out.begin() + static_cast<std::ptrdiff_t>(y) * w);
  };
  if (planes) {
    copyPlane(0, f->width, f->height, picture.luma);
    // Chroma is halved both ways and rounded up, so a luma plane 1919 wide has chroma rows of
    // (1919 + 1) / 2 = 960 bytes.
    copyPlane(1, (f->width + 1) / 2, (f->height + 1) / 2, picture.cb);
    copyPlane(2, (f->width + 1) / 2, (f->height + 1) / 2, picture.cr);
  }
  av_frame_unref(f);
  return picture;
}

}  // namespace tessaranth::test
