#include "platform/video_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/frame_scaler.h"
#include "support/crafted_h264.h"
#include "support/video_clip.h"

namespace tessaranth {
namespace {

std::unique_ptr<VideoDecoder> openOrFail(const VideoFormat& format,
                                         VideoDecoder::Options options = {}) {
  auto opened = VideoDecoder::open(format, options);
  if (auto* error = std::get_if<VideoDecoder::Error>(&opened)) {
    ADD_FAILURE() << "refused: " << error->text;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<VideoDecoder>>(opened));
}

struct Shape {
  VideoCodec codec;
  int width;
  int height;
};

void PrintTo(const Shape& shape, std::ostream* out) {
  *out << displayName(shape.codec) << " " << shape.width << "x" << shape.height;
}

class PatternDecode : public ::testing::TestWithParam<Shape> {};

// The road of the phone's picture: the encoder's frames, decoded one sample at a time and
// converted to a 540 × 1200 screen picture, look like the source scaled to that size.
TEST_P(PatternDecode, EachSampleGivesItsPictureMatchingTheSourceScaled) {
  const Shape shape = GetParam();
  const test::VideoClip clip = test::encodeClip(shape.codec, shape.width, shape.height, 3);
  VideoDecoder::Options options;
  options.maxPixels = 40'000'000;
  auto decoder = openOrFail(clip.format(), options);
  ASSERT_TRUE(decoder);
  FrameScaler scaler;
  ScreenPicture picture;
  for (std::size_t i = 0; i < clip.frames.size(); ++i) {
    auto result = decoder->decode(clip.sample(i));
    ASSERT_TRUE(std::holds_alternative<DecodedFrame>(result)) << "frame " << i;
    const DecodedFrame& frame = std::get<DecodedFrame>(result);
    EXPECT_EQ(frame.width(), shape.width);
    EXPECT_EQ(frame.height(), shape.height);
    EXPECT_EQ(frame.ptsMicros(), clip.frames[i].ptsMicros);

    ASSERT_TRUE(scaler.toScreen(frame, 540, 1200, picture));
    EXPECT_EQ(picture.width, 540);
    EXPECT_EQ(picture.height, 1200);
    EXPECT_GE(picture.stride, 540 * 4);
    EXPECT_EQ(picture.ptsMicros, clip.frames[i].ptsMicros);
    EXPECT_TRUE(test::opaque(picture));
    const test::Bgrx reference = test::scaled(clip.sources[i], 540, 1200);
    EXPECT_GE(test::psnr(picture, reference), 30.0) << "frame " << i;
    const auto centres = test::cornerCentres(540, 1200);
    for (std::size_t corner = 0; corner < 4; ++corner) {
      EXPECT_LE(test::colourDistance(picture, centres[corner].first, centres[corner].second,
                                     test::kCornerColours[corner]),
                8)
          << "frame " << i << " corner " << corner;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PhoneSizes, PatternDecode,
    ::testing::Values(Shape{VideoCodec::h264, 1080, 2400}, Shape{VideoCodec::hevc, 1080, 2400},
                      Shape{VideoCodec::h264, 720, 1600}, Shape{VideoCodec::hevc, 720, 1600}),
    [](const auto& info) {
      return std::string(info.param.codec == VideoCodec::hevc ? "hevc" : "h264") + "_" +
             std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

const test::VideoClip& smallClip() {
  static const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 160, 320, 2);
  return clip;
}

TEST(VideoDecoderTest, RefusesFormatsItCannotRead) {
  const auto& sets = smallClip().parameterSets;
  struct Case {
    const char* what;
    CompressionCodec codec;
    std::vector<std::vector<std::uint8_t>> sets;
  };
  const Case cases[] = {
      {"sequence set cut to 2 bytes",
       CompressionCodec::h264,
       {Bytes(sets[0].begin(), sets[0].begin() + 2), sets[1]}},
      {"no picture set", CompressionCodec::h264, {sets[0], sets[0]}},
      {"an empty set", CompressionCodec::h264, {sets[0], {}, sets[1]}},
      {"a slice among the sets", CompressionCodec::h264, {sets[0], sets[1], {0x65, 0x88}}},
      {"H.264 sets for HEVC", CompressionCodec::hevc, {sets[0], sets[1]}},
      {"no sets", CompressionCodec::h264, {}},
  };
  for (const auto& c : cases) {
    auto opened = VideoDecoder::open(VideoFormat{c.codec, c.sets}, {});
    ASSERT_TRUE(std::holds_alternative<VideoDecoder::Error>(opened)) << c.what;
    const auto& error = std::get<VideoDecoder::Error>(opened);
    EXPECT_LT(error.code, 0) << c.what;
    EXPECT_FALSE(error.text.empty()) << c.what;
  }
}

TEST(VideoDecoderTest, BadSamplesGiveAnErrorOrAPictureAndTheNextKeyFrameDecodes) {
  const test::VideoClip& clip = smallClip();
  auto decoder = openOrFail(clip.format());
  ASSERT_TRUE(decoder);
  // An empty packet would end the stream for good; a length beyond the data; bytes that are
  // no units at all.
  CompressedSample empty;
  CompressedSample longLength = clip.sample(1);
  longLength.data[0] = 0x7F;
  CompressedSample noise = clip.sample(1);
  for (std::size_t i = 4; i < noise.data.size(); ++i) noise.data[i] ^= 0x5A;
  for (const CompressedSample* bad : {&empty, &longLength, &noise}) {
    auto result = decoder->decode(*bad);
    if (auto* error = std::get_if<VideoDecoder::Error>(&result)) {
      EXPECT_LT(error->code, 0);
      EXPECT_FALSE(error->text.empty());
    }
  }
  decoder->flush();
  auto key = decoder->decode(clip.sample(0));
  ASSERT_TRUE(std::holds_alternative<DecodedFrame>(key));
  EXPECT_EQ(std::get<DecodedFrame>(key).height(), 320);
  EXPECT_TRUE(std::holds_alternative<DecodedFrame>(decoder->decode(clip.sample(1))));
}

CompressedSample sliceSample(const Bytes& slice) {
  CompressedSample sample;
  sample.data = {0, 0, 0, static_cast<std::uint8_t>(slice.size())};
  sample.data.insert(sample.data.end(), slice.begin(), slice.end());
  sample.notSync = false;
  return sample;
}

// The most this process held at once while `work` ran, above what it held before, in bytes
// (the peak is reset first); nothing where the kernel cannot reset it.
template <typename Work>
std::optional<long> peakGrowth(Work&& work) {
  auto peakKb = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1L;
  };
  auto resetPeak = [] {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return refs.good();
  };
  if (!resetPeak()) return std::nullopt;
  const long before = peakKb();
  work();
  const long after = peakKb();
  if (before < 0 || after < 0) return std::nullopt;
  return (after - before) * 1024;
}

// Streams that declare more than 40 megapixels fail before any picture buffer is made: the
// process's peak memory grows by the decoder's tables only (about 27 MB for 8192 × 8192 with
// the sanitizers), less than one picture at the limit (60 MB), where a decoder without the
// limit zero-fills 96 MB of planes on top before it finds the slice broken.
// 16384 × 16384 is beyond libavcodec's own picture size already.
TEST(VideoDecoderTest, APictureAboveTheLimitFailsBeforeItsBufferIsAllocated) {
  struct Case {
    int macroblocks;
    std::int64_t maxPixels;
    bool allocates;
  };
  const Case cases[] = {{512, 40'000'000, false}, {1024, 40'000'000, false}, {512, 0, true}};
  for (const auto& c : cases) {
    const test::CraftedH264 huge = test::craftH264(c.macroblocks, c.macroblocks);
    VideoDecoder::Options options;
    options.maxPixels = c.maxPixels;
    auto decoder = openOrFail(VideoFormat{CompressionCodec::h264, {huge.sps, huge.pps}}, options);
    ASSERT_TRUE(decoder) << c.macroblocks;
    VideoDecoder::Result result;
    const auto growth = peakGrowth([&] { result = decoder->decode(sliceSample(huge.idrSlice)); });
    if (!c.allocates) {
      ASSERT_TRUE(std::holds_alternative<VideoDecoder::Error>(result)) << c.macroblocks;
    }
    if (!growth) GTEST_SKIP() << "the kernel does not reset the peak memory figure here";
    if (c.allocates) {
      EXPECT_GT(*growth, 64L << 20) << c.macroblocks;
    } else {
      EXPECT_LT(*growth, 48L << 20) << c.macroblocks;
    }
  }
}

}  // namespace
}  // namespace tessaranth
