#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/pixel_buffer.h"

namespace tessaranth {

// The codecs a compression session can produce.
enum class CompressionCodec { h264, hevc };

// What an attempt to open a session asks of the encoder behind it.
struct CompressionSpec {
  bool lowLatencyRateControl = false;
  bool requireHardware = false;
};

// The properties the video encoder sets, one at a time and in its own order. A session that
// cannot honour one answers a non-zero status and keeps its default.
enum class CompressionProperty {
  realTime,
  allowFrameReordering,
  profileLevel,
  maxKeyFrameInterval,
  expectedFrameRate,
  colorPrimaries,
  transferFunction,
  yCbCrMatrix,
  maxFrameDelayCount,
  maxAllowedFrameQP,
  averageBitRate,
  dataRateLimits,
};

// The property's name in log lines ("RealTime", "MaxAllowedFrameQP", ...).
const char* propertyName(CompressionProperty property);

// Profile levels and colour names as the encoder asks for them.
enum class ProfileLevel { h264High, h264ConstrainedHigh, hevcMain };
inline constexpr const char* kItuR709 = "ITU_R_709_2";

// (bytes, seconds) pairs: at most `bytes` in any window of `seconds`.
using DataRateLimits = std::vector<std::pair<double, double>>;
using PropertyValue = std::variant<bool, std::int64_t, ProfileLevel, std::string, DataRateLimits>;

// Per-frame options; a frame submitted without any goes with std::nullopt.
struct FrameOptions {
  bool forceKeyFrame = false;
  std::optional<int> baseFrameQP;
  // A coarse frame: a whole-picture change that must go out small and fast. The session may give
  // up the picture's finest detail for it; the frames after it bring the detail back.
  bool coarse = false;
  bool operator==(const FrameOptions&) const = default;
};

// One compressed frame as the session delivers it: NAL units each behind a 4-byte big-endian
// length, with what the encoder knows of it.
struct CompressedSample {
  std::vector<std::uint8_t> data;
  // The "not a sync sample" attachment; absent when the sample carries no attachments.
  std::optional<bool> notSync;
  // The presentation time the frame was submitted with; absent when unknown.
  std::optional<std::uint64_t> ptsMicros;
  // The parameter sets of the sample's format (without start codes), in the format's order;
  // absent when the sample has no format.
  std::optional<std::vector<std::vector<std::uint8_t>>> parameterSets;
};

// One open encoder of a fixed codec and picture size. Results come through the handler given to
// encode(), on a thread of the session's own, so the submitting queue never waits for the
// compression. Calls to the session itself come from one queue at a time.
class CompressionSession {
 public:
  // status 0 with a sample: a frame; non-zero: the frame failed; 0 without a sample: dropped.
  using Handler = std::function<void(int status, std::optional<CompressedSample> sample)>;

  virtual ~CompressionSession() = default;
  virtual int setProperty(CompressionProperty property, const PropertyValue& value) = 0;
  virtual int prepareToEncodeFrames() = 0;
  // Submits an NV12 picture of the session's size. Non-zero: refused, the handler is not called.
  virtual int encodeFrame(std::shared_ptr<const PixelBuffer> picture, std::uint64_t ptsMicros,
                          const std::optional<FrameOptions>& options, Handler handler) = 0;
  // Waits until every submitted frame has reached its handler.
  virtual void completeFrames() = 0;
};

// Opens sessions. The real one is x264 / x265 in software and refuses hardware attempts where no
// hardware encoder is reachable; tests use a fake.
class CompressionSessionFactory {
 public:
  virtual ~CompressionSessionFactory() = default;
  // A session, or the non-zero status of the failure.
  virtual std::variant<std::unique_ptr<CompressionSession>, int> create(
      CompressionCodec codec, int width, int height, const CompressionSpec& spec) = 0;
  // Whether sessions of `codec` are encoded in hardware here.
  virtual bool encodesInHardware(CompressionCodec) const { return false; }

  // The system's factory.
  static std::shared_ptr<CompressionSessionFactory> system();
};

}  // namespace tessaranth
