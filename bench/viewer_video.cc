// The viewer's picture path against FFmpeg's bare decoder, on one recorded 1920 × 1080 H.264
// stream from the host's own encoder (x264, as the host streams it at 60 frames a second): every
// frame goes into RemoteVideo at once and the clock stops when the last picture reaches a
// 1920 × 1080 sink (decoding and conversion to BGRA included, the decoder layer's hardware
// attempt first). Beside it, VideoDecoderProbe decodes the same access units on one thread,
// decoding only. One run each. Prints "ratio viewer-decode-1080p <ours ÷ probe>" (frames a
// second); the goals are 0.6 or more, and ours at 120 frames a second or more (twice real time).
//
// Then the viewer's whole road at 60 frames a second on the private X server: a painter moves a
// block, this program's host in process (the X capture, x264) streams it over loopback to a
// paired viewer session, whose decoder hands the pictures to a 1920 × 1080 sink; each picture is
// timed from the latest paint before its capture to its hand-off. Prints "latency
// viewer-present-1080p60 <median> <p95>". Beside it, in the same run, the host's stream to the
// test peer, drawn to decoded there ("latency e2e-1080p60"); the goal is the viewer's median at
// most the peer's plus 4 ms.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "painted_scene.h"
#include "platform/x_connection.h"
#include "report.h"
#include "stream/annex_b.h"
#include "stream/capture_source.h"
#include "stream/frame_encoder.h"
#include "support/fake_host.h"
#include "support/in_process_host.h"
#include "support/monitor_pipelines.h"
#include "support/paired_viewer_session.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "support/video_clip.h"
#include "support/video_decoder_probe.h"
#include "viewer/remote_video.h"
#include "wire/byte_writer.h"

namespace tessaranth::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 240;

// Keeps the newest picture, as a window does, and counts them.
class CountingSink final : public PictureSink {
 public:
  ScreenSize wantedSize() const override { return {kWidth, kHeight}; }
  void present(std::shared_ptr<const ScreenPicture> picture) override {
    std::lock_guard lock(mutex_);
    latest_ = std::move(picture);
    ++count_;
    changed_.notify_all();
  }
  void waitFor(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const ScreenPicture> latest_;
  int count_ = 0;
};

double framesPerSecond(int frames, SteadyClock::duration elapsed) {
  return frames / std::chrono::duration<double>(elapsed).count();
}

double ours(const test::VideoClip& clip) {
  auto main = SerialQueue::make("tessaranth.bench-main");
  auto queue = SerialQueue::make("tessaranth.viewer.video", Clock::system(),
                                 SerialQueue::Threading::dedicatedThread);
  auto video = RemoteVideo::make(main, queue, VideoDecoding::system());
  auto sink = std::make_shared<CountingSink>();
  video->setSink(sink);
  ByteWriter config;
  config.u8(static_cast<std::uint8_t>(clip.codec));
  config.u32(kWidth);
  config.u32(kHeight);
  config.bytes(test::annexBSets(clip.parameterSets));
  video->configure(std::move(config).take());
  std::vector<Bytes> payloads;
  for (std::size_t i = 0; i < clip.frames.size(); ++i) {
    ByteWriter frame;
    frame.u32(static_cast<std::uint32_t>(i));
    frame.u8(clip.frames[i].isKey ? 1 : 0);
    frame.u64(clip.frames[i].ptsMicros);
    frame.bytes(clip.frames[i].data);
    payloads.push_back(std::move(frame).take());
  }
  // The configuration and its decoder are made before the clock starts.
  queue->sync([] {});

  const auto start = SteadyClock::now();
  for (Bytes& payload : payloads) video->frame(std::move(payload));
  sink->waitFor(kFrames);
  return framesPerSecond(kFrames, SteadyClock::now() - start);
}

double probe(const test::VideoClip& clip) {
  test::VideoDecoderProbe decoder(false);
  const auto start = SteadyClock::now();
  int pictures = 0;
  for (const EncodedFrame& frame : clip.frames) {
    if (decoder.decode(frame.data)) ++pictures;
  }
  const auto elapsed = SteadyClock::now() - start;
  if (pictures != kFrames) std::fprintf(stderr, "viewer video bench: probe gave %d\n", pictures);
  return framesPerSecond(kFrames, elapsed);
}

int slicesOf(const EncodedFrame& frame) {
  int slices = 0;
  for (const auto& unit : AnnexB::units(frame.data)) {
    const int type = frame.data[unit.start] & 0x1F;
    if (type == 1 || type == 5) ++slices;
  }
  return slices;
}

constexpr double kRunSeconds = 12;
constexpr double kWarmUpSeconds = 3;

// Times every picture handed over, by the capture time it carries, against the painter's log.
class TimingSink final : public PictureSink {
 public:
  TimingSink(std::shared_ptr<DrawLog> draws, double from) : draws_(std::move(draws)), from_(from) {}
  ScreenSize wantedSize() const override { return {kWidth, kHeight}; }
  void present(std::shared_ptr<const ScreenPicture> picture) override {
    if (!picture) return;
    const double at = steadyNow();
    const double drawn = draws_->drawnBefore(static_cast<double>(picture->ptsMicros) / 1e6);
    std::lock_guard lock(mutex_);
    if (at >= from_ && drawn > 0) latencies_.push_back((at - drawn) * 1000);
  }
  std::vector<double> latencies() const {
    std::lock_guard lock(mutex_);
    return latencies_;
  }

 private:
  const std::shared_ptr<DrawLog> draws_;
  const double from_;
  mutable std::mutex mutex_;
  std::vector<double> latencies_;
};

// Painter to sink through the host and a viewer session.
std::optional<std::vector<double>> viewerPresent(const std::string& display,
                                                 const Monitor& monitor) {
  test::InProcessHost::Options options;
  options.x11 = true;
  test::InProcessHost host(options);
  if (!host.start()) return std::nullopt;
  test::PairedViewerSession viewer(host);
  if (!viewer.ready()) return std::nullopt;
  auto draws = std::make_shared<DrawLog>();
  auto sink = std::make_shared<TimingSink>(draws, steadyNow() + kWarmUpSeconds);
  viewer.session->video()->setSink(sink);
  viewer.session->setViewport({monitor.width, monitor.height, 96, 1.0, 60});
  if (!viewer.startAndLink()) return std::nullopt;
  std::thread painter = paintFor(display, monitor, Scene::movingBlock, kRunSeconds,
                                 [draws](double at) { draws->drew(at); });
  host.eventually([] { return false; },
                  std::chrono::milliseconds(static_cast<int>((kRunSeconds + 0.5) * 1000)));
  painter.join();
  std::fprintf(stderr, "viewer video bench: %zu pictures timed at the viewer (%dx%d stream)\n",
               sink->latencies().size(), viewer.session->videoSize->width,
               viewer.session->videoSize->height);
  if (sink->latencies().size() < 10) return std::nullopt;
  return sink->latencies();
}

// Painter to decoded in the test peer through the host's session, as the stream bench times it.
std::optional<std::vector<double>> peerDecoded(const std::string& display, const Monitor& monitor) {
  test::FakeHost host;
  host.pipelineFactory = test::monitorPipelines(display, monitor);
  test::StreamTestPeer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Latency Bench"},
                {"decoders", JsonValue::array({"avc"})},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings = JsonValue{{"video", true}, {"audio", false}, {"fps", 60}};
  options.keepPictures = false;
  test::StreamTestPeer peer(host, options);
  if (!peer.paired()) return std::nullopt;
  DrawLog draws;
  const double warm = steadyNow() + kWarmUpSeconds;
  paintFor(display, monitor, Scene::movingBlock, kRunSeconds, [&draws](double at) {
    draws.drew(at);
  }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> latencies;
  for (const auto& frame : peer.seen().frames) {
    if (!frame.decoded || frame.readAt < warm) continue;
    const double drawn = draws.drawnBefore(static_cast<double>(frame.ptsMicros) / 1e6);
    if (drawn > 0) latencies.push_back((frame.decodedAt - drawn) * 1000);
  }
  std::fprintf(stderr, "viewer video bench: %zu pictures timed at the test peer\n",
               latencies.size());
  if (latencies.size() < 10) return std::nullopt;
  return latencies;
}

int presentLatency() {
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "viewer video bench: no X display %s\n", display.c_str());
    return 1;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  if (monitor.width != kWidth || monitor.height != kHeight) {
    std::printf("note: no 1920x1080 display here; viewer-present-1080p60 measured at %dx%d\n",
                monitor.width, monitor.height);
  }
  const auto reference = peerDecoded(display, monitor);
  const auto viewer = viewerPresent(display, monitor);
  if (!reference || !viewer) return 1;
  printLatency("e2e-1080p60", *reference);
  printLatency("viewer-present-1080p60", *viewer);
  std::fprintf(stderr, "viewer video bench: present median %.2f ms, peer median %.2f ms\n",
               median(*viewer), median(*reference));
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
  const test::VideoClip clip =
      test::encodeClip(VideoCodec::h264, kWidth, kHeight, kFrames, {}, 8'000'000);
  const double probeRate = probe(clip);
  const double ourRate = ours(clip);
  std::fprintf(stderr,
               "viewer video bench: %d pictures of %d slices, ours %.1f frames/s (decode and "
               "convert), probe %.1f frames/s (decode only)\n",
               kFrames, slicesOf(clip.frames[1]), ourRate, probeRate);
  std::printf("ratio viewer-decode-1080p %.3f\n", ourRate / probeRate);
  std::fflush(stdout);
  return presentLatency();
}
