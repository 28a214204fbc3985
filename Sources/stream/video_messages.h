#pragma once

#include <cstdint>
#include <optional>

#include "stream/geometry.h"
#include "stream/video_codec.h"
#include "wire/bytes.h"

namespace tessaranth {

// Turns the encoder's output into VIDEO_CONFIG (when the parameter sets change) and VIDEO_FRAME
// payloads, numbering frames from 1 across the pipeline's whole life (never reset by a new encoder,
// wrapping from 2^32 - 1 to 0). Confined to the pipeline's queue.
class VideoMessages {
 public:
  struct Output {
    std::optional<Bytes> config;  // send first, when present
    Bytes frame;
    std::uint32_t id = 0;
  };

  // The encoder that made `frame` has this codec and picture size. A region client's frames carry
  // the region tag of `extent` on a display of `screen` pixels.
  Output build(const EncodedFrame& frame, VideoCodec codec, int width, int height,
               bool regionClient, Size screen, const Rect& extent);

  // A new encoder: its first parameter sets are sent again even when equal to the last ones.
  void forgetParameterSets() { sentParams_.clear(); }

  std::uint32_t nextFrameId() const { return nextFrameId_; }
  // For tests of the wrap, and for a pipeline that continues a numbering.
  void setNextFrameId(std::uint32_t id) { nextFrameId_ = id; }

  // 20 bytes: u16 screen width and height (truncated, clamped to 0...65535), then the extent's
  // minimum x, minimum y, width and height as f32.
  static Bytes regionTag(Size screen, const Rect& extent);

  static Bytes configPayload(VideoCodec codec, int width, int height, ByteView parameterSets);

 private:
  Bytes sentParams_;
  std::uint32_t nextFrameId_ = 1;
};

}  // namespace tessaranth
