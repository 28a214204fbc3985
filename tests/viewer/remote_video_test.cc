#include "viewer/remote_video.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "support/fake_video_decoding.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_picture_sink.h"
#include "support/video_clip.h"
#include "support/video_payloads.h"

namespace tessaranth {
namespace {

[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = test::FakeVideoDecoding::Outcome;

const test::VideoClip& smallClip(VideoCodec codec) {
  static const test::VideoClip h264 = test::encodeClip(VideoCodec::h264, 128, 128, 1);
  static const test::VideoClip hevc = test::encodeClip(VideoCodec::hevc, 128, 128, 1);
  return codec == VideoCodec::hevc ? hevc : h264;
}

Bytes configOf(VideoCodec codec, std::uint32_t width = 1920, std::uint32_t height = 1080) {
  return test::videoConfigPayload(static_cast<std::uint8_t>(codec), width, height,
                                  test::annexBSets(smallClip(codec).parameterSets));
}

// A unit behind its 4-byte length, as the decoder takes it.
Bytes prefixed(const Bytes& unit) {
  Bytes out = {0, 0, 0, static_cast<std::uint8_t>(unit.size())};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// The "viewer: " lines a piece of work logs, without the "[host] " before them.
std::vector<std::string> viewerLines(const std::function<void()>& work) {
  return test::loggedLines(work, "viewer: ");
}

// RemoteVideo in virtual time: its queue and the main queue run when the test says, on one
// manual clock, decoding through the fake layer into a recording sink; the uptime clock is the
// test's number.
struct Rig {
  Rig() {
    video->setRequestKeyframe([this] { ++keyRequests; });
    video->setOnSize([this](ScreenSize size) { sizes.push_back(size); });
    video->setOnStats([this](const RemoteVideo::Stats& s) { stats.push_back(s); });
    video->setHostOffset([this] { return hostOffset; });
    video->setSink(sink);
    run();
  }

  void run() {
    queue->runUntilIdle();
    main->runUntilIdle();
  }
  void advance(Duration d) { clock->advance(d); }
  void configure(const Bytes& payload) {
    video->configure(payload);
    run();
  }
  void frame(bool key, std::uint64_t captureMicros = 0) {
    video->frame(test::videoFramePayload(key, captureMicros));
    run();
  }
  void tick() {
    video->tick();
    run();
  }
  // Configured (H.264) and past the first key frame.
  void stream() {
    configure(configOf(VideoCodec::h264));
    frame(true);
  }
  std::size_t pictures() const { return sink->presents(); }

  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<test::ManualQueue> main =
      std::make_shared<test::ManualQueue>(clock, "tessaranth.main");
  std::shared_ptr<test::ManualQueue> queue =
      std::make_shared<test::ManualQueue>(clock, "tessaranth.viewer.video");
  std::shared_ptr<test::FakeVideoDecoding> decoding =
      std::make_shared<test::FakeVideoDecoding>(clock);
  std::shared_ptr<test::RecordingPictureSink> sink =
      std::make_shared<test::RecordingPictureSink>(ScreenSize{32, 24});
  std::uint64_t uptime = 1'000'000'000;
  std::int64_t hostOffset = 0;
  std::shared_ptr<RemoteVideo> video =
      RemoteVideo::make(main, queue, decoding, [this] { return uptime; });
  int keyRequests = 0;
  std::vector<ScreenSize> sizes;
  std::vector<RemoteVideo::Stats> stats;
};

class RemoteVideoTest : public ::testing::Test, protected Rig {};

TEST_F(RemoteVideoTest, AConfigurationOpensADecoderHardwareFirstAndSaysSoOnce) {
  std::vector<std::string> lines = viewerLines([&] { configure(configOf(VideoCodec::hevc)); });
  EXPECT_THAT(lines, ElementsAre("viewer: video HEVC 1920x1080"));
  ASSERT_EQ(decoding->openings.size(), 1u);
  EXPECT_EQ(decoding->openings[0].format.codec, CompressionCodec::hevc);
  EXPECT_EQ(decoding->openings[0].format.parameterSets.size(), 3u);
  EXPECT_TRUE(decoding->openings[0].options.hardwareFirst);
  EXPECT_EQ(decoding->openings[0].options.maxPixels, 33'177'600);

  // The same configuration again changes nothing and says nothing.
  lines = viewerLines([&] { configure(configOf(VideoCodec::hevc)); });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_EQ(decoding->openings.size(), 1u);
}

TEST_F(RemoteVideoTest, MalformedConfigurationsChangeNothing) {
  const Bytes sets = test::annexBSets(smallClip(VideoCodec::h264).parameterSets);
  const Bytes valid = configOf(VideoCodec::h264);
  struct Case {
    const char* what;
    Bytes payload;
  };
  const Case cases[] = {
      {"empty", {}},
      {"codec 0", test::videoConfigPayload(0, 1920, 1080, sets)},
      {"codec 3", test::videoConfigPayload(3, 1920, 1080, sets)},
      {"8 bytes", Bytes(valid.begin(), valid.begin() + 8)},
      {"width 0", test::videoConfigPayload(1, 0, 1080, sets)},
      {"height 0", test::videoConfigPayload(1, 1920, 0, sets)},
      {"one pixel over", test::videoConfigPayload(1, 33'177'601, 1, sets)},
      {"7681 x 4320", test::videoConfigPayload(1, 7681, 4320, sets)},
      {"sides whose product wraps", test::videoConfigPayload(1, 65536, 65536, sets)},
      {"no sets", test::videoConfigPayload(1, 1920, 1080, {})},
      {"HEVC sets as H.264",
       test::videoConfigPayload(1, 1920, 1080,
                                test::annexBSets(smallClip(VideoCodec::hevc).parameterSets))},
  };
  for (const Case& c : cases) {
    const auto lines = viewerLines([&] { configure(c.payload); });
    EXPECT_THAT(lines, IsEmpty()) << c.what;
    EXPECT_THAT(decoding->openings, IsEmpty()) << c.what;
  }
  // Nothing was taken: frames still ask for a configuration.
  frame(true);
  EXPECT_EQ(keyRequests, 1);
  EXPECT_THAT(decoding->decoded, IsEmpty());

  // The largest picture is taken; after it, bad ones leave the stream going.
  const auto lines = viewerLines([&] { configure(test::videoConfigPayload(1, 7680, 4320, sets)); });
  EXPECT_THAT(lines, ElementsAre("viewer: video H.264 7680x4320"));
  frame(true);
  for (const Case& c : cases) configure(c.payload);
  frame(false);
  EXPECT_EQ(decoding->openings.size(), 1u);
  EXPECT_EQ(decoding->decoded.size(), 2u);
}

TEST_F(RemoteVideoTest, FramesBeforeAConfigurationAskForAKeyFrameAtMostTwiceASecond) {
  // Time since the first frame, and whether that frame's request goes out: exactly 0.5 s after
  // the last one is too early.
  const std::pair<Duration, bool> frames[] = {{0ms, true},     {300ms, false},  {500ms, false},
                                              {600ms, true},   {1100ms, false}, {1101ms, true},
                                              {1500ms, false}, {1602ms, true}};
  Duration at{0};
  int expected = 0;
  for (const auto& [time, asks] : frames) {
    advance(time - at);
    at = time;
    frame(false);
    expected += asks ? 1 : 0;
    EXPECT_EQ(keyRequests, expected) << "at " << toSeconds(time);
  }
  EXPECT_THAT(decoding->decoded, IsEmpty());
  EXPECT_EQ(pictures(), 0u);
}

TEST_F(RemoteVideoTest, DeltasAreDroppedUntilAKeyFrameWhichIsDecoded) {
  configure(configOf(VideoCodec::h264));
  frame(false);
  advance(200ms);
  frame(false);
  EXPECT_EQ(keyRequests, 1);
  EXPECT_THAT(decoding->decoded, IsEmpty());
  frame(true, 7);
  frame(false, 8);
  ASSERT_EQ(decoding->decoded.size(), 2u);
  EXPECT_EQ(decoding->decoded[0].sample.notSync, false);
  EXPECT_EQ(decoding->decoded[0].sample.ptsMicros, 7u);
  EXPECT_EQ(decoding->decoded[1].sample.notSync, true);
  // The access unit goes in length-prefixed.
  EXPECT_EQ(decoding->decoded[0].sample.data, prefixed(test::videoKeyUnit()));
  EXPECT_EQ(pictures(), 2u);
  EXPECT_EQ(keyRequests, 1);
}

TEST_F(RemoteVideoTest, MalformedFramesAreDroppedWithoutAWord) {
  stream();
  const Bytes good = test::videoFramePayload(false, 5);
  const Bytes cases[] = {
      {},
      Bytes(good.begin(), good.begin() + 12),
      test::videoFramePayload(false, std::uint64_t{1} << 63),
      test::videoFramePayload(false, std::numeric_limits<std::uint64_t>::max()),
  };
  for (const Bytes& payload : cases) {
    const auto lines = viewerLines([&] {
      video->frame(payload);
      run();
    });
    EXPECT_THAT(lines, IsEmpty());
  }
  EXPECT_EQ(decoding->decoded.size(), 1u);
  EXPECT_EQ(keyRequests, 0);
  // The largest signed time is a time.
  frame(false, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(decoding->decoded.size(), 2u);
}

TEST_F(RemoteVideoTest, LatencySamplesAreKeptStrictlyBetweenMinus50And10000Milliseconds) {
  struct Case {
    double latencyMs;
    int median;
    int p95;
  };
  // Beside two samples of 10 and 20 ms: a kept sample makes three (the middle one is the
  // median), a dropped one leaves two (the upper one is).
  const Case cases[] = {
      {-60, 20, 20}, {-50, 20, 20},       {-20, 10, 20},
      {0, 10, 20},   {9999.9, 20, 10000}, {10000, 20, 20},
  };
  stream();
  advance(2s);
  tick();
  stats.clear();
  for (const Case& c : cases) {
    hostOffset = 250'000;  // the host's clock runs a quarter second ahead
    const std::uint64_t hostNow = uptime + hostOffset;
    frame(false, hostNow - 10'000);
    frame(false, hostNow - 20'000);
    frame(false, static_cast<std::uint64_t>(static_cast<double>(hostNow) - c.latencyMs * 1000));
    advance(1200ms);
    tick();
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back().latencyMs, c.median) << c.latencyMs;
    EXPECT_EQ(stats.back().p95Ms, c.p95) << c.latencyMs;
  }
}

TEST_F(RemoteVideoTest, AnOffsetBeyondTheClockKeepsNoSample) {
  stream();
  for (std::int64_t offset :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    hostOffset = offset;
    frame(false, 0);
    frame(false, std::numeric_limits<std::int64_t>::max());
  }
  advance(1200ms);
  tick();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].latencyMs, 0);
  EXPECT_EQ(stats[0].fps, 4);  // 5 pictures shown in 1.2 s
}

TEST_F(RemoteVideoTest, StatisticsTakeTheUpperMedianAndTheIndexOf95Percent) {
  struct Case {
    std::vector<double> latencies;
    int median;
    int p95;
  };
  std::vector<double> ten, hundred;
  for (int i = 1; i <= 10; ++i) ten.push_back(i);
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  const Case cases[] = {
      {{42}, 42, 42},
      {{30, 40}, 40, 40},
      {ten, 6, 10},       // index 9 for the 95th percentile
      {hundred, 51, 96},  // index 95
  };
  stream();
  advance(2s);
  tick();
  stats.clear();
  for (const Case& c : cases) {
    for (double ms : c.latencies) {
      frame(false, uptime - static_cast<std::uint64_t>(ms * 1000));
    }
    advance(1200ms);
    tick();
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back().latencyMs, c.median) << c.latencies.size();
    EXPECT_EQ(stats.back().p95Ms, c.p95) << c.latencies.size();
  }
}

TEST_F(RemoteVideoTest, StatisticsCountFramesAndDecodeTimeAndFallToZeroWhenFramesStop) {
  decoding->decodeTime = 2500us;
  configure(configOf(VideoCodec::hevc));
  // A picture every 20 ms, each taking 2.5 ms to decode: the 51st, 1002.5 ms after the start,
  // publishes from the frame path.
  for (int i = 0; i < 60; ++i) {
    frame(i == 0);
    advance(17500us);
  }
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].fps, 51);
  EXPECT_DOUBLE_EQ(stats[0].decodeMs, 2.5);
  EXPECT_EQ(stats[0].width, 64);
  EXPECT_EQ(stats[0].height, 48);
  EXPECT_EQ(stats[0].codec, "HEVC");
  EXPECT_EQ(stats[0].decoder, "FFmpeg");

  // A tick before 1.2 s says nothing; after it, the 9 pictures since; then 0 fps.
  tick();
  EXPECT_EQ(stats.size(), 1u);
  advance(1200ms);
  tick();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[1].fps, 6);  // 9 in 1.3975 s
  advance(1200ms);
  tick();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[2].fps, 0);
  EXPECT_EQ(stats[2].decodeMs, 0);
  EXPECT_EQ(stats[2].latencyMs, 0);
  EXPECT_EQ(stats[2].width, 64);
}

TEST_F(RemoteVideoTest, ShowingTheWindowAgainAsksForAKeyFrameAtOnce) {
  stream();
  advance(1s);
  frame(false);
  video->setEnabled(false);
  run();
  // Hidden: frames are dropped without asking, key frames too.
  frame(false);
  frame(true);
  EXPECT_EQ(decoding->decoded.size(), 2u);
  EXPECT_EQ(keyRequests, 0);

  // Shown: waiting for a key frame, asked for at once.
  video->setEnabled(true);
  run();
  EXPECT_EQ(keyRequests, 1);
  advance(100ms);
  frame(false);
  EXPECT_EQ(keyRequests, 1);
  // Hidden and shown again 0.1 s after that request: another one at once.
  video->setEnabled(false);
  video->setEnabled(true);
  run();
  EXPECT_EQ(keyRequests, 2);
  // Showing while shown changes nothing.
  video->setEnabled(true);
  run();
  EXPECT_EQ(keyRequests, 2);
  EXPECT_EQ(decoding->decoded.size(), 2u);
  frame(true);
  EXPECT_EQ(decoding->decoded.size(), 3u);
}

TEST_F(RemoteVideoTest, APictureOfANewSizeIsToldOnce) {
  stream();
  frame(false);
  decoding->pictureSize = {128, 96};
  frame(false);
  frame(false);
  EXPECT_THAT(sizes, ElementsAre(ScreenSize{64, 48}, ScreenSize{128, 96}));
  EXPECT_EQ(pictures(), 4u);
  ASSERT_TRUE(sink->latest());
  EXPECT_EQ(sink->latest()->width, 32);
}

TEST_F(RemoteVideoTest, APictureOverTheLimitIsDroppedAndAKeyFrameAskedFor) {
  stream();
  decoding->pictureSize = {7681, 4320};
  advance(1s);
  frame(false);
  EXPECT_EQ(keyRequests, 1);
  EXPECT_EQ(pictures(), 1u);
  EXPECT_THAT(sizes, ElementsAre(ScreenSize{64, 48}));
  // Waiting for a key frame again.
  frame(false);
  EXPECT_EQ(decoding->decoded.size(), 2u);
}

TEST_F(RemoteVideoTest, AFailedDecodeAsksAtOnceEachTimeAndAnErrorGetsANewDecoder) {
  struct Case {
    Outcome outcome;
    const char* line;
    std::size_t decodersOpened;  // by the end
  };
  const Case cases[] = {
      {Outcome::error, "viewer: decode failed (-1094995529); asking for a key frame", 3},
      {Outcome::nothing, "viewer: decode failed (0); asking for a key frame", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Rig rig;
    rig.stream();
    rig.decoding->next.push_back(c.outcome);
    const auto lines = viewerLines([&] { rig.frame(false); });
    EXPECT_THAT(lines, ElementsAre(c.line));
    EXPECT_EQ(rig.keyRequests, 1);
    // Waiting for the key frame: deltas are dropped, and asking again waits its 0.5 s...
    rig.frame(false);
    EXPECT_EQ(rig.keyRequests, 1);
    EXPECT_EQ(rig.decoding->decoded.size(), 2u);
    // ...but another failure asks at once.
    rig.decoding->next.push_back(c.outcome);
    rig.frame(true);
    EXPECT_EQ(rig.keyRequests, 2);
    EXPECT_EQ(rig.decoding->openings.size(), c.decodersOpened);
    // The next key frame goes to the decoder in force, and the stream goes on.
    rig.frame(true);
    rig.frame(false);
    EXPECT_EQ(rig.decoding->decoded.size(), 5u);
    EXPECT_EQ(rig.decoding->decoded.back().decoder, static_cast<int>(c.decodersOpened));
    EXPECT_EQ(rig.pictures(), 3u);
  }
}

TEST_F(RemoteVideoTest, FailedAttemptsAreLoggedAndNoDecoderDropsFramesSilently) {
  decoding->failing = {{VideoDecoder::Backend::vaapi, {-22, "Invalid argument"}}};
  auto lines = viewerLines([&] { configure(configOf(VideoCodec::h264)); });
  EXPECT_THAT(
      lines, ElementsAre("viewer: video H.264 1920x1080", "viewer: decoder hardware failed (-22)"));
  frame(true);
  EXPECT_EQ(decoding->decoded.size(), 1u);

  decoding->failing.push_back({VideoDecoder::Backend::software, {-38, "Function not implemented"}});
  decoding->opens = false;
  lines = viewerLines([&] { configure(configOf(VideoCodec::hevc)); });
  EXPECT_THAT(lines,
              ElementsAre("viewer: video HEVC 1920x1080", "viewer: decoder hardware failed (-22)",
                          "viewer: decoder software failed (-38)"));
  lines = viewerLines([&] {
    frame(true);
    advance(1s);
    frame(false);
  });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_EQ(decoding->decoded.size(), 1u);
  EXPECT_EQ(keyRequests, 0);
  advance(1200ms);
  tick();
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.back().decoder, "");
}

TEST_F(RemoteVideoTest, TheSameCodecKeepsItsDecoderAndTheNewSetsLeadTheNextKeyFrame) {
  stream();
  const test::VideoClip other = test::encodeClip(VideoCodec::h264, 96, 64, 1);
  configure(test::videoConfigPayload(1, 96, 64, test::annexBSets(other.parameterSets)));
  EXPECT_EQ(decoding->openings.size(), 1u);
  frame(false);  // waiting for the key frame
  frame(true);
  frame(true);
  ASSERT_EQ(decoding->decoded.size(), 3u);
  Bytes expected;
  for (const Bytes& set : other.parameterSets) {
    const Bytes unit = prefixed(set);
    expected.insert(expected.end(), unit.begin(), unit.end());
  }
  const Bytes key = prefixed(test::videoKeyUnit());
  expected.insert(expected.end(), key.begin(), key.end());
  EXPECT_EQ(decoding->decoded[1].sample.data, expected);
  EXPECT_EQ(decoding->decoded[2].sample.data, key);
  EXPECT_EQ(decoding->decoded[2].decoder, 1);

  // Another codec opens a decoder of its own.
  configure(configOf(VideoCodec::hevc));
  ASSERT_EQ(decoding->openings.size(), 2u);
  EXPECT_EQ(decoding->openings[1].format.codec, CompressionCodec::hevc);
  frame(true);
  EXPECT_EQ(decoding->decoded.back().decoder, 2);
  EXPECT_EQ(decoding->decoded.back().sample.data, prefixed(test::videoKeyUnit()));
}

TEST_F(RemoteVideoTest, ResetStartsOverAndKeepsThePicture) {
  stream();
  video->reset();
  run();
  advance(1s);
  frame(true);
  advance(200ms);
  frame(true);
  EXPECT_EQ(keyRequests, 1);
  EXPECT_EQ(decoding->decoded.size(), 1u);
  EXPECT_TRUE(sink->latest());
  // The same configuration as before is a new one now.
  configure(configOf(VideoCodec::h264));
  EXPECT_EQ(decoding->openings.size(), 2u);
  frame(true);
  EXPECT_EQ(decoding->decoded.back().decoder, 2);
}

}  // namespace
}  // namespace tessaranth
