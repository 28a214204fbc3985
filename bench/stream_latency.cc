// The host's stream end to end at 1920x1080 and 60 fps: a painter moves a block on the private X
// server 60 times a second, the real pipeline (X capture, our converter, x264) streams it through a
// real session over loopback TCP, and a test peer decodes it with libavcodec. Each frame's road
// is timed by its presentation time: drawn → grabbed (capture), grabbed → NV12 picture (crop),
// submitted → encoded (encode), encoded → read by the peer (seal and send, with the hop to the
// session's queue and the loopback), read → decoded (decode), and drawn → decoded (e2e).
// Prints "latency e2e-1080p60 <median> <p95>" and one "latency stage-<name>" line per stage.
//
// Beside it, in the same run:
// - the reference pipeline, in process: FFmpeg's x11grab at 60 fps, libswscale, libx264
//   (ultrafast, zero latency) and the same decoder and decode-side timing, with the same painter:
//   "ratio e2e-vs-reference <reference's median ÷ ours>" (above 1: ours is faster);
// - the same stream in HEVC (a peer that asks for "hevc"): "latency e2e-hevc-1080p60";
// - HEVC of a busy screen (the whole screen a mosaic that changes 60 times a second): the
//   pictures the peer decodes a second ÷ 60, "ratio hevc-fps-busy", with its encoding and the
//   peer's decoding ("latency stage-encode-hevc-busy", "latency stage-decode-hevc-busy").
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "painted_scene.h"
#include "platform/x_connection.h"
#include "report.h"
#include "stream/stream_pipeline_factory.h"
#include "support/fake_host.h"
#include "support/fake_pipeline_displays.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "support/video_decoder_probe.h"

namespace tessaranth::bench {
namespace {

constexpr double kRunSeconds = 12;
constexpr double kWarmUpSeconds = 3;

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
  std::size_t captured = 0;  // pictures the capture delivered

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
        ++timings->captured;
      }
      next(f);
    };
    inner_->setCallbacks(std::move(callbacks));
  }
  void start(const Config& config, std::function<void(std::optional<std::string>)> done) override {
    inner_->start(config, std::move(done));
  }
  void prepare(const Config& config) override { inner_->prepare(config); }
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

struct OurRun {
  std::vector<double> e2e, capture, crop, encode, send, decode;
  int width = 0;
  int height = 0;
  double decodedPerSecond = 0;
};

// Our host streaming `scene` in `codec` to a test peer over loopback TCP; nothing when too few
// frames came through to time.
std::optional<OurRun> measureOurs(const std::string& display, const Monitor& monitor,
                                  VideoCodec codec, Scene scene) {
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

  {
    test::ScreenPainter painter(display);
    painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
    painter.sync();
  }

  const bool hevc = codec == VideoCodec::hevc;
  test::StreamTestPeer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Latency Bench"},
                {"decoders", hevc ? JsonValue::array({"avc", "hevc"}) : JsonValue::array({"avc"})},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings = JsonValue{{"video", true},
                               {"audio", false},
                               {"fps", 60},
                               {"resolution", "ultra"},
                               {"codec", hevc ? "hevc" : "auto"}};
  options.keepPictures = false;
  test::StreamTestPeer peer(host, options);
  if (!peer.paired()) {
    std::fprintf(stderr, "stream_latency: the peer did not pair\n");
    return std::nullopt;
  }

  const double warm = steadyNow() + kWarmUpSeconds;
  paintFor(display, monitor, scene, kRunSeconds, [timings](double at) {
    std::lock_guard lock(timings->mutex);
    timings->draws.push_back(at);
  }).join();
  const double end = steadyNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const test::StreamSeen seen = peer.seen();

  OurRun run;
  run.width = seen.videoConfigs.empty() ? 0 : int(seen.videoConfigs.back().width);
  run.height = seen.videoConfigs.empty() ? 0 : int(seen.videoConfigs.back().height);
  int decoded = 0;
  {
    std::lock_guard lock(timings->mutex);
    for (const auto& frame : seen.frames) {
      if (!frame.decoded || frame.readAt < warm) continue;
      if (frame.readAt <= end) ++decoded;
      auto host = timings->frames.find(frame.ptsMicros);
      auto out = timings->encoded.find(frame.ptsMicros);
      if (host == timings->frames.end() || out == timings->encoded.end()) continue;
      const auto& h = host->second;
      if (h.drawn <= 0) continue;
      auto ms = [](double s) { return s * 1000; };
      run.e2e.push_back(ms(frame.decodedAt - h.drawn));
      run.capture.push_back(ms(h.arrived - h.drawn));
      run.crop.push_back(ms(h.ready - h.arrived));
      run.encode.push_back(ms(out->second - h.submitted));
      run.send.push_back(ms(frame.readAt - out->second));
      run.decode.push_back(ms(frame.decodedAt - frame.readAt));
    }
  }
  run.decodedPerSecond = decoded / (end - warm);
  std::size_t captured = 0, encoded = 0;
  {
    std::lock_guard lock(timings->mutex);
    captured = timings->captured;
    encoded = timings->encoded.size();
  }
  if (run.e2e.size() < 10) {
    std::fprintf(stderr, "stream_latency: only %zu frames timed (%zu received, %d decoded)\n",
                 run.e2e.size(), seen.frames.size(), seen.decodedFrames());
    return std::nullopt;
  }
  std::fprintf(stderr,
               "stream_latency: %s, %zu frames of %dx%d timed, %.1f decoded a second (%zu "
               "pictures captured, %zu encoded in all)\n",
               hevc ? "HEVC" : "H.264", run.e2e.size(), run.width, run.height, run.decodedPerSecond,
               captured, encoded);
  if (run.width != monitor.width || run.height != monitor.height) {
    std::printf("note: the stream was encoded at %dx%d\n", run.width, run.height);
  }
  return run;
}

// The reference pipeline in process, timed the same way: the latest paint before each grab to
// the end of that picture's decoding.
std::optional<std::vector<double>> measureReference(const std::string& display,
                                                    const Monitor& monitor) {
  av_log_set_level(AV_LOG_ERROR);
  avdevice_register_all();
  const AVInputFormat* x11grab = av_find_input_format("x11grab");
  if (!x11grab) {
    std::fprintf(stderr, "stream_latency: FFmpeg has no x11grab\n");
    return std::nullopt;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "framerate", "60", 0);
  av_dict_set(&options, "draw_mouse", "0", 0);
  const std::string size = std::to_string(monitor.width) + "x" + std::to_string(monitor.height);
  av_dict_set(&options, "video_size", size.c_str(), 0);
  const std::string url =
      display + "+" + std::to_string(monitor.x) + "," + std::to_string(monitor.y);
  AVFormatContext* input = nullptr;
  const int opened = avformat_open_input(&input, url.c_str(), x11grab, &options);
  av_dict_free(&options);
  if (opened < 0) {
    std::fprintf(stderr, "stream_latency: x11grab could not open %s\n", url.c_str());
    return std::nullopt;
  }
  const AVCodecParameters* grabbed = input->streams[0]->codecpar;
  const int width = grabbed->width;
  const int height = grabbed->height;

  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* encoder = x264 ? avcodec_alloc_context3(x264) : nullptr;
  if (!encoder) {
    avformat_close_input(&input);
    return std::nullopt;
  }
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, 60};
  encoder->framerate = AVRational{60, 1};
  encoder->bit_rate = 18'000'000;
  encoder->gop_size = 1'000'000;
  encoder->max_b_frames = 0;
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(encoder, x264, nullptr) < 0) {
    avcodec_free_context(&encoder);
    avformat_close_input(&input);
    return std::nullopt;
  }
  SwsContext* scaler =
      sws_getContext(width, height, static_cast<AVPixelFormat>(grabbed->format), width, height,
                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  av_frame_get_buffer(picture, 0);
  AVPacket* packet = av_packet_alloc();
  AVPacket* compressed = av_packet_alloc();
  test::VideoDecoderProbe decoder(false);

  auto draws = std::make_shared<Timings>();
  const double warm = steadyNow() + kWarmUpSeconds;
  std::atomic<bool> painting = true;
  std::thread painter =
      paintFor(display, monitor, Scene::movingBlock, kRunSeconds, [draws](double at) {
        std::lock_guard lock(draws->mutex);
        draws->draws.push_back(at);
      });
  std::thread ender([&painter, &painting] {
    painter.join();
    painting = false;
  });
  std::vector<double> e2e;
  std::int64_t pts = 0;
  while (painting && av_read_frame(input, packet) >= 0) {
    const double arrived = steadyNow();
    const std::uint8_t* planes[1] = {packet->data};
    const int strides[1] = {width * 4};
    av_frame_make_writable(picture);
    sws_scale(scaler, planes, strides, 0, height, picture->data, picture->linesize);
    av_packet_unref(packet);
    picture->pts = pts++;
    if (avcodec_send_frame(encoder, picture) < 0) break;
    while (avcodec_receive_packet(encoder, compressed) == 0) {
      const std::vector<std::uint8_t> unit(compressed->data, compressed->data + compressed->size);
      av_packet_unref(compressed);
      if (!decoder.decode(unit, false)) continue;
      const double decodedAt = steadyNow();
      std::lock_guard lock(draws->mutex);
      const double drawn = draws->drawnBefore(arrived);
      if (arrived >= warm && drawn > 0) e2e.push_back((decodedAt - drawn) * 1000);
    }
  }
  ender.join();
  av_packet_free(&compressed);
  av_packet_free(&packet);
  av_frame_free(&picture);
  sws_freeContext(scaler);
  avcodec_free_context(&encoder);
  avformat_close_input(&input);
  std::fprintf(stderr, "stream_latency: reference, %zu frames timed\n", e2e.size());
  if (e2e.size() < 10) return std::nullopt;
  return e2e;
}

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

  const auto ours = measureOurs(display, monitor, VideoCodec::h264, Scene::movingBlock);
  if (!ours) return 1;
  printLatency("e2e-1080p60", ours->e2e);
  printLatency("stage-capture", ours->capture);
  printLatency("stage-crop", ours->crop);
  printLatency("stage-encode", ours->encode);
  printLatency("stage-seal-and-send", ours->send);
  printLatency("stage-decode", ours->decode);

  const auto reference = measureReference(display, monitor);
  if (!reference) return 1;
  std::fprintf(stderr, "stream_latency: reference median %.2f ms, ours %.2f ms\n",
               median(*reference), median(ours->e2e));
  std::printf("ratio e2e-vs-reference %.3f\n", median(*reference) / median(ours->e2e));
  std::fflush(stdout);

  const auto hevc = measureOurs(display, monitor, VideoCodec::hevc, Scene::movingBlock);
  if (!hevc) return 1;
  printLatency("e2e-hevc-1080p60", hevc->e2e);
  printLatency("stage-encode-hevc", hevc->encode);

  const auto busy = measureOurs(display, monitor, VideoCodec::hevc, Scene::busyMosaic);
  if (!busy) return 1;
  std::printf("ratio hevc-fps-busy %.3f\n", busy->decodedPerSecond / 60);
  printLatency("stage-encode-hevc-busy", busy->encode);
  printLatency("stage-decode-hevc-busy", busy->decode);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
