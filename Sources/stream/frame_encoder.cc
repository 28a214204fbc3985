/*
 * Adapts VideoEncoder to the FrameEncoder interface and builds such encoders on request. The
 * factory from videoEncoders() passes the request and the output callback to a new VideoEncoder;
 * after that, the adapter forwards each call to it.
 */
#include "stream/frame_encoder.h"

#include <limits>

#include "wire/log.h"
#include "wire/number.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

class VideoFrameEncoder final : public FrameEncoder {
 public:
  explicit VideoFrameEncoder(std::unique_ptr<VideoEncoder> encoder)
      : encoder_(std::move(encoder)) {}

  VideoCodec codec() const override { return encoder_->codec(); }
  int width() const override { return encoder_->width(); }
  int height() const override { return encoder_->height(); }
  bool smooth() const override { return encoder_->smooth(); }
  std::int64_t bitrate() const override { return encoder_->bitrate(); }
  void setBitrate(std::int64_t bitsPerSecond) override {
    // The interface carries 64-bit rates and the encoder takes an int; the factory narrows the
    // first rate the same way.
    encoder_->setBitrate(saturating<int>(bitsPerSecond));
  }
  std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer> picture, bool forceKey,
                                      Quality quality) override {
    return encoder_->encode(std::move(picture), forceKey, quality);
  }
  // Only silences the encoder; it is destroyed together with this adapter, which is its sole
  // owner.
  void invalidate() override { encoder_->silence(); }

 private:
  std::unique_ptr<VideoEncoder> encoder_;
};

}  // namespace

EncoderFactory videoEncoders(std::shared_ptr<CompressionSessionFactory> sessions) {
  // Captured by value, so the session factory lives as long as any copy of the returned function.
  return [sessions](const EncoderRequest& request,
                    FrameEncoder::Output output) -> std::unique_ptr<FrameEncoder> {
    try {
      return std::make_unique<VideoFrameEncoder>(std::make_unique<VideoEncoder>(
          request.codec, request.width, request.height, request.fps,
          saturating<int>(request.bitrate), request.smooth, std::move(output), sessions));
    } catch (const WireError& error) {
      // Only a WireError becomes a null encoder; other exceptions reach the caller.
      Log::debug("pipeline: " + error.describe());
      return nullptr;
    }
  };
}

}  // namespace tessaranth
