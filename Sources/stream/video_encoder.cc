/*
 * Opens a compression session, configures it for low delay, submits pictures to it and rewrites
 * each compressed sample as Annex B for the output callback. The session's result handler holds
 * only a weak reference to the state it shares with the encoder, so a result that arrives after
 * destruction finds nothing to call. The gone flag in that state stops late results and new
 * submissions alike, without touching the session. Properties go in before the session is
 * prepared; only the bit rate and its limits change afterwards.
 */
#include "stream/video_encoder.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/software_compression_session.h"
#include "wire/log.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

// As long as the length prefix it replaces, so rewriting a sample's units does not make them
// longer.
constexpr std::array<std::uint8_t, 4> kStartCode = {0, 0, 0, 1};

CompressionCodec compressionCodec(VideoCodec codec) {
  return codec == VideoCodec::hevc ? CompressionCodec::hevc : CompressionCodec::h264;
}

}  // namespace

std::optional<int> VideoEncoder::baseFrameQP(VideoCodec codec, Quality quality) {
  int hevc = 0;
  switch (quality) {
    case Quality::normal:
      return std::nullopt;
    case Quality::quick:
      hevc = 44;
      break;
    case Quality::sharp:
      hevc = 32;
      break;
    case Quality::sharpest:
      hevc = 30;
      break;
  }
  // A lower quantiser means a finer picture. Sharp is 32 for HEVC and 32 + 2 = 34 for H.264.
  return codec == VideoCodec::h264 ? hevc + 2 : hevc;
}

VideoEncoder::VideoEncoder(VideoCodec codec, int width, int height, int fps, int bitrate,
                           bool smooth, Output output,
                           std::shared_ptr<CompressionSessionFactory> factory, MicrosClock clock)
    : codec_(codec),
      width_(width),
      height_(height),
      bitrate_(bitrate),
      smooth_(smooth),
      shared_(std::make_shared<Shared>()) {
  shared_->output = std::move(output);
  // The clock is called from encode() on the owner's queue and from the result handler on the
  // session's thread, so one passed in must allow both.
  shared_->clock = clock ? std::move(clock) : MicrosClock(monotonicMicros);
  const std::string name(videoCodecName(codec));

  // Low-latency hardware first, then any hardware, then whatever encoder there is.
  const std::array<CompressionSpec, 3> specs = {CompressionSpec{true, true},
                                                CompressionSpec{false, true}, CompressionSpec{}};
  bool hardwareSkipLogged = false;
  for (std::size_t i = 0; i < specs.size() && !session_; ++i) {
    auto result = factory->create(compressionCodec(codec), width, height, specs[i]);
    if (auto* session = std::get_if<std::unique_ptr<CompressionSession>>(&result);
        session && *session) {
      session_ = std::move(*session);
      lowLatency_ = i == 0;
      break;
    }
    // Status 0 here means that the factory returned an empty session pointer instead of an error
    // number.
    const int status = std::holds_alternative<int>(result) ? std::get<int>(result) : 0;
    // More than one attempt can fail for lack of hardware; the flag keeps the explanation to one
    // line, while each failed attempt still gets its own line below.
    if (status == kCompressionNoHardware && !hardwareSkipLogged) {
      hardwareSkipLogged = true;
      Log::debug(renderNodePresent()
                     ? "encoder: hardware encoding is not built on this system; skipped"
                     : "encoder: no GPU render node; hardware encoding skipped");
    }
    Log::info("encoder: " + name + " spec #" + std::to_string(i) + " failed (" +
              std::to_string(status) + ")");
  }
  if (!session_) {
    throw WireError::badMessage("no " + name + " encoder for " + std::to_string(width) + "x" +
                                std::to_string(height));
  }

  set(CompressionProperty::realTime, true);
  set(CompressionProperty::allowFrameReordering, false);
  set(CompressionProperty::profileLevel, codec == VideoCodec::hevc ? ProfileLevel::hevcMain
                                         : lowLatency_ ? ProfileLevel::h264ConstrainedHigh
                                                       : ProfileLevel::h264High);
  set(CompressionProperty::maxKeyFrameInterval, std::int64_t{0});
  set(CompressionProperty::expectedFrameRate, std::int64_t{fps});
  set(CompressionProperty::colorPrimaries, std::string(kItuR709));
  set(CompressionProperty::transferFunction, std::string(kItuR709));
  set(CompressionProperty::yCbCrMatrix, std::string(kItuR709));
  if (!lowLatency_) set(CompressionProperty::maxFrameDelayCount, std::int64_t{0});
  set(CompressionProperty::maxAllowedFrameQP, std::int64_t{codec == VideoCodec::hevc ? 38 : 40});
  // Called directly because setBitrate() would return early: bitrate_ already holds this value.
  applyBitrate(bitrate);
  session_->prepareToEncodeFrames();

  Log::info("encoder: " + name + " " + std::to_string(width) + "x" + std::to_string(height) + "@" +
            std::to_string(fps) + " " + std::to_string(bitrate / 1000000) + " Mbps lowLatency=" +
            (lowLatency_ ? "true" : "false") + " smooth=" + (smooth_ ? "true" : "false"));
}

VideoEncoder::~VideoEncoder() { end(); }

void VideoEncoder::invalidate() {
  if (!session_) return;
  // Must come before the reset. The gone flag is still clear, so frames completed here reach the
  // output as usual.
  session_->completeFrames();
  session_.reset();
}

void VideoEncoder::end() {
  // Set before the session is destroyed, so that anything it delivers while closing is dropped by
  // the handler.
  shared_->gone = true;
  session_.reset();
}

// The session stays in place, so hasSession() remains true although encode() already refuses
// pictures.
void VideoEncoder::silence() { shared_->gone = true; }

// A refused property is logged and otherwise ignored, so a session that lacks one of them can
// still encode.
void VideoEncoder::set(CompressionProperty property, const PropertyValue& value) {
  if (!session_) return;
  const int status = session_->setProperty(property, value);
  if (status != 0) {
    Log::debug("encoder: " + std::string(propertyName(property)) + " unsupported (" +
               std::to_string(status) + ")");
  }
}

void VideoEncoder::setBitrate(int bitsPerSecond) {
  if (bitsPerSecond == bitrate_) return;
  bitrate_ = bitsPerSecond;
  applyBitrate(bitsPerSecond);
}

void VideoEncoder::applyBitrate(int bitsPerSecond) {
  set(CompressionProperty::averageBitRate, std::int64_t{bitsPerSecond});
  // At 20 Mbps this is 2,500,000 bytes a second. The limits become 3,750,000 bytes in one second
  // and, with smooth, also 625,000 bytes in a tenth of a second, which is 2.5 times the average
  // rate.
  const double bytesPerSecond = bitsPerSecond * 0.125;
  DataRateLimits limits = {{1.5 * bytesPerSecond, 1.0}};
  if (smooth_) limits.emplace_back(0.25 * bytesPerSecond, 0.1);
  set(CompressionProperty::dataRateLimits, limits);
}

std::optional<std::uint64_t> VideoEncoder::encode(std::shared_ptr<const PixelBuffer> picture,
                                                  bool forceKey, Quality quality) {
  if (!session_ || shared_->gone) return std::nullopt;
  // Strictly increasing, so that two frames never share the time their results are keyed by.
  const std::uint64_t pts = std::max(shared_->clock(), lastPts_ + 1);
  // Stored before the submission, so a refused picture uses up its time too. If the clock reads
  // 1000 twice in a row, the second picture gets 1001.
  lastPts_ = pts;

  std::optional<FrameOptions> options;
  const auto qp = baseFrameQP(codec_, quality);
  // A normal frame without a forced key passes no options at all.
  if (forceKey || qp) options = FrameOptions{forceKey, qp, quality == Quality::quick};

  auto handler = [weak = std::weak_ptr<Shared>(shared_)](int status,
                                                         std::optional<CompressedSample> sample) {
    // The lock keeps the output and the clock alive until this call returns, even if the encoder
    // is destroyed meanwhile.
    auto shared = weak.lock();
    if (!shared || shared->gone) return;
    if (status == 0 && sample) {
      // A sample without data or format converts to nothing and so reaches the output as a dropped
      // frame, not as a failure.
      auto frame = annexB(*sample, shared->clock());
      shared->output(std::move(frame), false);
      return;
    }
    if (status != 0) Log::info("encoder: frame failed " + std::to_string(status));
    // Status 0 without a sample is a drop; any other status is a failure.
    shared->output(std::nullopt, status != 0);
  };
  const int status = session_->encodeFrame(std::move(picture), pts, options, std::move(handler));
  if (status != 0) {
    Log::info("encoder: submit failed " + std::to_string(status));
    // A refused submission is reported on the caller's own thread, before encode() returns, so the
    // output must cope with being called from inside encode().
    shared_->output(std::nullopt, true);
    return std::nullopt;
  }
  return pts;
}

Bytes VideoEncoder::parameterSets(const std::vector<std::vector<std::uint8_t>>& sets) {
  Bytes out;
  std::size_t total = 0;
  for (const auto& set : sets) total += set.size() + kStartCode.size();
  out.reserve(total);
  for (const auto& set : sets) {
    out.insert(out.end(), kStartCode.begin(), kStartCode.end());
    out.insert(out.end(), set.begin(), set.end());
  }
  return out;
}

std::optional<EncodedFrame> VideoEncoder::annexB(const CompressedSample& sample,
                                                 std::uint64_t nowMicros) {
  if (sample.data.empty() || !sample.parameterSets) return std::nullopt;
  EncodedFrame frame;
  // A sample that does not say whether it is a sync frame counts as a key frame.
  frame.isKey = sample.notSync ? !*sample.notSync : true;
  Bytes sets = parameterSets(*sample.parameterSets);

  const auto& in = sample.data;
  frame.data.reserve(in.size() + 64 + (frame.isKey ? sets.size() : 0));
  // The sets go in front of a key frame's units, so a decoder can start at that frame without
  // earlier data.
  if (frame.isKey) frame.data.insert(frame.data.end(), sets.begin(), sets.end());
  std::size_t at = 0;
  while (in.size() - at >= 4) {
    // Each unit is preceded by its length, high byte first: 00 00 01 02 means 258 bytes follow.
    const std::size_t n = (std::size_t{in[at]} << 24) | (std::size_t{in[at + 1]} << 16) |
                          (std::size_t{in[at + 2]} << 8) | std::size_t{in[at + 3]};
    at += 4;
    // A zero length, or one that runs past the end, stops the copying; the units already copied
    // stay in the frame. The check also keeps the position within the data, so the subtraction in
    // the loop condition cannot wrap.
    if (n == 0 || in.size() - at < n) break;
    frame.data.insert(frame.data.end(), kStartCode.begin(), kStartCode.end());
    frame.data.insert(frame.data.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                      in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  frame.ptsMicros = sample.ptsMicros ? *sample.ptsMicros : nowMicros;
  // Moved only now because the key-frame copy above still needed them. Frames that are not key
  // frames carry the sets as well, which lets VideoMessages notice a change on any frame.
  frame.parameterSets = std::move(sets);
  return frame;
}

}  // namespace tessaranth
