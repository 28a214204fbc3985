// How soon a new stream shows its first picture: from a peer's CLIENT_INFO to the first decoded
// picture at that peer, H.264 at the display's size (1920x1080 on the bench's server), the real
// capture and encoder in process, a real session over loopback TCP. Every run is a new link to the
// same host, as a viewer that opens the stream again. Prints "latency first-picture <median>
// <p95>".
//
// Beside it, in the same run: a cold FFmpeg pipeline in process (x11grab opened, its first
// picture converted by libswscale, libx264 opened with ultrafast and zero latency, the first
// packet decoded by the same decoder), timed from the grab's opening to the decoded picture:
// "latency first-picture-reference <median> <p95>" and
// "ratio first-picture-vs-reference <reference's median ÷ ours>" (above 1: ours is faster).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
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

// One link: CLIENT_INFO sent → first decoded picture, in ms; nothing when none came.
std::optional<double> ourFirstPicture(test::FakeHost& host, const Monitor& monitor) {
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
  for (const auto& frame : peer.seen().frames) {
    if (frame.decoded) return (frame.decodedAt - sent) * 1000;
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
          if (decoder.decode(unit)) result = (steadyNow() - begin) * 1000;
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
  StreamPipelineFactory factory({displays, screenCaptures(display), videoEncoders(), nullptr,
                                 StreamPipelineFactory::cursorsOf(display)});
  test::FakeHost host;
  host.pipelineFactory = [&factory](StreamPipelineWiring wiring) {
    return factory.make(std::move(wiring));
  };

  std::vector<double> ours, reference;
  for (int i = 0; i <= kRuns; ++i) {
    const auto our = ourFirstPicture(host, monitor);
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
    if (i == 0) continue;
    ours.push_back(*our);
    reference.push_back(*theirs);
    // The link's teardown settles before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  printLatency("first-picture", ours);
  printLatency("first-picture-reference", reference);
  std::printf("ratio first-picture-vs-reference %.3f\n", median(reference) / median(ours));
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
