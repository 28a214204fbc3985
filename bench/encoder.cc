// Our H.264 and HEVC encoders against the ffmpeg command-line encoder with the same settings
// (ultrafast, zero latency, no B-frames, the same VBV, a long GOP) on the same raw NV12 frames
// at 1920x1080. Prints "ratio encode-h264-1080p <ours ÷ ffmpeg in frames per second>".
//
// Beside it, the coarse level on a whole-screen change of fine detail at 1600x1000, as the
// pipeline sends it on a relayed link: ten frames of one noise picture, then four of another,
// the change coarse and the frame after it sharp, against the same schedule at the rate
// control's level throughout. Prints "ratio quick-frame-size-hevc <coarse frame ÷ plain frame>"
// (and -h264; the goal is below 0.7) and "latency quick-soften <median> <p95>", the softening
// of a 1920x1080 picture that a coarse frame is encoded from.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/picture_softener.h"
#include "report.h"
#include "stream/video_encoder.h"
#include "support/noise_picture.h"

namespace tessaranth::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;
constexpr int kBitrate = 8'000'000;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::vector<std::shared_ptr<PixelBuffer>> makeFrames() {
  std::vector<std::shared_ptr<PixelBuffer>> frames;
  for (int t = 0; t < kFrames; ++t) {
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        buffer->plane(0)[y * buffer->stride(0) + x] =
            static_cast<std::uint8_t>((x * 3 + y * 2 + t * 7) ^ ((x / 64 + t) * 37));
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth; ++x)
        buffer->plane(1)[y * buffer->stride(1) + x] = static_cast<std::uint8_t>(128 + (x + t) % 40);
    frames.push_back(buffer);
  }
  return frames;
}

void writeRaw(const std::vector<std::shared_ptr<PixelBuffer>>& frames, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& f : frames) {
    for (int y = 0; y < kHeight; ++y)
      out.write(reinterpret_cast<const char*>(f->plane(0) + y * f->stride(0)), kWidth);
    for (int y = 0; y < kHeight / 2; ++y)
      out.write(reinterpret_cast<const char*>(f->plane(1) + y * f->stride(1)), kWidth);
  }
}

// Frames per second of our encoder, one frame in the encoder at a time as the pipeline runs it.
double ours(VideoCodec codec, const std::vector<std::shared_ptr<PixelBuffer>>& frames) {
  std::mutex mutex;
  std::condition_variable done;
  int outputs = 0;
  VideoEncoder encoder(codec, kWidth, kHeight, 60, kBitrate, false,
                       [&](std::optional<EncodedFrame>, bool) {
                         std::lock_guard lock(mutex);
                         ++outputs;
                         done.notify_all();
                       });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    encoder.encode(frames[i], i == 0, VideoEncoder::Quality::normal);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outputs > i; });
  }
  return kFrames / seconds(std::chrono::steady_clock::now() - start);
}

double reference(VideoCodec codec, const std::string& raw) {
  const std::string encoder = codec == VideoCodec::hevc ? "libx265" : "libx264";
  const std::string extra =
      codec == VideoCodec::hevc ? " -x265-params log-level=none:keyint=-1" : " -g 1000000";
  const std::string command =
      "ffmpeg -loglevel error -nostdin -f rawvideo -pix_fmt nv12 -s 1920x1080 -r 60 -i " + raw +
      " -c:v " + encoder + " -preset ultrafast -tune zerolatency -bf 0 -b:v 8M -maxrate 12M" +
      " -bufsize 12M" + extra + " -f null -";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "encoder bench: ffmpeg failed\n");
    std::exit(1);
  }
  return kFrames / seconds(std::chrono::steady_clock::now() - start);
}

// The size of the change's frame (the eleventh) of one run of the schedule.
double changeFrameBytes(VideoCodec codec, bool quick) {
  constexpr int kQuickWidth = 1600;
  constexpr int kQuickHeight = 1000;
  static const auto a = test::noisePicture(kQuickWidth, kQuickHeight, 1);
  static const auto b = test::noisePicture(kQuickWidth, kQuickHeight, 77);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::size_t> sizes;
  VideoEncoder encoder(codec, kQuickWidth, kQuickHeight, 60, 12'000'000, true,
                       [&](std::optional<EncodedFrame> frame, bool) {
                         std::lock_guard lock(mutex);
                         sizes.push_back(frame ? frame->data.size() : 0);
                         done.notify_all();
                       });
  for (std::size_t k = 0; k < 14; ++k) {
    VideoEncoder::Quality quality = VideoEncoder::Quality::normal;
    if (quick && k == 10) quality = VideoEncoder::Quality::quick;
    if (quick && k == 11) quality = VideoEncoder::Quality::sharp;
    encoder.encode(k < 10 ? a : b, k == 0, quality);
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(5), [&] { return sizes.size() > k; })) {
      std::fprintf(stderr, "encoder bench: no frame out of the quick schedule\n");
      std::exit(1);
    }
  }
  encoder.invalidate();
  return static_cast<double>(sizes[10]);
}

void quickFrames() {
  for (VideoCodec codec : {VideoCodec::hevc, VideoCodec::h264}) {
    const char* name =
        codec == VideoCodec::hevc ? "quick-frame-size-hevc" : "quick-frame-size-h264";
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
      ratios.push_back(changeFrameBytes(codec, true) / changeFrameBytes(codec, false));
    }
    std::fprintf(stderr, "%s: rounds' ratios %.3f %.3f %.3f\n", name, ratios[0], ratios[1],
                 ratios[2]);
    std::printf("ratio %s %.3f\n", name, median(ratios));
    std::fflush(stdout);
  }
  PictureSoftener softener;
  const auto picture = test::noisePicture(kWidth, kHeight, 3);
  softener.soften(*picture);
  std::vector<double> millis;
  for (int i = 0; i < 300; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!softener.soften(*picture)) std::exit(1);
    millis.push_back(seconds(std::chrono::steady_clock::now() - start) * 1000);
  }
  printLatency("quick-soften", millis);
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
  quickFrames();
  const auto frames = makeFrames();
  const std::string raw =
      (std::filesystem::temp_directory_path() / "tessaranth-bench-1080p.nv12").string();
  writeRaw(frames, raw);
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    const char* name = codec == VideoCodec::hevc ? "encode-hevc-1080p" : "encode-h264-1080p";
    std::vector<double> ourRates, referenceRates;
    ours(codec, frames);
    for (int round = 0; round < 3; ++round) {
      referenceRates.push_back(reference(codec, raw));
      ourRates.push_back(ours(codec, frames));
    }
    std::fprintf(stderr, "%s: ours %.1f fps, ffmpeg %.1f fps\n", name, median(ourRates),
                 median(referenceRates));
    std::printf("ratio %s %.3f\n", name, median(ourRates) / median(referenceRates));
    std::fflush(stdout);
  }
  std::filesystem::remove(raw);
}
