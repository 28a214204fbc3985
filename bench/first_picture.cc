// How soon a new stream shows its first picture: from a peer's CLIENT_INFO to the first decoded
// picture at that peer, H.264 at the display's size (1920x1080 on the bench's server), the real
// capture and encoder in process, a real session over loopback TCP. Every run is a new link to the
// same host, as a viewer that opens the stream again. Prints "latency first-picture <median>
// <p95>".
//
// Every run follows the one before within a few seconds, so it finds the capture's connection and
// segment kept (CaptureConnections); the first, uncounted run made them new and is printed as a
// note.
//
// Beside it, in the same run: a cold FFmpeg pipeline in process (x11grab opened, its first
// picture converted by libswscale, libx264 opened with ultrafast and zero latency, the first
// packet decoded by the same decoder), timed from the grab's opening to the decoded picture:
// "latency first-picture-reference <median> <p95>" and
// "ratio first-picture-vs-reference <reference's median ÷ ours>" (above 1: ours is faster).
//
// What our figure is made of, measured at the seams between the pipeline and its capture and
// encoder: "note: first-picture stages (median ms after CLIENT_INFO): pipeline <ms> prepare <ms>
// encoder-open <ms> encoder-made <ms> capture-start <ms> started <ms> grabbed <ms> frame <ms>
// encode <ms> encoded <ms> read <ms> decoded <ms>" (monotonic clock; -1: not reached).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <chrono>
#include <cstdio>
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

constexpr int kRuns = 9;  // after one of each that is not counted

// The moments of one stream's start, in steady seconds (0: not yet). Written by the wrappers
// below from the pipeline's, the capture's and the encoder's threads.
class StartStages {
 public:
  enum Stage {
    pipeline,      // the host made the session's pipeline
    prepare,       // the pipeline asked the capture to get ready
    encoderOpen,   // the encoder's making began
    encoderMade,   // ... and ended
    captureStart,  // the pipeline started the capture
    started,       // the capture said it runs
    grabbed,       // the first picture's grab ended (the capture's own stamp)
    frame,         // the first picture, scaled, reached the pipeline
    encode,        // the first picture went into the encoder
    encoded,       // the encoder gave its first frame
    count
  };
  static constexpr std::array<const char*, count> kNames = {
      "pipeline", "prepare", "encoder-open", "encoder-made", "capture-start",
      "started",  "grabbed", "frame",        "encode",       "encoded"};

  void reset() {
    std::lock_guard lock(mutex_);
    at_ = {};
  }
  // The first time only.
  void mark(Stage stage, double at = steadyNow()) {
    std::lock_guard lock(mutex_);
    if (at_[stage] == 0) at_[stage] = at;
  }
  std::array<double, count> moments() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  std::array<double, count> at_{};
};

// The real capture, with its start's moments noted.
class TimedCapture final : public CaptureSource {
 public:
  TimedCapture(std::unique_ptr<CaptureSource> inner, std::shared_ptr<StartStages> stages)
      : inner_(std::move(inner)), stages_(std::move(stages)) {}

  void setCallbacks(Callbacks callbacks) override {
    auto onFrame = std::move(callbacks.onFrame);
    callbacks.onFrame = [stages = stages_, onFrame = std::move(onFrame)](const Frame& frame) {
      stages->mark(StartStages::grabbed, frame.arrivedAt);
      stages->mark(StartStages::frame);
      if (onFrame) onFrame(frame);
    };
    inner_->setCallbacks(std::move(callbacks));
  }
  void start(const Config& config, std::function<void(std::optional<std::string>)> done) override {
    stages_->mark(StartStages::captureStart);
    inner_->start(config, [stages = stages_, done = std::move(done)](auto error) {
      stages->mark(StartStages::started);
      done(std::move(error));
    });
  }
  void prepare(const Config& config) override {
    stages_->mark(StartStages::prepare);
    inner_->prepare(config);
  }
  void stop() override { inner_->stop(); }
  void move(const Config& config) override { inner_->move(config); }
  std::optional<Config> config() const override { return inner_->config(); }

 private:
  std::unique_ptr<CaptureSource> inner_;
  std::shared_ptr<StartStages> stages_;
};

// The real encoder, with its first submission noted.
class TimedEncoder final : public FrameEncoder {
 public:
  TimedEncoder(std::unique_ptr<FrameEncoder> inner, std::shared_ptr<StartStages> stages)
      : inner_(std::move(inner)), stages_(std::move(stages)) {}

  VideoCodec codec() const override { return inner_->codec(); }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  bool smooth() const override { return inner_->smooth(); }
  std::int64_t bitrate() const override { return inner_->bitrate(); }
  void setBitrate(std::int64_t bitsPerSecond) override { inner_->setBitrate(bitsPerSecond); }
  std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer> picture, bool forceKey,
                                      Quality quality) override {
    stages_->mark(StartStages::encode);
    return inner_->encode(std::move(picture), forceKey, quality);
  }
  void invalidate() override { inner_->invalidate(); }

 private:
  std::unique_ptr<FrameEncoder> inner_;
  std::shared_ptr<StartStages> stages_;
};

EncoderFactory timedEncoders(EncoderFactory inner, std::shared_ptr<StartStages> stages) {
  return [inner = std::move(inner), stages](const EncoderRequest& request,
                                            FrameEncoder::Output output) {
    stages->mark(StartStages::encoderOpen);
    auto encoder = inner(request, [stages, output = std::move(output)](
                                      std::optional<EncodedFrame> frame, bool failed) {
      if (frame) stages->mark(StartStages::encoded);
      output(std::move(frame), failed);
    });
    stages->mark(StartStages::encoderMade);
    std::unique_ptr<FrameEncoder> timed;
    if (encoder) timed = std::make_unique<TimedEncoder>(std::move(encoder), stages);
    return timed;
  };
}

// One run's moments after CLIENT_INFO, in ms (negative: not reached), then the peer's read of
// the first frame and its decoding.
using StageRow = std::array<double, StartStages::count + 2>;

const char* stageName(std::size_t k) {
  if (k < StartStages::count) return StartStages::kNames[k];
  return k == StartStages::count ? "read" : "decoded";
}

// One link: CLIENT_INFO sent → first decoded picture, in ms; nothing when none came. `row` gets
// the moments of the start.
std::optional<double> ourFirstPicture(test::FakeHost& host, const Monitor& monitor,
                                      StartStages& stages, StageRow& row) {
  stages.reset();
  test::StreamTestPeer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "First Picture Bench"},
                {"decoders", JsonValue::array({"avc"})},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings = JsonValue{
      {"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}, {"codec", "auto"}};
  options.keepPictures = false;
  test::StreamTestPeer peer(host, options);
  // The peer sends CLIENT_INFO and SETTINGS as the last step of its construction.
  const double sent = steadyNow();
  if (!peer.paired()) return std::nullopt;
  const bool shown =
      peer.waitFor([](const test::StreamSeen& seen) { return seen.decodedFrames() >= 1; },
                   std::chrono::seconds(10));
  if (!shown) return std::nullopt;
  const auto moments = stages.moments();
  for (std::size_t i = 0; i < moments.size(); ++i) {
    row[i] = moments[i] > 0 ? (moments[i] - sent) * 1000 : -1;
  }
  for (const auto& frame : peer.seen().frames) {
    if (!frame.decoded) continue;
    row[StartStages::count] = (frame.readAt - sent) * 1000;
    row[StartStages::count + 1] = (frame.decodedAt - sent) * 1000;
    return (frame.decodedAt - sent) * 1000;
  }
  return std::nullopt;
}

// A cold FFmpeg pipeline to its first decoded picture, in ms.
std::optional<double> referenceFirstPicture(const std::string& display, const Monitor& monitor) {
  const double begin = steadyNow();
  const AVInputFormat* x11grab = av_find_input_format("x11grab");
  if (!x11grab) return std::nullopt;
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
  if (opened < 0) return std::nullopt;
  AVPacket* packet = av_packet_alloc();
  AVPacket* compressed = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  AVCodecContext* encoder = nullptr;
  SwsContext* scaler = nullptr;
  std::optional<double> result;
  const AVCodecParameters* grabbed = input->streams[0]->codecpar;
  const int width = grabbed->width;
  const int height = grabbed->height;
  // As FFmpeg's own command does: the encoder opens once the first picture is in.
  if (av_read_frame(input, packet) >= 0) {
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    encoder = x264 ? avcodec_alloc_context3(x264) : nullptr;
    if (encoder) {
      encoder->width = width;
      encoder->height = height;
      encoder->pix_fmt = AV_PIX_FMT_YUV420P;
      encoder->time_base = AVRational{1, 60};
      encoder->framerate = AVRational{60, 1};
      encoder->bit_rate = 18'000'000;
      encoder->max_b_frames = 0;
      av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
      av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
    }
    if (encoder && avcodec_open2(encoder, x264, nullptr) >= 0) {
      scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(grabbed->format), width,
                              height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      picture->format = AV_PIX_FMT_YUV420P;
      picture->width = width;
      picture->height = height;
      av_frame_get_buffer(picture, 0);
      const std::uint8_t* planes[1] = {packet->data};
      const int strides[1] = {width * 4};
      sws_scale(scaler, planes, strides, 0, height, picture->data, picture->linesize);
      picture->pts = 0;
      test::VideoDecoderProbe decoder(false);
      if (avcodec_send_frame(encoder, picture) >= 0) {
        while (!result && avcodec_receive_packet(encoder, compressed) == 0) {
          const std::vector<std::uint8_t> unit(compressed->data,
                                               compressed->data + compressed->size);
          av_packet_unref(compressed);
          if (decoder.decode(unit, false)) result = (steadyNow() - begin) * 1000;
        }
      }
    }
    av_packet_unref(packet);
  }
  av_packet_free(&compressed);
  av_packet_free(&packet);
  av_frame_free(&picture);
  sws_freeContext(scaler);
  avcodec_free_context(&encoder);
  avformat_close_input(&input);
  return result;
}

int run() {
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "first_picture: no X display %s\n", display.c_str());
    return 1;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  if (monitor.width != 1920 || monitor.height != 1080) {
    std::printf("note: no 1920x1080 display here; first-picture measured at %dx%d\n", monitor.width,
                monitor.height);
  }
  {
    test::ScreenPainter painter(display);
    painter.fill(0, 0, monitor.width, monitor.height, 0x305070);
    painter.fill(monitor.width / 4, monitor.height / 4, monitor.width / 2, monitor.height / 2,
                 0xe0c040);
    painter.sync();
  }
  av_log_set_level(AV_LOG_ERROR);
  avdevice_register_all();

  auto displays =
      std::make_shared<test::FakePipelineDisplays>(SerialQueue::make("tessaranth.displays"));
  const Size size{double(monitor.width), double(monitor.height)};
  displays->current =
      TargetDisplay{monitor.id, size, size, Point{double(monitor.x), double(monitor.y)}};
  auto stages = std::make_shared<StartStages>();
  CaptureSourceFactory captures = [inner = screenCaptures(display), stages] {
    return std::unique_ptr<CaptureSource>(std::make_unique<TimedCapture>(inner(), stages));
  };
  StreamPipelineFactory factory({displays, std::move(captures),
                                 timedEncoders(videoEncoders(), stages), nullptr,
                                 StreamPipelineFactory::cursorsOf(display)});
  test::FakeHost host;
  host.pipelineFactory = [&factory, stages](StreamPipelineWiring wiring) {
    stages->mark(StartStages::pipeline);
    return factory.make(std::move(wiring));
  };

  std::vector<double> ours, reference;
  std::vector<StageRow> rows;
  for (int i = 0; i <= kRuns; ++i) {
    StageRow row{};
    const auto our = ourFirstPicture(host, monitor, *stages, row);
    if (!our) {
      std::fprintf(stderr, "first_picture: no picture reached the peer\n");
      return 1;
    }
    const auto theirs = referenceFirstPicture(display, monitor);
    if (!theirs) {
      std::fprintf(stderr, "first_picture: the FFmpeg pipeline gave no picture\n");
      return 1;
    }
    std::fprintf(stderr, "first_picture: run %d: ours %.1f ms, reference %.1f ms\n", i, *our,
                 *theirs);
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      char part[48];
      std::snprintf(part, sizeof part, " %s %.0f", stageName(k), row[k]);
      line += part;
    }
    std::fprintf(stderr, "first_picture: run %d stages:%s\n", i, line.c_str());
    if (i == 0) {
      // The runs that follow find the capture's segment kept from the one before (a stream
      // that follows within a few seconds does); this one made everything new.
      std::printf("note: first-picture of the first link (nothing kept yet): %.0f ms\n", *our);
      continue;
    }
    rows.push_back(row);
    ours.push_back(*our);
    reference.push_back(*theirs);
    // The link's teardown settles before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  printLatency("first-picture", ours);
  std::string line;
  for (std::size_t k = 0; k < StageRow{}.size(); ++k) {
    std::vector<double> column;
    for (const auto& row : rows) column.push_back(row[k]);
    char part[48];
    std::snprintf(part, sizeof part, " %s %.0f", stageName(k), median(column));
    line += part;
  }
  std::printf("note: first-picture stages (median ms after CLIENT_INFO):%s\n", line.c_str());
  printLatency("first-picture-reference", reference);
  std::printf("ratio first-picture-vs-reference %.3f\n", median(reference) / median(ours));
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
