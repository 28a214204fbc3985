#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/compression_session.h"
#include "platform/pixel_buffer.h"
#include "stream/video_codec.h"
#include "stream/video_encoder.h"

namespace tessaranth {

// What the stream pipeline needs of one video encoder: a fixed codec and picture size, a bit
// rate it may change, and submission of one picture at a time. The real one is VideoEncoder;
// tests use a fake that answers when the test says. Called from the pipeline's queue only; the
// output arrives on any thread and the pipeline hops it onto its queue.
class FrameEncoder {
 public:
  using Quality = VideoEncoder::Quality;
  // (frame, false): a frame; (nothing, true): encoding failed; (nothing, false): dropped.
  using Output = VideoEncoder::Output;

  virtual ~FrameEncoder() = default;

  virtual VideoCodec codec() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Built for a relayed link: short-window rate caps, and the coarse quick frames of the pump.
  virtual bool smooth() const = 0;
  virtual std::int64_t bitrate() const = 0;
  // Stores the rate and applies it to the live encoder.
  virtual void setBitrate(std::int64_t bitsPerSecond) = 0;
  // The picture's presentation time in microseconds, or nothing when nothing was submitted. A
  // refused submission is also reported through the output as failed, so the pipeline never
  // waits for a picture that is not inside the encoder.
  virtual std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer> picture,
                                              bool forceKey, Quality quality) = 0;
  // Retires the encoder on the pipeline's queue without waiting: a frame inside it is dropped,
  // not completed (its output, if any, is of an old generation), and later encode() calls submit
  // nothing. Ending it, which may wait for the encoder's threads, is its destruction: the
  // pipeline leaves that to its encoder queue.
  virtual void invalidate() = 0;
};

// What a new encoder is made for.
struct EncoderRequest {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;
  int height = 0;
  int fps = 60;
  std::int64_t bitrate = 0;
  bool smooth = false;
};

// Makes an encoder, or nothing when none can be had for the request. Opening one may take
// seconds on a loaded machine: the pipeline calls it on its encoder queue, never on a link's.
using EncoderFactory =
    std::function<std::unique_ptr<FrameEncoder>(const EncoderRequest&, FrameEncoder::Output)>;

// VideoEncoders over `sessions` (x264 and x265 by default); a failed creation is logged.
EncoderFactory videoEncoders(
    std::shared_ptr<CompressionSessionFactory> sessions = CompressionSessionFactory::system());

}  // namespace tessaranth
