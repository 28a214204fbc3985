// The one-second tick, the readout and the telemetry.
#include <cmath>
#include <cstdio>

#include "viewer/viewer_session.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// One decimal, rounded by snprintf: 12.34 becomes "12.3". The buffer bounds the write, so an
// overlong number would be cut, not overflow.
std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

// Starts from a copy of the current readout and replaces only the link's two figures. videoStats()
// does the same for the picture's figures, so neither writer wipes the other's.
void ViewerSession::tick() {
  video_->tick();
  const SessionLink::Liveness liveness = link_->liveness();
  Readout next = readout.get();
  next.rttMs = liveness.rttMs;
  // Times eight and divided by a million: a rate of 1,250,000 shows as 10 Mbps.
  next.mbps = static_cast<double>(liveness.rxRate) * 8 / 1'000'000;
  readout.set(next);
  clipboardUpload.set(clipboardOnItsWay_ && !clipboardOnItsWay_->cut ? link_->upload()
                                                                     : std::nullopt);

  ++ticks_;
  // Ticks count even while offline or without a picture. A due report that finds either is
  // skipped, not postponed, so the next chance is kTelemetryEvery ticks later.
  if (ticks_ % kTelemetryEvery != 0) return;
  if (!state->isOnline() || !hasPicture.get()) return;

  const Readout& r = readout.get();
  JsonValue telemetry = JsonValue::object();
  telemetry["latency"] = r.latencyMs;
  telemetry["p95"] = r.p95Ms;
  telemetry["shown"] = r.fps;
  telemetry["rx"] = r.fps;
  // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
  telemetry["mbps"] = std::round(r.mbps * 10) / 10;
  telemetry["rtt"] = static_cast<std::int64_t>(std::round(r.rttMs));
  telemetry["via"] = relayed.get() ? "Relay" : "Direct";
  telemetry["w"] = r.width;
  telemetry["h"] = r.height;
  telemetry["zoom"] = 1;
  telemetry["decoder"] = decoder_;
  telemetry["model"] = model_;
  send(MsgType::telemetry, jsonData(telemetry));

  Log::info("viewer perf: " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " +
            printable(r.codec) + " " + std::to_string(r.fps) + " fps, capture\u2192decoded " +
            std::to_string(r.latencyMs) + " ms (p95 " + std::to_string(r.p95Ms) + "), rtt " +
            oneDecimal(r.rttMs) + " ms, " + oneDecimal(r.mbps) + " Mbps via " +
            (relayed.get() ? "relay" : "direct"));
}

void ViewerSession::videoStats(const RemoteVideo::Stats& stats) {
  // A report with neither frames nor latency keeps the last measured pair. After 18 ms (p95 25), a
  // still picture shows 0 fps but still 18 and 25.
  if (stats.fps > 0 || stats.latencyMs > 0) lastLatency_ = {stats.latencyMs, stats.p95Ms};
  if (!stats.decoder.empty()) decoder_ = stats.decoder;
  Readout next = readout.get();
  next.latencyMs = lastLatency_.first;
  next.p95Ms = lastLatency_.second;
  next.fps = stats.fps;
  next.width = stats.width;
  next.height = stats.height;
  next.codec = stats.codec;
  readout.set(next);
  if (stats.fps > 0) {
    Log::debug([&] {
      return "viewer: " + std::to_string(stats.width) + "x" + std::to_string(stats.height) + " " +
             printable(stats.codec) + " " + std::to_string(stats.fps) +
             " fps, capture\u2192decoded " + std::to_string(stats.latencyMs) + " ms (p95 " +
             std::to_string(stats.p95Ms) + "), decode " + oneDecimal(stats.decodeMs) + " ms, rtt " +
             oneDecimal(readout->rttMs) + " ms";
    });
  }
}

}  // namespace tessaranth
