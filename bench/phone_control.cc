// The phone video's road through the phone screen control: a 200 KB phoneVideoFrame record
// handed to the control on the session's queue, until the phone video gives its sample to the
// display layer (PhoneVideoLayer::enqueue) on the phone video's queue. Beside it, an empty post
// between the same two queues: the hop that the road cannot avoid. Both run one at a time, in
// alternation. Prints "latency phone-frame-route <median> <p95>" and
// "latency queue-hop <median> <p95>"; the route's median should stay within 0.05 ms of the
// hop's (routing copies nothing; the frame's one copy is the phone video's own).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/serial_queue.h"
#include "host/host_state.h"
#include "host/phone_screen_control.h"
#include "phone/phone_msg.h"
#include "phone/phone_video.h"
#include "report.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/test_peer.h"
#include "support/video_clip.h"

namespace tessaranth::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kRounds = 3000;
constexpr int kWarmUp = 200;
constexpr std::size_t kFrameBytes = 200 * 1024;

// Notes when each sample arrives; decodes nothing.
class TimingLayer final : public PhoneVideoLayer {
 public:
  void enqueue(CompressedSample) override { arrived(); }
  Status status() const override { return {}; }
  void flush(bool) override {}
  void setSink(std::shared_ptr<PictureSink>) override {}
  void sinkResized() override {}

  void arrived() {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    at_ = now;
    changed_.notify_all();
  }
  // Waits for the next arrival and returns when it was.
  SteadyClock::time_point next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return at_.has_value(); });
    const auto at = *at_;
    at_.reset();
    return at;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SteadyClock::time_point> at_;
};

double millis(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;

  auto main = SerialQueue::make("bench.main");
  auto sessionQueue = SerialQueue::make("tessaranth.session");
  auto videoQueue = SerialQueue::make("tessaranth.phone-video");
  auto layer = std::make_shared<TimingLayer>();
  auto video = PhoneVideo::make(main, videoQueue, layer);

  // A real configuration, so that frames reach the layer.
  const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 64, 64, 1);
  PhoneVideoConfig config;
  config.codec = VideoCodec::h264;
  config.width = 1080;
  config.height = 2400;
  config.parameterSets = test::annexBSets(clip.parameterSets);
  video->configure(config);
  video->setEnabled(true);

  PhoneScreenControl::Dependencies deps;
  deps.main = main;
  deps.state = std::make_shared<HostState>();
  deps.video = video;
  auto control = PhoneScreenControl::make(std::move(deps));

  // The session whose queue the record arrives on (never started: the route does not touch it).
  test::FakeHost host;
  test::LinkEnds ends = test::memoryLink(sessionQueue, sessionQueue);
  auto session = Session::make(ends.host, sessionQueue, host, host.dependencies());

  // One key frame of 200 KB: a start code, an IDR slice header byte, then pseudo-random bytes
  // with the emulation prevention of a real slice (no 00 00 00, 00 00 01 or 00 00 02 inside).
  PhoneVideoFrame frame;
  frame.isKey = true;
  Bytes data{0, 0, 0, 1, 0x65};
  data.reserve(kFrameBytes);
  std::uint32_t random = 0x12345678;
  while (data.size() < kFrameBytes) {
    random = random * 1664525 + 1013904223;
    const auto next = static_cast<std::uint8_t>(random >> 24);
    const std::size_t n = data.size();
    if (n >= 7 && data[n - 1] == 0 && data[n - 2] == 0 && next <= 3) data.push_back(3);
    data.push_back(next);
  }
  frame.data = data;
  const Bytes payload = frame.encoded();

  auto route = [&] {
    SteadyClock::time_point start;
    sessionQueue->async([&] {
      start = SteadyClock::now();
      control->phoneMessage(session, MsgType::phoneVideoFrame, payload);
    });
    const auto arrived = layer->next();
    return millis(start, arrived);
  };
  auto hop = [&] {
    SteadyClock::time_point start;
    sessionQueue->async([&] {
      start = SteadyClock::now();
      videoQueue->async([&] { layer->arrived(); });
    });
    const auto arrived = layer->next();
    return millis(start, arrived);
  };

  for (int i = 0; i < kWarmUp; ++i) {
    route();
    hop();
  }
  std::vector<double> routes, hops;
  for (int i = 0; i < kRounds; ++i) {
    routes.push_back(route());
    hops.push_back(hop());
  }
  std::fprintf(stderr, "phone control bench: %d frames of %zu bytes, route %.4f ms, hop %.4f ms\n",
               kRounds, payload.size(), median(routes), median(hops));
  printLatency("phone-frame-route", routes);
  printLatency("queue-hop", hops);

  control.reset();
  video.reset();
  sessionQueue->sync([] {});
  videoQueue->sync([] {});
  main->sync([] {});
  return 0;
}
