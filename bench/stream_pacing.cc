// How well the pipeline paces video on a 20 Mbit/s link with 40 ms each way: the real pipeline
// (flow and rate control) in virtual time on the link emulator, with a 3840x2160 screen that
// changes 60 times a second and an encoder whose frames are as large as the rate asks (a
// 1920x1080 picture's ceiling, 11.2 Mbit/s, would leave the link half idle whatever the pacing
// did, so the picture is large enough for the link to be the limit). After
// 30 s of convergence it measures 30 s more: the bytes the link carried ÷ what it could carry
// ("ratio pacing-utilisation"), and each frame's queuing delay beyond the link's own delay and
// its own time on the wire ("latency pacing-queue", in milliseconds).
#include <cstdio>
#include <vector>

#include "report.h"
#include "support/pipeline_on_link.h"
#include "wire/byte_reader.h"

namespace tessaranth::bench {
namespace {

constexpr double kRate = 20'000'000;
constexpr double kDelay = 0.040;
constexpr double kConverge = 30;
constexpr double kMeasure = 30;
// What the emulator counts on the wire beside each payload.
constexpr double kRecordOverhead = 1 + 20;

int run() {
  test::PipelineOnLink rig({.bitsPerSecond = kRate, .delay = kDelay, .queueBytes = 64 * 1024},
                           TargetDisplay{7, {3840, 2160}, {3840, 2160}, {}});
  const double start = rig.now();
  rig.q->advance(seconds(kConverge + kMeasure));
  rig.stop();
  const auto& sentAt = rig.sentAt;

  const double from = start + kConverge;
  const double to = from + kMeasure;
  double bits = 0;
  std::vector<double> queued;
  for (const auto& arrival : rig.link->arrivals()) {
    if (arrival.at < from || arrival.at >= to) continue;
    const double recordBits = (double(arrival.payload.size()) + kRecordOverhead) * 8;
    bits += recordBits;
    if (arrival.type != MsgType::videoFrame) continue;
    auto it = sentAt.find(ByteReader(arrival.payload).u32());
    if (it == sentAt.end()) continue;
    queued.push_back((arrival.at - it->second - kDelay - recordBits / kRate) * 1000);
  }
  if (queued.empty()) {
    std::fprintf(stderr, "stream_pacing: no frames arrived\n");
    return 1;
  }
  std::fprintf(stderr, "stream_pacing: %zu frames, %.2f Mbit/s carried, bitrate %.2f Mbit/s\n",
               queued.size(), bits / kMeasure / 1e6, double(rig.pipeline->bitrate()) / 1e6);
  std::printf("ratio pacing-utilisation %.3f\n", bits / kMeasure / kRate);
  printLatency("pacing-queue", queued);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
