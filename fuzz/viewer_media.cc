// What a host sends a viewer's media: any sequence of video configurations and frames and of
// sound configurations and data, with the window shown and hidden, time passing and the link
// reset in between. The input is a list of records: an operation byte, a 16-bit big-endian
// length and that many bytes (fewer at the end). Video goes through RemoteVideo and the real
// decoder layer into a small sink; sound through a muted RemoteAudio and an audio ring read as
// the sound server would.
//
// Nothing crashes or hangs; every picture and size told fits the viewer's limit; the statistics
// stay in their ranges; the ring never holds more than its room, holds whole pairs, and reads
// give samples in [-1, 1].

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <vector>

#include "support/fuzz_check.h"
#include "support/manual_queue.h"
#include "viewer/audio_ring.h"
#include "viewer/remote_audio.h"
#include "viewer/remote_video.h"
#include "wire/byte_reader.h"

using namespace tessaranth;

namespace {

constexpr ScreenSize kSinkSize{48, 27};
constexpr std::size_t kRingCapacity = 9600;

class CheckingSink final : public PictureSink {
 public:
  ScreenSize wantedSize() const override { return kSinkSize; }
  void present(std::shared_ptr<const ScreenPicture> picture) override {
    if (!picture) return;
    FUZZ_CHECK(picture->width == kSinkSize.width && picture->height == kSinkSize.height);
    FUZZ_CHECK(picture->pixels.size() >=
               static_cast<std::size_t>(picture->stride) * picture->height);
    latest_ = std::move(picture);
  }

 private:
  std::shared_ptr<const ScreenPicture> latest_;
};

void checkStats(const RemoteVideo::Stats& stats) {
  FUZZ_CHECK(stats.fps >= 0);
  FUZZ_CHECK(stats.latencyMs >= 0 && stats.latencyMs <= 10'000);
  FUZZ_CHECK(stats.p95Ms >= stats.latencyMs && stats.p95Ms <= 10'000);
  FUZZ_CHECK(std::isfinite(stats.decodeMs) && stats.decodeMs >= 0);
  FUZZ_CHECK(stats.width >= 0 && stats.height >= 0);
  FUZZ_CHECK(static_cast<std::int64_t>(stats.width) * stats.height <= RemoteVideo::kMaxPixels);
  FUZZ_CHECK(stats.codec == "H.264" || stats.codec == "HEVC");
  FUZZ_CHECK(stats.decoder.empty() || stats.decoder == "VAAPI" || stats.decoder == "FFmpeg");
}

void checkRing(const AudioRing& ring) {
  FUZZ_CHECK(ring.count() <= kRingCapacity);
  FUZZ_CHECK(ring.count() % 2 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libavcodec describes every broken unit on standard error; thousands of runs need none.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;

  auto clock = std::make_shared<test::ManualClock>();
  auto main = std::make_shared<test::ManualQueue>(clock, "tessaranth.main");
  auto queue = std::make_shared<test::ManualQueue>(clock, "tessaranth.viewer.video");
  auto video = RemoteVideo::make(main, queue, VideoDecoding::system(),
                                 [] { return std::uint64_t{5'000'000'000}; });
  video->setSink(std::make_shared<CheckingSink>());
  video->setOnSize([](ScreenSize size) {
    FUZZ_CHECK(size.width > 0 && size.height > 0);
    FUZZ_CHECK(static_cast<std::int64_t>(size.width) * size.height <= RemoteVideo::kMaxPixels);
  });
  video->setOnStats(checkStats);
  std::int64_t offset = 0;
  video->setHostOffset([&offset] { return offset; });
  auto audio = RemoteAudio::make(main, "fuzz", true);
  AudioRing ring(kRingCapacity);
  std::vector<float> out;

  ByteReader reader(ByteView(data, size));
  while (reader.remaining() >= 3) {
    const std::uint8_t op = reader.u8();
    // The length is read before what remains is measured: inside one call the two reads could
    // come in either order.
    const std::size_t asked = reader.u16();
    const std::size_t length = std::min(asked, reader.remaining());
    const ByteView payload = reader.bytes(length);
    switch (op % 9) {
      case 0:
        video->configure(payload);
        break;
      case 1:
        video->frame(payload);
        break;
      case 2: {
        audio->configure(payload);
        // The ring takes what a player would start with.
        if (payload.size() >= 5) {
          ByteReader config(payload);
          const std::uint32_t rate = config.u32();
          const std::uint8_t channels = config.u8();
          if (rate >= RemoteAudio::kMinRate && rate <= RemoteAudio::kMaxRate &&
              (channels == 1 || channels == 2))
            ring.configure(static_cast<int>(rate), channels);
        }
        break;
      }
      case 3:
        audio->data(payload);
        if (payload.size() > RemoteAudio::kHeaderSize)
          ring.write(payload.subspan(RemoteAudio::kHeaderSize));
        checkRing(ring);
        break;
      case 4:
        video->setEnabled(payload.empty() || (payload[0] & 1) != 0);
        break;
      case 5:
        clock->advance(std::chrono::milliseconds(payload.empty() ? 1000 : payload[0] * 10));
        video->tick();
        break;
      case 6:
        video->reset();
        audio->stop();
        ring.clear();
        break;
      case 7: {
        const std::size_t frames = payload.size() >= 2 ? (payload[0] << 8 | payload[1]) : 0;
        out.assign(frames * 2, 2.0f);
        ring.read(out.data(), frames);
        for (float sample : out) FUZZ_CHECK(sample >= -1.0f && sample <= 1.0f);
        checkRing(ring);
        break;
      }
      case 8:
        // The host's clock against ours: any signed offset.
        offset = payload.size() >= 8 ? static_cast<std::int64_t>(ByteReader(payload).uint(8))
                                     : -static_cast<std::int64_t>(payload.size()) * 1'000'000;
        break;
    }
    queue->runUntilIdle();
    main->runUntilIdle();
  }
  return 0;
}
