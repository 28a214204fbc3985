/*
 * Moves the bit rate and the picture scale by fixed factors, with timestamps and counters holding
 * back each move. congestion() stamps the time from which adaptRate() and adaptResolution()
 * measure how long the link has been quiet. ceiling() sets the limit where raises stop, and the
 * starved and healthy thresholds are fractions of it.
 */
#include "stream/rate_controller.h"

#include <algorithm>
#include <string>

#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr double kStep = 0.75;
// Tested before a step, so the scale can end below it: 1, 0.75, 0.5625, 0.42, and last 0.32.
constexpr double kSmallestScaleToStep = 0.4;

std::string percent(double scale) { return std::to_string(static_cast<int>(scale * 100)) + "%"; }

}  // namespace

void RateController::startRelayed() { bitrate_ = std::min(bitrate_, kRelayStartBitrate); }

RateController::Change RateController::ceiling(VideoCodec codec, int width, int height, int fps,
                                               bool relayed) {
  double bpp = codec == VideoCodec::hevc ? 0.06 : 0.09;
  int rate = relayed ? std::min(fps, 60) : fps;
  double c = bpp * (double(width) * double(height) * rate);
  if (fps >= 61 && !relayed) c *= 0.7;
  // Held between 10 and 80 Mbit/s. HEVC at 1920 x 1080 and 60 fps comes to about 7.5 Mbit/s and is
  // lifted to 10.
  c = c <= 10'000'000 ? 10'000'000 : std::min(c, 80'000'000.0);
  maxBitrate_ = static_cast<std::int64_t>(c);
  if (relayed) maxBitrate_ = std::min<std::int64_t>(maxBitrate_, 20'000'000);
  std::int64_t before = bitrate_;
  bitrate_ = std::min(bitrate_, maxBitrate_);
  return {bitrate_ != before, false};
}

RateController::Change RateController::congestion(double now) {
  // Stamped even when the cut is skipped, so that continuing congestion keeps postponing the next
  // raise.
  lastCongestion_ = now;
  if (now - lastDecrease_ <= 0.4) return {};
  lastDecrease_ = now;
  queuingStrikes_ = 0;
  std::int64_t before = bitrate_;
  bitrate_ = std::max(static_cast<std::int64_t>(bitrate_ * 0.85), kFloor);
  Log::debug([&] { return "rate: congestion → " + std::to_string(bitrate_ / 1000) + " kbps"; });
  return {bitrate_ != before, false};
}

RateController::Change RateController::adaptRate(double now) {
  if (!(now - lastCongestion_ > 1.5 && now - lastIncrease_ > 0.5 && bitrate_ < maxBitrate_)) {
    return {};
  }
  lastIncrease_ = now;
  std::int64_t before = bitrate_;
  bitrate_ = std::min(static_cast<std::int64_t>(bitrate_ * 1.15), maxBitrate_);
  return {bitrate_ != before, false};
}

RateController::Change RateController::adaptResolution(double now, bool hasEncoder, bool videoOn) {
  if (!hasEncoder || !videoOn) return {};
  double since = now - lastCongestion_;
  // Counts calls, which are seconds only at one call a second. With a ceiling of 30 Mbit/s,
  // starved means at most 5 and healthy at least 24; a call that misses the condition starts its
  // count again.
  starvedSeconds_ = (bitrate_ <= maxBitrate_ / 6 && since < 2.0) ? starvedSeconds_ + 1 : 0;
  healthySeconds_ = (since > 5.0 && bitrate_ >= maxBitrate_ * 8 / 10) ? healthySeconds_ + 1 : 0;
  if (starvedSeconds_ >= 4 && adaptiveScale_ > kSmallestScaleToStep) {
    adaptiveScale_ *= kStep;
    starvedSeconds_ = 0;
    Log::info("pipeline: network starved, stepping resolution to " + percent(adaptiveScale_));
    return {false, true};
  }
  if (healthySeconds_ >= 12 && adaptiveScale_ < 1.0) {
    adaptiveScale_ = std::min(adaptiveScale_ / kStep, 1.0);
    healthySeconds_ = 0;
    Log::info("pipeline: network healthy, stepping resolution to " + percent(adaptiveScale_));
    return {false, true};
  }
  return {};
}

// Steps down only when the rate is below half the ceiling, where a smaller picture eases the load
// on each pixel's share of bits.
void RateController::encoderFailure() {
  if (!(bitrate_ < maxBitrate_ / 2 && adaptiveScale_ > kSmallestScaleToStep)) return;
  adaptiveScale_ *= kStep;
  healthySeconds_ = 0;
  Log::info("pipeline: encoder dropping at " + std::to_string(bitrate_ / 1000) +
            " kbps, stepping resolution to " + percent(adaptiveScale_));
}

}  // namespace tessaranth
