#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/compression_session.h"
#include "platform/pixel_buffer.h"
#include "stream/video_codec.h"

namespace tessaranth {

// Turns captured NV12 pictures into H.264 or HEVC access units in Annex B form, for one codec,
// picture size and frame rate. Latency first: real-time rate control, no frame reordering, no
// periodic key frames, a ceiling on the quantiser, and optional short-window rate caps (`smooth`)
// for relayed links. The owner (the stream pipeline, on the session's queue) creates it, submits
// frames and changes the bit rate from one queue at a time; results come back through `output`
// on the compression session's own thread, and the owner hops them onto its queue.
class VideoEncoder {
 public:
  // The quality asked for one frame; levels 1 to 3 fix the frame's quantiser, and level 1 also
  // asks the session for a coarse frame (FrameOptions::coarse).
  enum class Quality : std::uint8_t { normal = 0, quick = 1, sharp = 2, sharpest = 3 };

  // (frame, false): a frame; (nothing, true): encoding failed; (nothing, false): dropped.
  using Output = std::function<void(std::optional<EncodedFrame> frame, bool failed)>;
  using MicrosClock = std::function<std::uint64_t()>;

  // Creates the session (three attempts, see video_encoder.cc), applies every property and logs
  // "encoder: ...". Throws WireError::badMessage("no <codec> encoder for <w>x<h>") when no
  // attempt yields a session.
  VideoEncoder(
      VideoCodec codec, int width, int height, int fps, int bitrate, bool smooth, Output output,
      std::shared_ptr<CompressionSessionFactory> factory = CompressionSessionFactory::system(),
      MicrosClock clock = nullptr);
  // Ends the session as end() does.
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  VideoCodec codec() const { return codec_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool lowLatency() const { return lowLatency_; }
  bool smooth() const { return smooth_; }
  bool hasSession() const { return session_ != nullptr; }

  int bitrate() const { return bitrate_; }
  // A new value is stored and applied to the live session; the same value does nothing.
  void setBitrate(int bitsPerSecond);
  // Average bit rate and data-rate limits of the session for `bitsPerSecond`.
  void applyBitrate(int bitsPerSecond);

  // Submits one picture. Returns its presentation time in microseconds of the monotonic clock
  // (strictly increasing), or nothing without a session or when the submission was refused.
  std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer> picture, bool forceKey,
                                      Quality quality);

  // Completes pending frames and ends the session; later encode() calls return nothing. Waits for
  // the session's thread: for the self-test, never for a link's queue.
  void invalidate();
  // Ends the session without completing the frame inside it, whose output is dropped; the session
  // only closes its library encoder behind it, and this waits for that (a frame interval or
  // more). Later encode() calls return nothing.
  void end();
  // Drops the output from here on without waiting for anything: a frame inside the session comes
  // out to nobody and later encode() calls return nothing. The session itself ends with end() or
  // the encoder's destruction, which its owner may leave to another thread.
  void silence();

  // The base frame quantiser of a level: none for normal; H.264 is always HEVC's plus 2.
  static std::optional<int> baseFrameQP(VideoCodec codec, Quality quality);
  // One compressed sample in Annex B form; nothing without data or format. `nowMicros` stamps a
  // sample without a presentation time.
  static std::optional<EncodedFrame> annexB(const CompressedSample& sample,
                                            std::uint64_t nowMicros);
  // Parameter sets in Annex B form, in the format's order.
  static Bytes parameterSets(const std::vector<std::vector<std::uint8_t>>& sets);

 private:
  struct Shared {
    std::atomic<bool> gone{false};
    Output output;
    MicrosClock clock;
  };
  void set(CompressionProperty property, const PropertyValue& value);

  VideoCodec codec_;
  int width_;
  int height_;
  int bitrate_;
  bool lowLatency_ = false;
  bool smooth_;
  std::unique_ptr<CompressionSession> session_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t lastPts_ = 0;
};

}  // namespace tessaranth
