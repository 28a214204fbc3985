// The decoder layer's hardware attempt: VAAPI first, software after it, each failure told.

#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "platform/frame_scaler.h"
#include "platform/video_decoder.h"
#include "support/video_clip.h"

namespace tessaranth {
namespace {

using Backend = VideoDecoder::Backend;

const test::VideoClip& clip(VideoCodec codec) {
  static const test::VideoClip h264 = test::encodeClip(VideoCodec::h264, 320, 240, 3);
  static const test::VideoClip hevc = test::encodeClip(VideoCodec::hevc, 320, 240, 3);
  return codec == VideoCodec::hevc ? hevc : h264;
}

// Decodes the clip and checks each picture against its source.
void expectPattern(VideoDecoder& decoder, const test::VideoClip& clip) {
  FrameScaler scaler;
  ScreenPicture picture;
  for (std::size_t i = 0; i < clip.frames.size(); ++i) {
    auto result = decoder.decode(clip.sample(i));
    ASSERT_TRUE(std::holds_alternative<DecodedFrame>(result)) << "frame " << i;
    ASSERT_TRUE(scaler.toScreen(std::get<DecodedFrame>(result), clip.width, clip.height, picture));
    EXPECT_GE(test::psnr(picture, clip.sources[i]), 30.0) << "frame " << i;
  }
}

// A device that cannot be had.
int noDevice(AVBufferRef**) { return AVERROR(ENODEV); }

// A stand-in for a GPU that opens but cannot decode: a VAAPI device context that was never
// initialised, so the decoder opens on it and its VAAPI setup fails at the first picture.
int deviceWithoutDisplay(AVBufferRef** device) {
  *device = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI);
  return *device ? 0 : AVERROR(ENOMEM);
}

// No error, and no device either.
int emptyDevice(AVBufferRef**) { return 0; }

TEST(VideoDecoderHardwareTest, AttemptsGoHardwareFirstAndTellEachFailure) {
  struct Case {
    const char* what;
    bool hardwareFirst;
    int (*device)(AVBufferRef**);
    std::vector<std::pair<Backend, int>> failed;
    Backend opened;
  };
  const Case cases[] = {
      {"software only", false, noDevice, {}, Backend::software},
      {"no device", true, noDevice, {{Backend::vaapi, AVERROR(ENODEV)}}, Backend::software},
      {"an empty device",
       true,
       emptyDevice,
       {{Backend::vaapi, AVERROR(ENODEV)}},
       Backend::software},
      {"a device that opens", true, deviceWithoutDisplay, {}, Backend::vaapi},
  };
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (codec == VideoCodec::hevc ? " HEVC" : " H.264"));
      int calls = 0;
      VideoDecoder::Options options;
      options.hardwareFirst = c.hardwareFirst;
      options.hardwareDevice = [&](AVBufferRef** device) {
        ++calls;
        return c.device(device);
      };
      auto attempts = VideoDecoder::openAttempts(clip(codec).format(), options);
      EXPECT_EQ(calls, c.hardwareFirst ? 1 : 0);
      ASSERT_EQ(attempts.failed.size(), c.failed.size());
      for (std::size_t i = 0; i < c.failed.size(); ++i) {
        EXPECT_EQ(attempts.failed[i].backend, c.failed[i].first);
        EXPECT_EQ(attempts.failed[i].error.code, c.failed[i].second);
        EXPECT_FALSE(attempts.failed[i].error.text.empty());
      }
      auto* decoder = std::get_if<std::unique_ptr<VideoDecoder>>(&attempts.opened);
      ASSERT_TRUE(decoder);
      EXPECT_EQ((*decoder)->backend(), c.opened);
      expectPattern(**decoder, clip(codec));
      // Whatever opened, these pictures were decoded in software, and the decoder says so.
      EXPECT_EQ((*decoder)->backend(), Backend::software);
    }
  }
}

TEST(VideoDecoderHardwareTest, BothAttemptsFailingGiveBothErrorsAndTheLastOne) {
  const auto& sets = clip(VideoCodec::h264).parameterSets;
  VideoDecoder::Options options;
  options.hardwareFirst = true;
  options.hardwareDevice = noDevice;
  // H.264 sets declared HEVC: no decoder reads them.
  auto attempts = VideoDecoder::openAttempts(VideoFormat{CompressionCodec::hevc, sets}, options);
  ASSERT_EQ(attempts.failed.size(), 2u);
  EXPECT_EQ(attempts.failed[0].backend, Backend::vaapi);
  EXPECT_EQ(attempts.failed[1].backend, Backend::software);
  EXPECT_LT(attempts.failed[1].error.code, 0);
  auto* error = std::get_if<VideoDecoder::Error>(&attempts.opened);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, attempts.failed[1].error.code);
}

// The real attempt on this machine's default render node. Without one (no GPU) it fails with
// libavcodec's error and the software decoder runs; with one, VAAPI may run, and either way
// the pictures are the stream's.
TEST(VideoDecoderHardwareTest, TheRealAttemptFallsBackToSoftwareWithoutARenderNode) {
  const bool renderNode = std::filesystem::exists(VideoDecoder::kRenderNode);
  VideoDecoder::Options options;
  options.hardwareFirst = true;
  options.maxPixels = 33'177'600;
  auto attempts = VideoDecoder::openAttempts(clip(VideoCodec::h264).format(), options);
  auto* decoder = std::get_if<std::unique_ptr<VideoDecoder>>(&attempts.opened);
  ASSERT_TRUE(decoder);
  if (!renderNode) {
    ASSERT_EQ(attempts.failed.size(), 1u);
    EXPECT_EQ(attempts.failed[0].backend, Backend::vaapi);
    EXPECT_LT(attempts.failed[0].error.code, 0);
    EXPECT_EQ((*decoder)->backend(), Backend::software);
  }
  expectPattern(**decoder, clip(VideoCodec::h264));
}

}  // namespace
}  // namespace tessaranth
