// RemoteVideo with the real decoder layer: the landed encoders' streams, decoded and converted
// into the sink, look like the pictures that were encoded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_picture_sink.h"
#include "support/video_clip.h"
#include "support/video_payloads.h"
#include "viewer/remote_video.h"

namespace tessaranth {
namespace {

[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using ::testing::ElementsAre;

Bytes configPayload(const test::VideoClip& clip) {
  return test::videoConfigPayload(
      static_cast<std::uint8_t>(clip.codec), static_cast<std::uint32_t>(clip.width),
      static_cast<std::uint32_t>(clip.height), test::annexBSets(clip.parameterSets));
}

Bytes framePayload(const EncodedFrame& frame, std::uint32_t id) {
  return test::videoFramePayloadOf(frame.data, frame.isKey, frame.ptsMicros, id);
}

// The mean difference of each channel (B, G, R) between a picture and its source, in code
// values.
std::array<double, 3> meanError(const ScreenPicture& picture, const test::Bgrx& source) {
  std::array<double, 3> sums{};
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* want = source.at(x, y);
      for (int c = 0; c < 3; ++c) sums[c] += std::abs(int{row[x * 4 + c]} - int{want[c]});
    }
  }
  const double count = static_cast<double>(picture.width) * picture.height;
  return {sums[0] / count, sums[1] / count, sums[2] / count};
}

// The "viewer: " lines a piece of work logs.
std::vector<std::string> viewerLines(const std::function<void()>& work) {
  return test::loggedLines(work, "viewer: ");
}

// RemoteVideo on manual queues with the system's decoder layer, into a sink that takes the
// size of each new picture as the view does (through onSize, then sinkResized).
class RemoteVideoDecodeTest : public ::testing::Test {
 protected:
  RemoteVideoDecodeTest() {
    video->setRequestKeyframe([this] { ++keyRequests; });
    video->setOnSize([this](ScreenSize size) {
      sizes.push_back(size);
      sink->setWantedSize(size);
      video->sinkResized();
    });
    video->setSink(sink);
    run();
  }

  void run() {
    while (queue->runUntilIdle() + main->runUntilIdle() > 0) {
    }
  }

  // Configures the clip's stream and sends its frames; each picture in the sink matches its
  // source.
  void play(const test::VideoClip& clip) {
    video->configure(configPayload(clip));
    run();
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const std::size_t before = sink->presents();
      video->frame(framePayload(clip.frames[i], ++frameId));
      run();
      ASSERT_GT(sink->presents(), before);
      const auto picture = sink->latest();
      ASSERT_TRUE(picture);
      ASSERT_EQ(picture->width, clip.width);
      ASSERT_EQ(picture->height, clip.height);
      EXPECT_EQ(picture->ptsMicros, clip.frames[i].ptsMicros);
      for (double error : meanError(*picture, clip.sources[i])) EXPECT_LE(error, 6.0);
    }
  }

  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<test::ManualQueue> main =
      std::make_shared<test::ManualQueue>(clock, "tessaranth.main");
  std::shared_ptr<test::ManualQueue> queue =
      std::make_shared<test::ManualQueue>(clock, "tessaranth.viewer.video");
  std::shared_ptr<test::RecordingPictureSink> sink = std::make_shared<test::RecordingPictureSink>();
  std::shared_ptr<RemoteVideo> video = RemoteVideo::make(main, queue, VideoDecoding::system());
  int keyRequests = 0;
  std::uint32_t frameId = 0;
  std::vector<ScreenSize> sizes;
};

struct Shape {
  VideoCodec codec;
  int width;
  int height;
};

TEST_F(RemoteVideoDecodeTest, TheEncodersStreamsShowTheirPictures) {
  const Shape shapes[] = {{VideoCodec::h264, 640, 480},
                          {VideoCodec::hevc, 640, 480},
                          {VideoCodec::h264, 1920, 1080},
                          {VideoCodec::hevc, 1920, 1080}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(std::string(displayName(shape.codec)) + " " + std::to_string(shape.width));
    // A key frame in the middle as well, as the host sends when asked.
    play(test::encodeClip(shape.codec, shape.width, shape.height, 4, {2}));
  }
  EXPECT_THAT(sizes, ElementsAre(ScreenSize{640, 480}, ScreenSize{1920, 1080}));
  EXPECT_EQ(keyRequests, 0);
}

TEST_F(RemoteVideoDecodeTest, ACodecChangeAndASizeChangeMidStreamGoOnAtTheNextKeyFrame) {
  play(test::encodeClip(VideoCodec::h264, 640, 480, 2));
  // The same codec at another size: the decoder stays and reads the new sets.
  play(test::encodeClip(VideoCodec::h264, 1280, 720, 2));
  // Another codec.
  play(test::encodeClip(VideoCodec::hevc, 1280, 720, 2));
  // And back, at the first size.
  play(test::encodeClip(VideoCodec::h264, 640, 480, 2));
  EXPECT_THAT(sizes,
              ElementsAre(ScreenSize{640, 480}, ScreenSize{1280, 720}, ScreenSize{640, 480}));
  EXPECT_EQ(keyRequests, 0);
}

// On a machine without a render node the hardware attempt fails with libavcodec's error, said
// once, and the software decoder shows the stream.
TEST_F(RemoteVideoDecodeTest, WithoutARenderNodeTheHardwareLineComesThenSoftwareDecodes) {
  if (std::filesystem::exists(VideoDecoder::kRenderNode))
    GTEST_SKIP() << "this machine has a render node";
  const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 640, 480, 2);
  const auto lines = viewerLines([&] {
    video->configure(configPayload(clip));
    run();
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "viewer: video H.264 640x480");
  // libavcodec's error, a negative number.
  const std::string prefix = "viewer: decoder hardware failed (-";
  ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
  const std::string code = lines[1].substr(prefix.size());
  EXPECT_GT(std::atoi(code.c_str()), 0) << lines[1];
  EXPECT_EQ(code.back(), ')') << lines[1];
  std::vector<RemoteVideo::Stats> stats;
  video->setOnStats([&](const RemoteVideo::Stats& s) { stats.push_back(s); });
  play(clip);
  clock->advance(std::chrono::seconds(2));
  video->tick();
  run();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].decoder, "FFmpeg");
  EXPECT_EQ(stats[0].width, 640);
}

}  // namespace
}  // namespace tessaranth
