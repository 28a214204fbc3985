// How well the pipeline paces video on a 20 Mbit/s link with 40 ms each way: the real pipeline
// (flow and rate control) in virtual time on the link emulator, with a 3840x2160 screen that
// changes 60 times a second and an encoder whose frames are as large as the rate asks (a
// 1920x1080 picture's ceiling, 11.2 Mbit/s, would leave the link half idle whatever the pacing
// did, so the picture is large enough for the link to be the limit). After
// 30 s of convergence it measures 30 s more: the bytes the link carried ÷ what it could carry
// ("ratio pacing-utilisation"), and each frame's queuing delay beyond the link's own delay and
// its own time on the wire ("latency pacing-queue", in milliseconds).
#include <cstdio>
#include <map>

#include "report.h"
#include "stream/stream_pipeline.h"
#include "support/fake_capture_source.h"
#include "support/fake_frame_encoder.h"
#include "support/fake_pipeline_displays.h"
#include "support/link_emulator.h"
#include "support/manual_queue.h"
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
  auto q = std::make_shared<test::ManualQueue>();
  auto displays = std::make_shared<test::FakePipelineDisplays>(q);
  displays->current = TargetDisplay{7, {3840, 2160}, {3840, 2160}, {}};
  auto captureLog = std::make_shared<test::FakeCaptureSource::Log>();
  auto capture = std::make_shared<test::FakeCaptureSource*>(nullptr);
  test::FakeEncoders encoders;
  encoders.autoBytes = 200;
  auto link = test::LinkEmulator::make(
      q, {.bitsPerSecond = kRate, .delay = kDelay, .queueBytes = 64 * 1024});
  auto now = [&] { return toSeconds(q->clock().now().time_since_epoch()); };
  std::map<std::uint32_t, double> sentAt;

  StreamPipelineWiring wiring;
  wiring.queue = q;
  wiring.pendingBytes = [&] { return link->pendingBytes(); };
  wiring.send = [&](MsgType type, Bytes payload) {
    if (type == MsgType::videoFrame && payload.size() >= 4) {
      sentAt[ByteReader(payload).u32()] = now();
    }
    link->send(type, std::move(payload));
  };
  StreamPipeline::Parts parts;
  parts.displays = displays;
  parts.capturer = test::FakeCaptureSource::factory(captureLog, capture)();
  parts.encoders = encoders.factory();
  auto pipeline = StreamPipeline::make(std::move(wiring), std::move(parts));
  std::weak_ptr<StreamPipeline> weak = pipeline;
  link->onAck = [weak](std::uint32_t id) {
    if (auto p = weak.lock()) p->ack(id);
  };
  std::map<std::pair<int, int>, std::shared_ptr<PixelBuffer>> buffers;
  auto screen = q->every(seconds(1.0 / 60), [&] {
    auto config = (*capture)->config();
    if (!config) return;
    auto& buffer = buffers[{config->width, config->height}];
    if (!buffer) {
      buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, config->width, config->height);
    }
    CaptureSource::Frame frame;
    frame.pixelBuffer = buffer;
    frame.changed = 0.5;
    (*capture)->deliver(frame);
  });
  pipeline->configure(JsonValue::object());
  q->runUntilIdle();
  const double start = now();
  q->advance(seconds(kConverge + kMeasure));
  screen.cancel();
  pipeline->stop();
  q->runUntilIdle();

  const double from = start + kConverge;
  const double to = from + kMeasure;
  double bits = 0;
  std::vector<double> queued;
  for (const auto& arrival : link->arrivals()) {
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
               queued.size(), bits / kMeasure / 1e6, double(pipeline->bitrate()) / 1e6);
  std::printf("ratio pacing-utilisation %.3f\n", bits / kMeasure / kRate);
  printLatency("pacing-queue", queued);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
