/*
 * Turns a set of streaming figures into a JSON object in stages: the defaults first, then the
 * picture's figures when a live session has video, and the latency last. The rounding helpers
 * return an optional, and an empty one means that the caller leaves the key out.
 */
#include "host/stream_info.h"

#include <cmath>
#include <cstdint>

namespace tessaranth {

namespace {

// The nearest (or the truncated) 64-bit integer; nothing outside that range or for NaN.
std::optional<std::int64_t> integerOf(double value, bool truncate) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = truncate ? std::trunc(value) : std::round(value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

void putRate(JsonValue& info, const char* key, double value) {
  // A rate that is not finite becomes 0 before rounding, so the key is left out only when scaling
  // overflows: 1e308 times 10 is infinite.
  if (auto rounded = roundedTo(std::isfinite(value) ? value : 0.0, 1)) info[key] = *rounded;
}

}  // namespace

std::optional<double> roundedTo(double value, int decimals) {
  if (!std::isfinite(value)) return std::nullopt;
  const double scale = std::pow(10.0, decimals);
  // With one decimal, 7.26 becomes 72.6, then 73, then 7.3.
  const double result = std::round(value * scale) / scale;
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

JsonValue streamInfo(const StreamInfoInput& input) {
  JsonValue info = JsonValue::object();
  info["on"] = false;
  info["path"] = input.sessionRelayed ? "relay" : "direct";
  if (!input.isLiveSession) return info;
  const StreamStats& stats = input.stats;
  if (stats.width >= 1 && stats.video) {
    info["on"] = true;
    info["fps"] = stats.fps;
    putRate(info, "mbps", stats.mbps);
    putRate(info, "targetMbps", stats.targetMbps);
    putRate(info, "maxMbps", stats.maxMbps);
    info["w"] = stats.width;
    info["h"] = stats.height;
    info["codec"] = stats.codec;
    if (auto rtt = integerOf(stats.rttMs, false)) info["rtt"] = *rtt;
    if (auto scale = roundedTo(stats.scale, 2)) info["scale"] = *scale;
    if (stats.congestedAgo >= 0) {
      // Truncated, so 2.9 reads 2; a negative figure leaves the key out.
      if (auto ago = integerOf(stats.congestedAgo, true)) info["congestedAgo"] = *ago;
    }
    if (stats.relay) info["path"] = "relay";
  }
  // Outside the video block, so a live session without a picture still reports it.
  if (input.phoneLatencyMs >= 1) info["latency"] = input.phoneLatencyMs;
  return info;
}

}  // namespace tessaranth
