#include "phone/phone_video.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/serial_queue.h"
#include "support/fake_phone_video_layer.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_picture_sink.h"
#include "support/video_clip.h"

namespace tessaranth {
namespace {

[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kRestart = "phone: decoder needs a restart";

const test::VideoClip& smallClip(VideoCodec codec) {
  static const test::VideoClip h264 = test::encodeClip(VideoCodec::h264, 128, 128, 1);
  static const test::VideoClip hevc = test::encodeClip(VideoCodec::hevc, 128, 128, 1);
  return codec == VideoCodec::hevc ? hevc : h264;
}

PhoneVideoConfig configOf(VideoCodec codec, int width = 1080, int height = 2400) {
  PhoneVideoConfig config;
  config.codec = codec;
  config.width = width;
  config.height = height;
  config.rotation = 1;
  config.parameterSets = test::annexBSets(smallClip(codec).parameterSets);
  return config;
}

// PhoneVideo in virtual time: its queue and the main queue run when the test says, on one
// manual clock, with a layer that only records.
class PhoneVideoTest : public ::testing::Test {
 protected:
  PhoneVideoTest() {
    video->setRequestKeyframe([this] { ++keyRequests; });
    video->setOnFirstFrame([this] { ++firstFrames; });
    run();
  }

  void run() {
    queue->runUntilIdle();
    main->runUntilIdle();
  }
  void advance(double s) { clock->advance(seconds(s)); }
  // A frame of `bytes` bytes of Annex B data (a slice behind a start code, the rest filler).
  void frame(bool key, std::size_t bytes = 1000) {
    Bytes data(std::max<std::size_t>(bytes, 6), 0xAA);
    data[0] = data[1] = data[2] = 0;
    data[3] = 1;
    data[4] = key ? 0x65 : 0x41;
    PhoneVideoFrame f;
    f.id = ++frameId;
    f.isKey = key;
    f.ptsMicros = 1000 * frameId;
    f.data = data;
    video->frame(f);
    run();
  }
  // Configured with the small H.264 clip's sets, enabled and past the first key frame.
  void stream() {
    video->configure(configOf(VideoCodec::h264));
    video->setEnabled(true);
    run();
    frame(true);
  }

  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<test::ManualQueue> main =
      std::make_shared<test::ManualQueue>(clock, "tessaranth.main");
  std::shared_ptr<test::ManualQueue> queue =
      std::make_shared<test::ManualQueue>(clock, "tessaranth.phone-video");
  std::shared_ptr<test::FakePhoneVideoLayer> layer = std::make_shared<test::FakePhoneVideoLayer>();
  std::shared_ptr<PhoneVideo> video = PhoneVideo::make(main, queue, layer);
  int keyRequests = 0;
  int firstFrames = 0;
  std::uint32_t frameId = 0;
};

TEST_F(PhoneVideoTest, AConfigurationIsTakenOnceAndSaidOnce) {
  PhoneVideoConfig config = configOf(VideoCodec::hevc, 1852, 1920);
  config.hinge = true;
  EXPECT_THAT(test::loggedLines([&] {
                video->configure(config);
                run();
              }),
              ElementsAre("phone: video HEVC 1852x1920 rotation 90° hinge"));
  EXPECT_THAT(layer->flushes, ElementsAre(false));
  EXPECT_EQ(keyRequests, 1);

  // The same again: no line, no flush, no request.
  EXPECT_THAT(test::loggedLines([&] {
                video->configure(config);
                run();
              }),
              IsEmpty());
  EXPECT_EQ(layer->flushes.size(), 1u);
  EXPECT_EQ(keyRequests, 1);
}

TEST_F(PhoneVideoTest, BadParameterSetsAreSaidAtTheDecoderLinesPace) {
  const auto& h264 = smallClip(VideoCodec::h264).parameterSets;
  const Bytes sets = test::annexBSets({Bytes(h264[0].begin(), h264[0].begin() + 2), h264[1]});
  // One bad configuration after another, each a little different (a phone that keeps trying).
  int width = 700;
  const auto badOnes = [&](int count) {
    return test::loggedLines([&] {
      for (int i = 0; i < count; ++i) {
        PhoneVideoConfig config = configOf(VideoCodec::h264, ++width, 1600);
        config.parameterSets = sets;
        video->configure(config);
      }
      run();
    });
  };
  const std::string line = "phone: bad parameter sets (Invalid data found when processing input)";
  const int burst = LibavLog::Pace::kBurst;
  EXPECT_EQ(badOnes(burst + 155), std::vector<std::string>(burst, line));
  // The next quiet window says how many were held.
  clock->advance(LibavLog::Pace::kQuiet);
  EXPECT_THAT(badOnes(1), ElementsAre(line + " (155 more)"));
}

TEST_F(PhoneVideoTest, ARefusedConfigurationKeepsTheOldOneInForce) {
  stream();
  const auto& h264 = smallClip(VideoCodec::h264).parameterSets;
  ASSERT_EQ(layer->samples.size(), 1u);
  const int requests = keyRequests;

  PhoneVideoConfig badSets = configOf(VideoCodec::h264, 720, 1600);
  badSets.parameterSets = test::annexBSets({Bytes(h264[0].begin(), h264[0].begin() + 2), h264[1]});
  PhoneVideoConfig tooLarge = configOf(VideoCodec::h264, 8000, 6000);
  const auto lines = test::loggedLines([&] {
    video->configure(badSets);
    video->configure(tooLarge);
    video->configure(tooLarge);
    run();
  });
  ASSERT_EQ(lines.size(), 2u);
  // The decoder's reason in words, not its number.
  EXPECT_EQ(lines[0], "phone: bad parameter sets (Invalid data found when processing input)");
  EXPECT_EQ(lines[1], "phone: video 8000×6000 is too large to show");
  EXPECT_EQ(keyRequests, requests);

  // Frames go on against the first configuration's format.
  frame(false);
  ASSERT_EQ(layer->samples.size(), 2u);
  EXPECT_EQ(*layer->samples[1].parameterSets, h264);
}

TEST_F(PhoneVideoTest, WaitingForAKeyFrameAsksAtMostTwiceASecondAndTheFirstFrameIsToldOnce) {
  video->configure(configOf(VideoCodec::h264));
  run();
  EXPECT_EQ(keyRequests, 1);
  // Enabling restarts: a request at once.
  video->setEnabled(true);
  run();
  EXPECT_EQ(keyRequests, 2);
  for (int i = 1; i <= 5; ++i) {
    advance(0.1);
    frame(false);
    EXPECT_EQ(keyRequests, 2) << "after " << i * 100 << " ms";
  }
  advance(0.1);
  frame(false);
  EXPECT_EQ(keyRequests, 3);
  advance(0.1);
  frame(false);
  EXPECT_EQ(keyRequests, 3);
  EXPECT_THAT(layer->samples, IsEmpty());

  advance(0.1);
  queue->runUntilIdle();
  frame(true);
  ASSERT_EQ(layer->samples.size(), 1u);
  EXPECT_EQ(layer->samples[0].notSync, false);
  EXPECT_EQ(firstFrames, 1);
  frame(false);
  frame(false);
  EXPECT_EQ(layer->samples.size(), 3u);
  EXPECT_EQ(layer->samples[1].notSync, true);
  EXPECT_EQ(firstFrames, 1);
  // The samples are the frames' slices behind 4-byte lengths, with their times.
  EXPECT_EQ(layer->samples[1].data.size(), 4u + 996u);
  EXPECT_EQ(layer->samples[1].data[4], 0x41);
  EXPECT_EQ(layer->samples[1].ptsMicros, 1000u * frameId - 1000);
}

TEST_F(PhoneVideoTest, DisabledFramesAreCountedButNeverEnqueued) {
  video->configure(configOf(VideoCodec::h264));
  run();
  // 60 frames a second of 10,000 bytes for a little over 5 s.
  for (int i = 0; i < 301; ++i) {
    frame(i % 60 == 0, 10'000);
    advance(1.0 / 60);
  }
  frame(false, 10'000);
  EXPECT_THAT(layer->samples, IsEmpty());
  EXPECT_EQ(firstFrames, 0);
  EXPECT_EQ(video->lastStats(), "60 fps, 4.8 Mbps");
}

TEST_F(PhoneVideoTest, TouchLatencyIsTheFirstLargeFrameWithinOneAndAHalfSeconds) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, std::size_t>> frames;  // seconds after the touch, bytes
    std::string touchPart;
  };
  const Case cases[] = {
      {"small frames wait, then 7000 bytes at 0.2 s",
       {{0.05, 3000}, {0.1, 6000}, {0.2, 7000}},
       ", touch→frame median 200 ms (n=1, min 200, max 200)"},
      {"a first large frame at 1.6 s records nothing", {{1.6, 7000}, {1.7, 7000}}, ""},
      {"only the first large frame counts",
       {{0.3, 9000}, {0.4, 9000}},
       ", touch→frame median 300 ms (n=1, min 300, max 300)"},
  };
  for (const auto& c : cases) {
    // Each case in a fresh statistics window.
    advance(5);
    frame(false);
    video->markTouch();
    double at = 0;
    for (const auto& [seconds, bytes] : c.frames) {
      advance(seconds - at);
      at = seconds;
      frame(false, bytes);
    }
    advance(5);
    frame(false);
    EXPECT_THAT(video->lastStats(), ::testing::EndsWith(" Mbps" + c.touchPart)) << c.what;
  }
}

TEST_F(PhoneVideoTest, TheStatisticsLineGivesTheUpperMedianAndEmptiesTheList) {
  for (double latency : {0.030, 0.080, 0.045, 0.060}) {
    video->markTouch();
    advance(latency);
    frame(false, 7000);
    advance(0.5);
  }
  advance(5);
  const auto lines = test::loggedLines([&] { frame(false); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("phone: "));
  EXPECT_THAT(lines[0], ::testing::EndsWith(", touch→frame median 60 ms (n=4, min 30, max 80)"));
  EXPECT_EQ("phone: " + video->lastStats(), lines[0]);
  advance(5);
  frame(false);
  EXPECT_THAT(video->lastStats(), Not(HasSubstr("touch")));
}

TEST_F(PhoneVideoTest, ResetDropsFramesUntilANewConfigurationAndKeepsThePicture) {
  stream();
  const int requests = keyRequests;
  video->reset();
  run();
  EXPECT_EQ(layer->flushes.back(), false);
  frame(true);
  frame(false);
  EXPECT_EQ(layer->samples.size(), 1u);
  EXPECT_EQ(keyRequests, requests);

  // The same configuration as before is new again after a reset.
  video->configure(configOf(VideoCodec::h264));
  run();
  EXPECT_EQ(keyRequests, requests + 1);
  frame(true);
  EXPECT_EQ(layer->samples.size(), 2u);
  // Each start tells its first frame.
  EXPECT_EQ(firstFrames, 2);
}

TEST_F(PhoneVideoTest, AFailedOrLateLayerIsFlushedAndFedFromTheNextKeyFrame) {
  stream();
  advance(1);  // past the start's own request
  struct Case {
    PhoneVideoLayer::Status status;
    std::string line;
  };
  const Case cases[] = {
      {{true, false, "Invalid data found when processing input"},
       "phone: decoder needs a restart (Invalid data found when processing input)"},
      {{false, true, "behind by 9 frames"}, "phone: decoder needs a restart (behind by 9 frames)"},
      {{true, false, ""}, "phone: decoder needs a restart (flush)"},
  };
  for (const auto& c : cases) {
    const std::size_t samples = layer->samples.size();
    const std::size_t flushes = layer->flushes.size();
    const int requests = keyRequests;
    layer->current = c.status;
    EXPECT_THAT(test::loggedLines([&] { frame(false); }, kRestart), ElementsAre(c.line));
    EXPECT_EQ(layer->flushes.size(), flushes + 1);
    EXPECT_EQ(keyRequests, requests + 1);
    EXPECT_EQ(layer->samples.size(), samples);
    // Waiting for the key frame that was asked for.
    frame(false);
    EXPECT_EQ(layer->samples.size(), samples);
    frame(true);
    EXPECT_EQ(layer->samples.size(), samples + 1);
    advance(6);
  }
}

TEST_F(PhoneVideoTest, AnIdenticalRestartLineIsHeldBackForFiveSeconds) {
  stream();
  const PhoneVideoLayer::Status failed{true, false, "Invalid data found when processing input"};
  const std::string line =
      "phone: decoder needs a restart (Invalid data found when processing input)";
  std::vector<std::string> lines;
  for (int i = 0; i < 4; ++i) {
    layer->current = failed;
    for (const auto& l : test::loggedLines([&] { frame(true); }, kRestart)) lines.push_back(l);
    frame(true);
    advance(1);
  }
  EXPECT_THAT(lines, ElementsAre(line));
  // Configure, enable, and every restart but the first, which came within 0.5 s of the start's
  // own request.
  EXPECT_EQ(keyRequests, 1 + 1 + 3);
  advance(2);
  layer->current = failed;
  EXPECT_THAT(test::loggedLines([&] { frame(true); }, kRestart), ElementsAre(line + " (3 more)"));
  // Another text is said at once.
  frame(true);
  layer->current = {false, true, "behind by 12 frames"};
  EXPECT_THAT(test::loggedLines([&] { frame(true); }, kRestart),
              ElementsAre("phone: decoder needs a restart (behind by 12 frames)"));
}

// A phone that sends key frames faster than the layer decodes them: every frame flushes the
// layer, but the phone is asked for a key frame at most twice a second.
TEST_F(PhoneVideoTest, ALayerAlwaysBehindAsksAtMostTwiceASecond) {
  stream();
  advance(1);
  const int requests = keyRequests;
  const std::size_t flushes = layer->flushes.size();
  for (int i = 0; i < 100; ++i) {
    layer->current = {false, true, "behind by " + std::to_string(i + 1) + " frames"};
    test::loggedLines([&] { frame(i % 2 == 0); });
    advance(0.01);
  }
  EXPECT_EQ(layer->flushes.size(), flushes + 50);  // every key frame that found it behind
  EXPECT_EQ(keyRequests, requests + 2);            // at 0 and past 0.5 s
}

TEST_F(PhoneVideoTest, AFrameWithoutSlicesWaitsForAKeyFrame) {
  stream();
  const int requests = keyRequests;
  // Only parameter sets: nothing left to decode once they are dropped.
  PhoneVideoFrame setsOnly;
  const Bytes data = test::annexBSets(smallClip(VideoCodec::h264).parameterSets);
  setsOnly.data = data;
  setsOnly.isKey = false;
  advance(1);
  video->frame(setsOnly);
  run();
  EXPECT_EQ(keyRequests, requests + 1);
  frame(false);
  EXPECT_EQ(layer->samples.size(), 1u);
  frame(true);
  EXPECT_EQ(layer->samples.size(), 2u);
}

// The real pipeline, beside the fixture's virtual one: the phone video object on its queue, the
// decoding layer on its own.
TEST_F(PhoneVideoTest, RealPipelineShowsThePatternAndComesBackAfterDamageAtTheNextKeyFrame) {
  const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 360, 800, 4, {3});
  auto real = PhoneVideo::make(SerialQueue::make("tessaranth.test-main"));
  auto sink = std::make_shared<test::RecordingPictureSink>(ScreenSize{180, 400});
  real->layer()->setSink(sink);
  std::atomic<int> realKeyRequests{0};
  std::promise<void> firstFrame;
  real->setRequestKeyframe([&] { ++realKeyRequests; });
  real->setOnFirstFrame([&] { firstFrame.set_value(); });
  PhoneVideoConfig config;
  config.width = clip.width;
  config.height = clip.height;
  config.parameterSets = test::annexBSets(clip.parameterSets);
  real->configure(config);
  real->setEnabled(true);

  auto send = [&](std::size_t i, const Bytes& data) {
    PhoneVideoFrame f;
    f.id = static_cast<std::uint32_t>(i);
    f.isKey = clip.frames[i].isKey;
    f.ptsMicros = clip.frames[i].ptsMicros;
    f.data = data;
    real->frame(f);
  };
  send(0, clip.frames[0].data);
  ASSERT_TRUE(sink->waitFor(1));
  EXPECT_EQ(firstFrame.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(test::psnr(*sink->latest(), test::scaled(clip.sources[0], 180, 400)), 30.0);

  // Frame 1 with bytes of its slice flipped: the decoder conceals it or fails.
  Bytes damaged = clip.frames[1].data;
  for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) damaged[i] ^= 0xFF;
  send(1, damaged);
  for (int i = 0; i < 3000 && sink->presents() < 2 && !real->layer()->status().failed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool failed = real->layer()->status().failed;
  EXPECT_TRUE(failed || sink->presents() == 2u);
  const std::size_t before = sink->presents();
  const int requests = realKeyRequests;
  send(2, clip.frames[2].data);
  send(3, clip.frames[3].data);
  // A failed layer costs frame 2 and asks for a key frame; frame 3 is one either way.
  ASSERT_TRUE(sink->waitFor(before + (failed ? 1 : 2)));
  EXPECT_EQ(realKeyRequests, requests + (failed ? 1 : 0));
  const auto picture = sink->latest();
  EXPECT_EQ(picture->ptsMicros, clip.frames[3].ptsMicros);
  EXPECT_GE(test::psnr(*picture, test::scaled(clip.sources[3], 180, 400)), 30.0);
}

}  // namespace
}  // namespace tessaranth
