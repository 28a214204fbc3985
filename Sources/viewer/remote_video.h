#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "platform/picture_feed.h"
#include "platform/picture_sink.h"
#include "platform/video_decoding.h"
#include "stream/video_codec.h"
#include "wire/bytes.h"

namespace tessaranth {

// Turns the viewed host's video into pictures: takes each VIDEO_CONFIG and VIDEO_FRAME payload,
// decodes H.264 or HEVC through the decoder layer (VAAPI first, then software), and hands each
// picture to a picture feed whose sink is the viewer's picture view. After every start it waits
// for a key frame, and asks the host for one whenever it cannot go on without it: from the
// paths that drop frames while waiting at most once per 0.5 s, at once after a failed decode or
// when the window is shown again. It measures frames shown per second, the latency from capture
// on the host to the hand-off to the sink, and the decode time, for the window's readout.
//
// A new configuration of the same codec keeps the decoder: its parameter sets go in front of
// the next key frame, and libavcodec takes a new size from them. Another codec opens a new
// decoder.
//
// Throughput: a frame is decoded and converted synchronously before the next is looked at.
// libavcodec's slice threads only share out the slices of one picture: this program's host
// encodes x264 with sliced threads (a slice per encoder thread), which they help, but x265 and
// single-slice encoders make one slice a picture, whose decoding rests on one core. Frame
// threads would share any stream out but hold each picture back by a frame per thread.
//
// Queues: its state lives on its own serial queue ("tessaranth.viewer.video", a thread of its
// own: decoding keeps it busy for milliseconds a frame); every member may be called from any
// thread and does its work there in call order, so none blocks its caller. The callbacks are
// set before the first payload. requestKeyframe and hostOffset are called on the video queue
// (the owner makes them safe there); onSize and onStats on the main queue. Throttles and
// statistics periods read the video queue's clock; latency reads the uptime clock (microseconds)
// shifted by hostOffset(), against the capture time the host stamped on the frame.
class RemoteVideo : public std::enable_shared_from_this<RemoteVideo> {
 public:
  // The largest picture the viewer takes (the "maxPixels" it announces): 7680 × 4320.
  static constexpr std::int64_t kMaxPixels = 33'177'600;
  static constexpr Duration kKeyRequestInterval = std::chrono::milliseconds(500);
  // Statistics go out after this much time with frames shown...
  static constexpr Duration kStatsPeriod = std::chrono::seconds(1);
  // ...and from tick() after this much, so the readout falls to 0 fps when frames stop.
  static constexpr Duration kTickPeriod = std::chrono::milliseconds(1200);
  // Latency samples are kept only strictly between these, in milliseconds.
  static constexpr double kLatencyFloorMs = -50;
  static constexpr double kLatencyCeilingMs = 10'000;

  // One statistics snapshot.
  struct Stats {
    int fps = 0;
    int latencyMs = 0;  // median
    int p95Ms = 0;
    double decodeMs = 0;  // mean
    int width = 0;
    int height = 0;
    std::string codec;  // "H.264" or "HEVC"
    // The decoder that runs: "VAAPI" or "FFmpeg", empty when none is open.
    std::string decoder;

    bool operator==(const Stats&) const = default;
  };

  using UptimeMicros = std::function<std::uint64_t()>;

  // On `queue`, decoding through `decoding`, latency measured on `uptime`.
  static std::shared_ptr<RemoteVideo> make(std::shared_ptr<Executor> main,
                                           std::shared_ptr<Executor> queue,
                                           std::shared_ptr<VideoDecoding> decoding,
                                           UptimeMicros uptime = monotonicMicros);
  // On a new "tessaranth.viewer.video" queue with the system's decoder layer.
  static std::shared_ptr<RemoteVideo> make(std::shared_ptr<Executor> main);

  // The host whose video this is, named in the decoder's own log lines ("viewer: Studio: ").
  void setLogName(const std::string& hostName);
  // Callbacks; empty ones do nothing.
  void setRequestKeyframe(std::function<void()> request);
  void setOnSize(std::function<void(ScreenSize)> onSize);
  void setOnStats(std::function<void(const Stats&)> onStats);
  // Microseconds to add to this computer's uptime to get the host's clock.
  void setHostOffset(std::function<std::int64_t()> hostOffset);

  // Where pictures go (nullptr: nowhere); a new sink gets the last picture at once.
  void setSink(std::shared_ptr<PictureSink> sink);
  // The sink's wanted size changed: the last picture is converted again.
  void sinkResized();

  // A VIDEO_CONFIG payload: codec byte (1 H.264, 2 HEVC), width and height (32-bit), then the
  // Annex B parameter sets. Read here; a short one, another codec byte, a side of 0 or more than
  // kMaxPixels pixels is ignored without a word.
  void configure(ByteView payload);
  // A VIDEO_FRAME payload: frame id (32-bit), flags (bit 0: key frame), capture time (64-bit
  // microseconds on the host's clock, below 2^63), then one Annex B access unit. Malformed ones
  // are dropped without a word. The view is copied; the Bytes overload takes the payload.
  void frame(ByteView payload);
  void frame(Bytes payload);
  // Off: new frames are neither decoded nor shown (the picture stays). On again: waits for a
  // key frame and asks for one at once.
  void setEnabled(bool on);
  // Once a second: statistics after kTickPeriod without any.
  void tick();
  // The link is gone: no format, no decoder, waiting for a key frame. Statistics stay.
  void reset();

  // Use make(); public for std::make_shared.
  struct Token {};
  RemoteVideo(Token, std::shared_ptr<Executor> main, std::shared_ptr<Executor> queue,
              std::shared_ptr<VideoDecoding> decoding, UptimeMicros uptime);

 private:
  void post(std::function<void(RemoteVideo&)> work);
  void takeConfig(VideoCodec codec, int width, int height, const Bytes& parameterSets);
  void openDecoder();
  void decode(const Bytes& payload);
  void show(DecodedFrame picture, std::uint64_t captureMicros);
  void requestKeyframeIfDue(MonoTime now);
  void requestKeyframeNow(MonoTime now);
  void publishStats(MonoTime now);
  void recordLatency(std::uint64_t captureMicros);

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> queue_;
  const std::shared_ptr<VideoDecoding> decoding_;
  const UptimeMicros uptime_;
  std::string logPrefix_ = "viewer: ";

  // On the queue.
  std::function<void()> requestKeyframe_;
  std::function<void(ScreenSize)> onSize_;
  std::function<void(const Stats&)> onStats_;
  std::function<std::int64_t()> hostOffset_;
  VideoCodec codec_ = VideoCodec::hevc;
  ScreenSize size_;
  std::optional<VideoFormat> format_;
  std::unique_ptr<VideoDecoding::Decoder> decoder_;
  VideoCodec decoderCodec_ = VideoCodec::hevc;
  // Length-prefixed parameter sets that go in front of the next key frame: a new configuration
  // that the running decoder keeps.
  Bytes pendingSets_;
  bool awaitingKey_ = true;
  std::optional<MonoTime> lastKeyRequest_;
  bool enabled_ = true;
  std::uint64_t shown_ = 0;
  std::vector<double> latencies_;
  std::vector<double> decodeTimes_;
  int statFrames_ = 0;
  MonoTime statSince_;
  ScreenSize lastSize_;
  PictureFeed feed_;
};

}  // namespace tessaranth
