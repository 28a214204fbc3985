// The host's stream end to end at 1920x1080 and 60 fps: a painter moves a block on the private X
// server 60 times a second, the real pipeline (X capture, our converter, x264) streams it through a
// real session over loopback TCP, and a test peer decodes it with libavcodec. Each frame's road
// is timed by its presentation time: drawn → grabbed (capture), grabbed → NV12 picture (crop),
// submitted → encoded (encode), encoded → read by the peer (seal and send, with the hop to the
// session's queue and the loopback), read → decoded (decode), and drawn → decoded (e2e).
// Prints "latency e2e-1080p60 <median> <p95>" and one "latency stage-<name>" line per stage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/x_connection.h"
#include "report.h"
#include "stream/stream_pipeline_factory.h"
#include "support/fake_host.h"
#include "support/fake_pipeline_displays.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"

namespace tessaranth::bench {
namespace {

constexpr double kRunSeconds = 12;
constexpr double kWarmUpSeconds = 3;

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the host's side saw of each picture, shared by the capture's, the pipeline's and the
// encoder's threads.
struct Timings {
  struct Picture {
    double arrived = 0;
    double ready = 0;
    bool submitted = false;  // a refinement encodes the same picture again: counted once
  };
  struct Frame {
    double drawn = 0;
    double arrived = 0;
    double ready = 0;
    double submitted = 0;
  };

  std::mutex mutex;
  std::vector<double> draws;  // when each paint was asked for, in order
  std::map<const PixelBuffer*, Picture> pictures;
  // The picture inside the encoder (one at a time), until its output names its time stamp.
  std::optional<Frame> inside;
  std::map<std::uint64_t, Frame> frames;  // by the output's presentation time
  std::map<std::uint64_t, double> encoded;

  double drawnBefore(double t) const {
    auto it = std::upper_bound(draws.begin(), draws.end(), t);
    return it == draws.begin() ? 0 : *(it - 1);
  }
};

// The real capture, noting when each picture was grabbed and converted.
class TimedCapture final : public CaptureSource {
 public:
  TimedCapture(std::unique_ptr<CaptureSource> inner, std::shared_ptr<Timings> timings)
      : inner_(std::move(inner)), timings_(std::move(timings)) {}
  void setCallbacks(Callbacks callbacks) override {
    callbacks.onFrame = [timings = timings_, next = std::move(callbacks.onFrame)](const Frame& f) {
      {
        std::lock_guard lock(timings->mutex);
        timings->pictures[f.pixelBuffer.get()] = {f.arrivedAt, f.readyAt, false};
      }
      next(f);
    };
    inner_->setCallbacks(std::move(callbacks));
  }
  void start(const Config& config, std::function<void(std::optional<std::string>)> done) override {
    inner_->start(config, std::move(done));
  }
  void stop() override { inner_->stop(); }
  void move(const Config& config) override { inner_->move(config); }
  std::optional<Config> config() const override { return inner_->config(); }

 private:
  std::unique_ptr<CaptureSource> inner_;
  std::shared_ptr<Timings> timings_;
};

// The real encoder, noting when each picture went in.
class TimedEncoder final : public FrameEncoder {
 public:
  TimedEncoder(std::unique_ptr<FrameEncoder> inner, std::shared_ptr<Timings> timings)
      : inner_(std::move(inner)), timings_(std::move(timings)) {}
  VideoCodec codec() const override { return inner_->codec(); }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  bool smooth() const override { return inner_->smooth(); }
  std::int64_t bitrate() const override { return inner_->bitrate(); }
  void setBitrate(std::int64_t bits) override { inner_->setBitrate(bits); }
  std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer> picture, bool forceKey,
                                      Quality quality) override {
    {
      // Before submitting: the output may come back before encode() returns.
      std::lock_guard lock(timings_->mutex);
      timings_->inside.reset();
      auto it = timings_->pictures.find(picture.get());
      if (it != timings_->pictures.end() && !it->second.submitted) {
        it->second.submitted = true;
        timings_->inside = Timings::Frame{timings_->drawnBefore(it->second.arrived),
                                          it->second.arrived, it->second.ready, steadyNow()};
      }
    }
    return inner_->encode(std::move(picture), forceKey, quality);
  }
  void invalidate() override { inner_->invalidate(); }

 private:
  std::unique_ptr<FrameEncoder> inner_;
  std::shared_ptr<Timings> timings_;
};

int run() {
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "stream_latency: no X display %s\n", display.c_str());
    return 1;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  if (monitor.width != 1920 || monitor.height != 1080) {
    std::printf("note: no 1920x1080 display here; e2e-1080p60 measured at %dx%d\n", monitor.width,
                monitor.height);
  }

  auto timings = std::make_shared<Timings>();
  auto displays =
      std::make_shared<test::FakePipelineDisplays>(SerialQueue::make("tessaranth.displays"));
  const Size size{double(monitor.width), double(monitor.height)};
  displays->current =
      TargetDisplay{monitor.id, size, size, Point{double(monitor.x), double(monitor.y)}};
  CaptureSourceFactory captures = [inner = screenCaptures(display), timings] {
    return std::unique_ptr<CaptureSource>(std::make_unique<TimedCapture>(inner(), timings));
  };
  EncoderFactory encoders = [inner = videoEncoders(), timings](const EncoderRequest& request,
                                                               FrameEncoder::Output output) {
    FrameEncoder::Output timed = [timings, output](std::optional<EncodedFrame> frame, bool failed) {
      if (frame) {
        const double at = steadyNow();
        std::lock_guard lock(timings->mutex);
        timings->encoded[frame->ptsMicros] = at;
        if (timings->inside) timings->frames[frame->ptsMicros] = *timings->inside;
        timings->inside.reset();
      }
      output(std::move(frame), failed);
    };
    auto encoder = inner(request, std::move(timed));
    return encoder ? std::unique_ptr<FrameEncoder>(
                         std::make_unique<TimedEncoder>(std::move(encoder), timings))
                   : nullptr;
  };
  StreamPipelineFactory factory(
      {displays, captures, encoders, nullptr, StreamPipelineFactory::cursorsOf(display)});
  test::FakeHost host;
  host.pipelineFactory = [factory](StreamPipelineWiring wiring) {
    return factory.make(std::move(wiring));
  };

  test::ScreenPainter painter(display);
  painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
  painter.sync();

  test::StreamTestPeer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Latency Bench"},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings =
      JsonValue{{"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}};
  options.keepPictures = false;
  test::StreamTestPeer peer(host, options);
  if (!peer.paired()) {
    std::fprintf(stderr, "stream_latency: the peer did not pair\n");
    return 1;
  }

  // A 240-pixel block moving across the screen, one step per 1/60 s.
  const int block = 240;
  const auto start = std::chrono::steady_clock::now();
  const double warm = steadyNow() + kWarmUpSeconds;
  // Whole nanoseconds: in whole microseconds the painter would run 0.004% faster than 60 Hz.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / 60);
  for (int i = 0;
       std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kRunSeconds); ++i) {
    const int x = (i * 16) % (monitor.width - block);
    const double at = steadyNow();
    {
      std::lock_guard lock(timings->mutex);
      timings->draws.push_back(at);
    }
    painter.fill(0, 0, monitor.width, block, 0x202020);
    painter.fill(x, 0, block, block, i % 2 ? 0xe0e0e0 : 0xc0c0c0);
    painter.sync();
    std::this_thread::sleep_until(start + period * (i + 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const test::StreamSeen seen = peer.seen();

  std::vector<double> e2e, capture, crop, encode, send, decode;
  const int width = seen.videoConfigs.empty() ? 0 : int(seen.videoConfigs.back().width);
  const int height = seen.videoConfigs.empty() ? 0 : int(seen.videoConfigs.back().height);
  {
    std::lock_guard lock(timings->mutex);
    for (const auto& frame : seen.frames) {
      if (!frame.decoded || frame.readAt < warm) continue;
      auto host = timings->frames.find(frame.ptsMicros);
      auto out = timings->encoded.find(frame.ptsMicros);
      if (host == timings->frames.end() || out == timings->encoded.end()) continue;
      const auto& h = host->second;
      if (h.drawn <= 0) continue;
      auto ms = [](double s) { return s * 1000; };
      e2e.push_back(ms(frame.decodedAt - h.drawn));
      capture.push_back(ms(h.arrived - h.drawn));
      crop.push_back(ms(h.ready - h.arrived));
      encode.push_back(ms(out->second - h.submitted));
      send.push_back(ms(frame.readAt - out->second));
      decode.push_back(ms(frame.decodedAt - frame.readAt));
    }
  }
  if (e2e.size() < 10) {
    std::lock_guard lock(timings->mutex);
    std::fprintf(stderr,
                 "stream_latency: only %zu frames timed (%zu received, %d decoded; %zu pictures "
                 "encoded, %zu encoder outputs)\n",
                 e2e.size(), seen.frames.size(), seen.decodedFrames(), timings->frames.size(),
                 timings->encoded.size());
    return 1;
  }
  std::fprintf(stderr, "stream_latency: %zu frames of %dx%d timed over %.0f s\n", e2e.size(), width,
               height, kRunSeconds - kWarmUpSeconds);
  if (width != 1920 || height != 1080) {
    std::printf("note: the stream was encoded at %dx%d\n", width, height);
  }
  printLatency("e2e-1080p60", e2e);
  printLatency("stage-capture", capture);
  printLatency("stage-crop", crop);
  printLatency("stage-encode", encode);
  printLatency("stage-seal-and-send", send);
  printLatency("stage-decode", decode);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
