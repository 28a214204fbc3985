// x264 at 1920x1080, as the stream runs it (ultrafast, zero latency, NV12 pictures arriving at
// 60 a second): how long a picture takes from submission to its compressed frame, with sliced
// threads (every thread works on one picture, each on its own slices: no frame delay) against
// frame threads (each thread on its own picture: more pictures a second, each held back by the
// pictures in flight). Prints "latency encode-h264-sliced-threads <median> <p95>",
// "latency encode-h264-frame-threads <median> <p95>" and
// "ratio h264-sliced-vs-frame-threads <frame threads' median ÷ sliced threads' median>".
#include <cstdint>
extern "C" {
#include <x264.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "report.h"

namespace tessaranth::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 240;
constexpr int kWarmUp = 30;

// Moving content, so that every picture costs what a changing screen costs.
std::vector<std::vector<std::uint8_t>> makeFrames() {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int t = 0; t < 16; ++t) {
    std::vector<std::uint8_t> nv12(kWidth * kHeight * 3 / 2);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        nv12[y * kWidth + x] =
            static_cast<std::uint8_t>((x * 3 + y * 2 + t * 7) ^ ((x / 64 + t) * 37));
    for (int i = kWidth * kHeight; i < static_cast<int>(nv12.size()); ++i)
      nv12[i] = static_cast<std::uint8_t>(128 + (i + t) % 40);
    frames.push_back(std::move(nv12));
  }
  return frames;
}

std::vector<double> run(bool sliced, const std::vector<std::vector<std::uint8_t>>& frames) {
  x264_param_t param;
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.b_sliced_threads = sliced ? 1 : 0;
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_csp = X264_CSP_NV12;
  param.i_log_level = X264_LOG_NONE;
  param.i_fps_num = 60;
  param.i_fps_den = 1;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = 18000;
  param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  x264_t* encoder = x264_encoder_open(&param);
  if (!encoder) std::exit(1);
  using Clock = std::chrono::steady_clock;
  std::map<std::int64_t, Clock::time_point> submitted;
  std::vector<double> latencies;
  const auto start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / 60));
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    const auto& frame = frames[i % frames.size()];
    in.img.plane[0] = const_cast<std::uint8_t*>(frame.data());
    in.img.plane[1] = const_cast<std::uint8_t*>(frame.data()) + kWidth * kHeight;
    in.img.i_stride[0] = in.img.i_stride[1] = kWidth;
    in.i_pts = i;
    submitted[i] = Clock::now();
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_encode(encoder, &nals, &count, &in, &out) > 0 && out.i_pts >= kWarmUp) {
      latencies.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - submitted[out.i_pts]).count());
    }
  }
  x264_encoder_close(encoder);
  return latencies;
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth::bench;
  const auto frames = makeFrames();
  run(true, frames);
  const auto sliced = run(true, frames);
  const auto frameThreads = run(false, frames);
  printLatency("encode-h264-sliced-threads", sliced);
  printLatency("encode-h264-frame-threads", frameThreads);
  std::printf("ratio h264-sliced-vs-frame-threads %.3f\n", median(frameThreads) / median(sliced));
}
