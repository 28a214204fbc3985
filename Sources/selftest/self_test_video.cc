// SelfTest's own live video groups: a short moving picture encoded and decoded again through the
// helpers the phone picture and the viewer use, and the encoder's per-frame quality levels on a
// whole-screen change.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_msg.h"
#include "platform/frame_scaler.h"
#include "selftest/self_test.h"
#include "stream/annex_b.h"
#include "stream/video_encoder.h"

namespace tessaranth {
namespace {

// How long a submitted frame may take to come out before the next one is submitted anyway.
constexpr auto kFrameWait = std::chrono::milliseconds(2000);

// Paces submission: the encoder's thread signals once per output, the group waits for one.
class Signals {
 public:
  void signal() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Waits at most `timeout` for one signal and takes it; a timeout is not an error.
  void wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, timeout, [this] { return count_ > 0; })) --count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// What one encoder run collected, appended on the encoder's thread.
template <class Entry>
struct Collected {
  std::mutex mutex;
  std::vector<Entry> entries;
  Signals signals;

  void add(std::optional<Entry> entry) {
    if (entry) {
      std::lock_guard lock(mutex);
      entries.push_back(std::move(*entry));
    }
    signals.signal();
  }
  // Read once the encoder is finished.
  std::vector<Entry> taken() {
    std::lock_guard lock(mutex);
    return std::move(entries);
  }
};

// A BGRX picture made NV12 as capture hands it to the encoder; nothing when it cannot convert.
template <class Paint>
std::shared_ptr<const PixelBuffer> picture(int width, int height, Paint paint) {
  PixelBuffer bgrx(PixelFormat::bgrx, width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bgrx.plane(0) + static_cast<std::size_t>(y) * bgrx.stride(0);
    for (int x = 0; x < width; ++x) paint(x, y, row + static_cast<std::size_t>(x) * 4);
  }
  auto nv12 = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
  FrameScaler scaler;
  const BgrxView view{bgrx.plane(0), bgrx.stride(0), width, height};
  if (!scaler.convert(view, XRect{0, 0, width, height}, *nv12)) return nullptr;
  return nv12;
}

std::unique_ptr<VideoEncoder> encoderOrNothing(VideoCodec codec, int width, int height, int bitrate,
                                               bool smooth, VideoEncoder::Output output,
                                               const VideoParts& parts) {
  try {
    return std::make_unique<VideoEncoder>(codec, width, height, 60, bitrate, smooth,
                                          std::move(output), parts.compression);
  } catch (...) {
    return nullptr;
  }
}

std::string kilobytes(std::uint64_t bytes) { return std::to_string(bytes / 1024); }

}  // namespace

VideoParts::Opened VideoParts::softwareDecoder(const VideoFormat& format) {
  VideoDecoder::Opened opened = VideoDecoder::open(format, {});
  if (auto* error = std::get_if<VideoDecoder::Error>(&opened)) return *error;
  std::shared_ptr<VideoDecoder> decoder =
      std::move(std::get<std::unique_ptr<VideoDecoder>>(opened));
  return Decode([decoder](const CompressedSample& sample) { return decoder->decode(sample); });
}

void SelfTest::decodeRoundTrip(VideoCodec codec, const VideoParts& parts) {
  const std::string n(displayName(codec));
  const bool hevc = codec == VideoCodec::hevc;
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;

  auto collected = std::make_shared<Collected<EncodedFrame>>();
  auto encoder = encoderOrNothing(
      codec, kWidth, kHeight, 4'000'000, false,
      [collected](std::optional<EncodedFrame> frame, bool) { collected->add(std::move(frame)); },
      parts);
  if (!encoder) return check(false, n + " encoder");

  for (int i = 0; i < 6; ++i) {
    // The blue ramp slides by 20 steps from one picture to the next.
    auto painted = picture(kWidth, kHeight, [i](int x, int y, std::uint8_t* pixel) {
      pixel[0] = static_cast<std::uint8_t>((x + 20 * i) % 256);
      pixel[1] = static_cast<std::uint8_t>(y % 256);
      pixel[2] = 128;
      pixel[3] = 255;
    });
    if (!painted) continue;
    encoder->encode(std::move(painted), i == 0, VideoEncoder::Quality::normal);
    collected->signals.wait(kFrameWait);
  }
  // Every output has arrived once this returns.
  encoder->invalidate();
  const std::vector<EncodedFrame> frames = collected->taken();

  check(frames.size() >= 5, n + ": encoded " + std::to_string(frames.size()) + " frames");
  if (frames.empty() || !frames.front().isKey)
    return check(false, n + ": first frame is a key frame");

  PhoneVideoConfig config;
  config.codec = codec;
  config.width = kWidth;
  config.height = kHeight;
  config.parameterSets = frames.front().parameterSets;
  const std::vector<Bytes> sets = AnnexB::parameterSets(config.parameterSets, hevc);
  check(sets.size() == (hevc ? 3u : 2u), n + ": parameter sets");

  const std::optional<VideoFormat> format = AnnexB::format(codec, sets);
  if (!format) return check(false, n + ": format");
  check(pictureSize(*format) == VideoDimensions{kWidth, kHeight}, n + ": format size");

  std::size_t decoded = 0;
  std::size_t errors = 0;
  VideoDimensions size;
  // Whether every sample's own picture came out of its decode call, none held back.
  bool immediate = true;
  {
    VideoParts::Opened opened = parts.openDecoder(*format);
    if (auto* error = std::get_if<VideoDecoder::Error>(&opened)) {
      return check(false, n + ": decoder (" + std::to_string(error->code) + ")");
    }
    const VideoParts::Decode decode = std::move(std::get<VideoParts::Decode>(opened));
    for (const EncodedFrame& frame : frames) {
      const std::optional<CompressedSample> sample = AnnexB::sample(
          AnnexB::lengthPrefixed(frame.data, hevc), *format, frame.ptsMicros, frame.isKey);
      if (!sample) {
        ++errors;
        continue;
      }
      VideoDecoder::Result result = decode(*sample);
      if (auto* picture = std::get_if<DecodedFrame>(&result); picture && *picture) {
        ++decoded;
        size = {picture->width(), picture->height()};
        if (picture->ptsMicros() != frame.ptsMicros) immediate = false;
      } else if (std::holds_alternative<VideoDecoder::Error>(result)) {
        ++errors;
        immediate = false;
      } else {
        immediate = false;
      }
    }
  }  // the decoder goes before its counters are read
  check(errors == 0, n + ": no decode errors (" + std::to_string(errors) + ")");
  check(decoded == frames.size(),
        n + ": decoded " + std::to_string(decoded) + "/" + std::to_string(frames.size()));
  check(size == VideoDimensions{kWidth, kHeight}, n + ": decoded size (" +
                                                      std::to_string(size.width) + ", " +
                                                      std::to_string(size.height) + ")");

  // The last frame wrapped once more as a delta frame.
  const std::optional<CompressedSample> again =
      AnnexB::sample(AnnexB::lengthPrefixed(frames.back().data, hevc), *format, 1, false);
  if (!again) return;
  check(immediate, n + ": display immediately");
  check(again->notSync == true, n + ": delta frames not sync");
}

void SelfTest::quickSwitch(const VideoParts& parts) {
  constexpr int kWidth = 1600;
  constexpr int kHeight = 1000;
  constexpr int kFrames = 14;

  // Grey noise in runs of six pixels, every other band of 16 rows plain light grey; two seeds
  // differ throughout their noise rows, so the step from one to the other changes the whole
  // screen.
  const auto frame = [](std::uint32_t seed) {
    std::uint32_t state = seed;
    return picture(kWidth, kHeight, [&state](int x, int y, std::uint8_t* pixel) {
      const std::uint32_t bit = std::uint32_t{1} << ((y / 3) % 24);
      if (x % 6 == 0) state = state * 1664525u + 1013904223u;
      std::uint8_t v = 230;
      if ((y & 16) == 0 && (state & bit) != 0) v = 25;
      pixel[0] = pixel[1] = pixel[2] = v;
      pixel[3] = 255;
    });
  };

  const auto sizes = [&](bool quick) {
    auto collected = std::make_shared<Collected<std::uint64_t>>();
    auto encoder = encoderOrNothing(
        VideoCodec::hevc, kWidth, kHeight, 12'000'000, true,
        [collected](std::optional<EncodedFrame> frame, bool) {
          collected->add(std::uint64_t{frame ? frame->data.size() : 0});
        },
        parts);
    if (!encoder) return std::vector<std::uint64_t>{};
    const auto a = frame(1);
    const auto b = frame(77);
    if (!a || !b) return std::vector<std::uint64_t>{};
    for (int k = 0; k < kFrames; ++k) {
      VideoEncoder::Quality quality = VideoEncoder::Quality::normal;
      if (quick && k == 10) quality = VideoEncoder::Quality::quick;
      if (quick && k == 11) quality = VideoEncoder::Quality::sharp;
      encoder->encode(k < 10 ? a : b, k == 0, quality);
      collected->signals.wait(kFrameWait);
    }
    encoder->invalidate();
    return collected->taken();
  };

  const std::vector<std::uint64_t> sharp = sizes(false);
  const std::vector<std::uint64_t> quick = sizes(true);
  if (sharp.size() != kFrames || quick.size() != kFrames) {
    return check(false, "encoder: quick switch ran");
  }
  check(static_cast<double>(quick[10]) < 0.7 * static_cast<double>(sharp[10]),
        "a whole-screen change goes out at least 30% smaller when quick (" + kilobytes(quick[10]) +
            " KB vs " + kilobytes(sharp[10]) + " KB)");
  check(quick[12] < quick[11],
        "the picture is sent sharp again right after (" + kilobytes(quick[11]) + " KB)");
}

}  // namespace tessaranth
