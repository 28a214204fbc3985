#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/compression_session.h"
#include "platform/decoded_frame.h"

namespace tessaranth {

// What a decoder needs to know before the first sample: the codec and its parameter sets
// (without start codes): H.264 sequence and picture sets, HEVC video, sequence and picture sets.
struct VideoFormat {
  CompressionCodec codec = CompressionCodec::h264;
  std::vector<std::vector<std::uint8_t>> parameterSets;

  bool operator==(const VideoFormat&) const = default;
};

// The video decoder layer: one libavcodec software decoder (FFmpeg's own H.264 or HEVC decoder)
// for one format, shared by the phone window and the viewer. Its one input form is the
// compressed sample of the encoders: NAL units behind 4-byte lengths, with the format's sets
// given once as avcC or hvcC extradata. Latency first: no frame threads (they hold pictures
// back by one per thread), low-delay output, so each sample's picture comes out of decode() at
// once. Opening checks the parameter sets strictly, so a format that opens is one the decoder
// understands. Used from one queue at a time.
class VideoDecoder {
 public:
  struct Options {
    // The largest picture (width × height) the decoder may allocate; 0 leaves libavcodec's own.
    std::int64_t maxPixels = 0;
    // Threads on the slices of one picture.
    int sliceThreads = 4;
    // AV_CODEC_FLAG_LOW_DELAY: output each picture as soon as it is decoded.
    bool lowDelay = true;
  };

  // libavcodec's error: its code (an AVERROR, negative) and its text.
  struct Error {
    int code = 0;
    std::string text;

    static Error of(int code);
  };

  using Opened = std::variant<std::unique_ptr<VideoDecoder>, Error>;
  // A picture; nothing when the sample gave none; or the decoder's error.
  using Result = std::variant<std::monostate, DecodedFrame, Error>;

  // A decoder for `format`, or the error that refused it (bad parameter sets among others).
  static Opened open(const VideoFormat& format, const Options& options);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  const VideoFormat& format() const { return format_; }

  // Decodes one sample (its data only: the format is the decoder's) and returns its picture.
  Result decode(const CompressedSample& sample);
  // Forgets the pictures it refers to; the next sample should be a key frame.
  void flush();

  struct Context;

 private:
  VideoDecoder(VideoFormat format, std::unique_ptr<Context> context);

  VideoFormat format_;
  std::unique_ptr<Context> context_;
};

}  // namespace tessaranth
