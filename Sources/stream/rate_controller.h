#pragma once

#include <cstdint>

#include "stream/video_codec.h"

namespace tessaranth {

// Keeps the video bit rate inside a ceiling that follows from picture size, frame rate and codec:
// cuts it fast on congestion, raises it slowly on a quiet link, and steps the picture's adaptive
// scale down on a starved link and back up on a healthy one. Times are seconds of the media clock,
// passed in by the caller so the rules run in virtual time. Confined to the pipeline's queue.
class RateController {
 public:
  static constexpr std::int64_t kStartBitrate = 18'000'000;
  static constexpr std::int64_t kStartCeiling = 30'000'000;
  static constexpr std::int64_t kRelayStartBitrate = 8'000'000;
  static constexpr std::int64_t kFloor = 2'000'000;

  // The outcome of one call: whether `bitrate` changed (tell the encoder when its rate differs)
  // and whether the scale stepped (re-plan).
  struct Change {
    bool bitrate = false;
    bool replan = false;
    bool operator==(const Change&) const = default;
  };

  // A pipeline for a relayed link starts at no more than 8 Mbit/s.
  void startRelayed();

  // For a new encoder of width x height: recompute the ceiling and hold the rate under it.
  // `fps` is the settings' rate; `relayed` the relay path.
  Change ceiling(VideoCodec codec, int width, int height, int fps, bool relayed);
  // Congestion seen by the acknowledgements or a transport backlog.
  Change congestion(double now);
  // Once a second, rate first, then resolution.
  Change adaptRate(double now);
  Change adaptResolution(double now, bool hasEncoder, bool videoOn);
  // The fourth encoder failure in a row.
  void encoderFailure();

  std::int64_t bitrate() const { return bitrate_; }
  std::int64_t maxBitrate() const { return maxBitrate_; }
  double adaptiveScale() const { return adaptiveScale_; }
  double lastCongestion() const { return lastCongestion_; }
  // The acknowledgements count queuing strikes here; a cut clears them.
  int& queuingStrikes() { return queuingStrikes_; }

 private:
  std::int64_t bitrate_ = kStartBitrate;
  std::int64_t maxBitrate_ = kStartCeiling;
  double lastCongestion_ = 0;
  double lastDecrease_ = 0;
  double lastIncrease_ = 0;
  int queuingStrikes_ = 0;
  double adaptiveScale_ = 1.0;
  int starvedSeconds_ = 0;
  int healthySeconds_ = 0;
};

}  // namespace tessaranth
