#pragma once

#include <memory>
#include <vector>

#include "platform/compression_session.h"
#include "platform/video_decoder.h"

namespace tessaranth {

// What the viewer's video needs of the decoder layer: a decoder for a format, opened with the
// layer's attempts (hardware first when asked), and the samples decoded with it. The system's
// one is VideoDecoder itself; tests give a fake that makes pictures by hand. Used from one
// queue at a time (the decoding queue).
class VideoDecoding {
 public:
  class Decoder {
   public:
    virtual ~Decoder() = default;
    virtual VideoDecoder::Result decode(const CompressedSample& sample) = 0;
    virtual VideoDecoder::Backend backend() const = 0;
  };

  // The decoder (none when every attempt failed) and the attempts that failed, in order.
  struct Opened {
    std::unique_ptr<Decoder> decoder;
    std::vector<VideoDecoder::FailedAttempt> failed;
  };

  virtual ~VideoDecoding() = default;
  virtual Opened open(const VideoFormat& format, const VideoDecoder::Options& options) = 0;

  // VideoDecoder::openAttempts and the decoders it makes.
  static std::shared_ptr<VideoDecoding> system();
};

}  // namespace tessaranth
