/*
 * Puts VideoDecoder behind the VideoDecoding interface. Opening runs the layer's attempts and
 * wraps the decoder that came out of them; from then on each sample and each backend question goes
 * straight through to it.
 */
#include "platform/video_decoding.h"

namespace tessaranth {
namespace {

class LayerDecoder final : public VideoDecoding::Decoder {
 public:
  explicit LayerDecoder(std::unique_ptr<VideoDecoder> decoder) : decoder_(std::move(decoder)) {}
  VideoDecoder::Result decode(const CompressedSample& sample) override {
    return decoder_->decode(sample);
  }
  VideoDecoder::Backend backend() const override { return decoder_->backend(); }

 private:
  std::unique_ptr<VideoDecoder> decoder_;
};

class LayerDecoding final : public VideoDecoding {
 public:
  Opened open(const VideoFormat& format, const VideoDecoder::Options& options) override {
    auto attempts = VideoDecoder::openAttempts(format, options);
    Opened opened;
    opened.failed = std::move(attempts.failed);
    // The variant holds an error instead when no attempt succeeded; decoder then stays null and
    // the failed list tells why.
    if (auto* decoder = std::get_if<std::unique_ptr<VideoDecoder>>(&attempts.opened))
      opened.decoder = std::make_unique<LayerDecoder>(std::move(*decoder));
    return opened;
  }
};

}  // namespace

std::shared_ptr<VideoDecoding> VideoDecoding::system() { return std::make_shared<LayerDecoding>(); }

}  // namespace tessaranth
