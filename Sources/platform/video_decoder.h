#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/compression_session.h"
#include "platform/decoded_frame.h"

struct AVBufferRef;
struct AVFrame;

namespace tessaranth {

// What a decoder needs to know before the first sample: the codec and its parameter sets
// (without start codes): H.264 sequence and picture sets, HEVC video, sequence and picture sets.
struct VideoFormat {
  CompressionCodec codec = CompressionCodec::h264;
  std::vector<std::vector<std::uint8_t>> parameterSets;

  bool operator==(const VideoFormat&) const = default;
};

// A picture's size in pixels.
struct VideoDimensions {
  int width = 0;
  int height = 0;
  bool operator==(const VideoDimensions&) const = default;
};

// The picture size the format's sequence set declares, after its cropping window: what every
// decoded picture of the format measures. Nothing when the format holds no sequence set or the
// first one is cut short, malformed or declares no picture. Reads the set itself (no decoder).
std::optional<VideoDimensions> pictureSize(const VideoFormat& format);

// The video decoder layer: one libavcodec software decoder (FFmpeg's own H.264 or HEVC decoder)
// for one format, shared by the phone window and the viewer. Its one input form is the
// compressed sample of the encoders: NAL units behind 4-byte lengths, with the format's sets
// given once as avcC or hvcC extradata. Latency first: no frame threads (they hold pictures
// back by one per thread), low-delay output, so each sample's picture comes out of decode() at
// once. Opening checks the parameter sets strictly, so a format that opens is one the decoder
// understands. Used from one queue at a time.
//
// The viewer asks for hardware first: a VAAPI device on the default render node, libavcodec's
// VAAPI decoding chosen in get_format, each picture copied back as NV12 (into reused buffers)
// so that the rest of the road is the same as in software. When the device cannot be opened,
// the software decoder is opened instead. A device that opens but cannot set up decoding for
// the stream (a profile the GPU lacks) leaves libavcodec to pick its software formats at the
// first picture, so the stream still decodes; backend() tells which one runs.
class VideoDecoder {
 public:
  // Opens a hardware device context into *device (a reference the decoder takes) and returns 0,
  // or returns libavcodec's error.
  using HardwareDevice = std::function<int(AVBufferRef** device)>;

  struct Options {
    // The largest picture (width × height) the decoder may allocate; 0 leaves libavcodec's own.
    std::int64_t maxPixels = 0;
    // Threads on the slices of one picture.
    int sliceThreads = 4;
    // AV_CODEC_FLAG_LOW_DELAY: output each picture as soon as it is decoded.
    bool lowDelay = true;
    // Try VAAPI before the software decoder.
    bool hardwareFirst = false;
    // The hardware device to try; empty: VAAPI on kRenderNode.
    HardwareDevice hardwareDevice;
    // What libav's own lines about this decoder begin with in the program's log (LibavLog):
    // "phone: ", "viewer: Studio: "; empty leaves them unnamed.
    std::string logPrefix;
  };

  // The render node a hardware attempt opens by default.
  static constexpr const char* kRenderNode = "/dev/dri/renderD128";

  // Which decoder runs.
  enum class Backend { vaapi, software };
  // "VAAPI" or "FFmpeg": the names the viewer reports.
  static const char* backendName(Backend backend);

  // libavcodec's error: its code (an AVERROR, negative) and its text.
  struct Error {
    int code = 0;
    std::string text;

    static Error of(int code);
  };

  using Opened = std::variant<std::unique_ptr<VideoDecoder>, Error>;
  // A picture; nothing when the sample gave none; or the decoder's error.
  using Result = std::variant<std::monostate, DecodedFrame, Error>;

  // An attempt that failed, with the error libavcodec gave.
  struct FailedAttempt {
    Backend backend = Backend::software;
    Error error;
  };
  // What open() tried: the decoder (or the last attempt's error), and the attempts that failed
  // in the order they were made.
  struct Attempts {
    Opened opened;
    std::vector<FailedAttempt> failed;
  };

  // A decoder for `format`, or the error that refused it (bad parameter sets among others).
  static Opened open(const VideoFormat& format, const Options& options);
  // The same, telling each failed attempt (with hardwareFirst: VAAPI, then software).
  static Attempts openAttempts(const VideoFormat& format, const Options& options);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  const VideoFormat& format() const { return format_; }
  // The decoder that runs: VAAPI from a hardware attempt until a picture needs software.
  Backend backend() const;

  // Decodes one sample (its data only: the format is the decoder's) and returns its picture.
  Result decode(const CompressedSample& sample);
  // Forgets the pictures it refers to; the next sample should be a key frame.
  void flush();

  struct Context;

 private:
  VideoDecoder(VideoFormat format, std::unique_ptr<Context> context);
  static Opened attempt(const VideoFormat& format, const Options& options, Backend backend);
  // A VAAPI picture copied into `out` as NV12; 0 or libavcodec's error.
  int copyBack(const AVFrame& surface, AVFrame& out);

  VideoFormat format_;
  std::unique_ptr<Context> context_;
};

}  // namespace tessaranth
