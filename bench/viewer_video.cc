// The viewer's picture path against FFmpeg's bare decoder, on one recorded 1920 × 1080 H.264
// stream from the host's own encoder (x264, as the host streams it at 60 frames a second): every
// frame goes into RemoteVideo at once and the clock stops when the last picture reaches a
// 1920 × 1080 sink (decoding and conversion to BGRA included, the decoder layer's hardware
// attempt first). Beside it, VideoDecoderProbe decodes the same access units on one thread,
// decoding only. One run each. Prints "ratio viewer-decode-1080p <ours ÷ probe>" (frames a
// second); the goals are 0.6 or more, and ours at 120 frames a second or more (twice real time).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/serial_queue.h"
#include "stream/annex_b.h"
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
  return 0;
}
