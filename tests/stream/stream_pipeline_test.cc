#include "stream/stream_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_capture_source.h"
#include "support/fake_frame_encoder.h"
#include "support/fake_pipeline_displays.h"
#include "support/manual_queue.h"
#include "wire/byte_reader.h"

namespace tessaranth {
namespace {

using Quality = FrameEncoder::Quality;

// A pipeline on a manual queue with fake displays, capture and encoders; the test plays the
// capture, the encoder and the peer.
class PipelineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pipeline) pipeline->stop();
    pipeline.reset();
    q->runUntilIdle();
  }

  void make() {
    StreamPipelineWiring wiring;
    wiring.queue = q;
    wiring.relayed = relayed;
    wiring.pendingBytes = [this] { return pending; };
    wiring.send = [this](MsgType type, Bytes payload) { sent.emplace_back(type, payload); };
    wiring.onTarget = [this](DisplayId id, bool newer) { targets.emplace_back(id, newer); };
    wiring.onDisplays = [this](DisplaysAnnouncement a) { announcements.push_back(a); };
    wiring.onStats = [this](const StreamStats& s) { stats.push_back(s); };
    wiring.onStatus = [this](JsonValue fields) { statuses.push_back(fields); };
    StreamPipeline::Parts parts;
    parts.displays = displays;
    parts.capturer = test::FakeCaptureSource::factory(captureLog, capture)();
    parts.encoders = encoders.factory();
    parts.encoderQueue = q;
    parts.screenCaptureAllowed = [this] { return captureAllowed; };
    parts.cursor.location = [this] { return pointer; };
    parts.cursor.shape = [this]() -> std::optional<CursorShape> {
      return CursorShape{24, 24, 2, 3, bytesOf("\x89PNG"), shapeKey};
    };
    pipeline = StreamPipeline::make(std::move(wiring), std::move(parts));
  }

  // Makes the pipeline and streams with `info` as the client information.
  void stream(JsonValue info = JsonValue::object()) {
    make();
    pipeline->configure(info);
    run();
  }

  void run() { q->runUntilIdle(); }
  void advance(double s) { q->advance(seconds(s)); }
  double now() const { return toSeconds(q->clock().now().time_since_epoch()); }
  test::FakeCaptureSource& capturer() { return **capture; }

  // A new picture in, encoded and sent; returns the frame's id.
  std::uint32_t sendFrame(std::size_t bytes = 1000, bool key = false) {
    capturer().deliver();
    run();
    EXPECT_EQ(encoders.waiting(), 1u);
    encoders.emit(bytes, key);
    run();
    return lastFrameId();
  }

  std::vector<Bytes> frames(MsgType type = MsgType::videoFrame) const {
    std::vector<Bytes> result;
    for (const auto& [t, payload] : sent) {
      if (t == type) result.push_back(payload);
    }
    return result;
  }
  std::uint32_t lastFrameId() const {
    auto all = frames();
    EXPECT_FALSE(all.empty());
    return all.empty() ? 0 : ByteReader(all.back()).u32();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const auto& s : statuses) {
      if (!s.contains("message")) continue;
      result.push_back(s["message"].is_null() ? "null" : s["message"].get<std::string>());
    }
    return result;
  }
  std::size_t forcedKeys() const {
    std::size_t n = 0;
    for (const auto& s : encoders.allSubmissions()) n += s.forceKey;
    return n;
  }

  std::shared_ptr<test::ManualQueue> q = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::FakePipelineDisplays> displays =
      std::make_shared<test::FakePipelineDisplays>(q);
  std::shared_ptr<test::FakeCaptureSource::Log> captureLog =
      std::make_shared<test::FakeCaptureSource::Log>();
  std::shared_ptr<test::FakeCaptureSource*> capture =
      std::make_shared<test::FakeCaptureSource*>(nullptr);
  test::FakeEncoders encoders;
  bool relayed = false;
  bool captureAllowed = true;
  std::size_t pending = 0;
  std::vector<std::pair<MsgType, Bytes>> sent;
  std::vector<std::pair<DisplayId, bool>> targets;
  std::vector<DisplaysAnnouncement> announcements;
  std::vector<StreamStats> stats;
  std::vector<JsonValue> statuses;
  std::shared_ptr<StreamPipeline> pipeline;
  // The pointer and cursor shape the cursor stream reads.
  std::optional<std::pair<double, double>> pointer;
  std::string shapeKey = "arrow";
};

TEST_F(PipelineTest, ClientInformationStartsTheStreamAndTheFirstFrameIsAKeyFrame) {
  stream();
  ASSERT_EQ(displays->asked.size(), 1u);
  EXPECT_EQ(displays->asked[0].mode, DisplayMode::mirror);
  EXPECT_EQ(captureLog->calls, (std::vector<std::string>{"start 7 1920x1080@60"}));
  const auto& config = captureLog->starts[0];
  EXPECT_TRUE(config.showsCursor);
  EXPECT_FALSE(config.crop);
  EXPECT_FALSE(config.audio);
  ASSERT_EQ(encoders.made.size(), 1u);
  const auto& request = encoders.last().request;
  EXPECT_EQ(request.codec, VideoCodec::h264);
  EXPECT_EQ(request.width, 1920);
  EXPECT_EQ(request.height, 1080);
  EXPECT_EQ(request.fps, 60);
  EXPECT_EQ(request.bitrate, 11'197'440);  // 18 Mbit/s held under the picture's ceiling
  EXPECT_FALSE(request.smooth);
  EXPECT_EQ(targets, (std::vector<std::pair<DisplayId, bool>>{{7, false}}));
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(jsonText(statuses[0]), R"({"displayPoints":{"w":1920,"h":1080}})");
  EXPECT_EQ(jsonText(statuses[1]), R"({"message":null})");

  capturer().deliver();
  run();
  ASSERT_EQ(encoders.waiting(), 1u);
  EXPECT_TRUE(encoders.last().submissions[0].forceKey);
  EXPECT_EQ(encoders.last().submissions[0].quality, Quality::normal);
  encoders.emit(500, true, Bytes{0, 0, 0, 1, 0x67});
  run();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, MsgType::videoConfig);
  EXPECT_EQ(sent[0].second, (Bytes{1, 0, 0, 7, 0x80, 0, 0, 4, 0x38, 0, 0, 0, 1, 0x67}));
  EXPECT_EQ(sent[1].first, MsgType::videoFrame);
  ByteReader frame(sent[1].second);
  EXPECT_EQ(frame.u32(), 1u);
  EXPECT_EQ(frame.u8(), 1);  // key, no region tag
  EXPECT_EQ(frame.uint(8), encoders.last().submissions[0].pts);
  EXPECT_EQ(sent[1].second.size(), 13u + 500u);
  EXPECT_EQ(pipeline->inflight(), 1u);
}

TEST_F(PipelineTest, AfterMaxInflightFramesNothingIsSentUntilAnAcknowledgement) {
  stream();
  ASSERT_EQ(pipeline->maxInflight(), 5);  // no round trip measured yet, 60 fps
  for (int i = 0; i < 5; ++i) sendFrame();
  EXPECT_EQ(pipeline->inflight(), 5u);

  capturer().deliver();
  run();
  EXPECT_EQ(encoders.waiting(), 0u);  // refused: the picture waits
  advance(0.05);
  EXPECT_EQ(encoders.waiting(), 0u);

  pipeline->ack(2);  // takes 1 with it
  run();
  EXPECT_EQ(pipeline->inflight(), 3u);
  EXPECT_EQ(encoders.waiting(), 1u);  // the waiting picture goes at once
}

TEST_F(PipelineTest, TheByteBudgetHoldsBackAllButTheFirstFrame) {
  stream();
  pending = 5'000'000;
  sendFrame(200'000);  // nothing in flight: goes whatever the transport holds
  capturer().deliver();
  run();
  EXPECT_EQ(encoders.waiting(), 0u);
  pending = 0;
  pipeline->ack(lastFrameId());
  run();
  EXPECT_EQ(encoders.waiting(), 1u);
  encoders.emit(200'000);
  run();
  capturer().deliver();
  run();
  EXPECT_EQ(encoders.waiting(), 1u);  // 200 kB in flight, under 300 kB
  encoders.emit(200'000);
  run();
  capturer().deliver();
  run();
  EXPECT_EQ(encoders.waiting(), 0u);  // 400 kB in flight
}

TEST_F(PipelineTest, ABacklogOverThreeTenthsOfASecondIsCongestion) {
  stream();
  const std::int64_t start = pipeline->bitrate();
  sendFrame();
  // Refused by the budget with 400 kB waiting (not more than 0.3 s at 11.2 Mbit/s): no cut.
  pending = 400'000;
  capturer().deliver();
  run();
  EXPECT_EQ(pipeline->bitrate(), start);
  // 500 kB waiting: the rate is cut by 15 %, and the encoder is told.
  pending = 500'000;
  capturer().deliver();
  run();
  EXPECT_EQ(pipeline->bitrate(), std::int64_t(start * 0.85));
  EXPECT_EQ(encoders.last().bitrates, (std::vector<std::int64_t>{std::int64_t(start * 0.85)}));
}

TEST_F(PipelineTest, ThreeQueuingStrikesInARowAreCongestion) {
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "a good acknowledgement in between" : "three in a row");
    TearDown();
    sent.clear();
    stream();
    const std::int64_t start = pipeline->bitrate();
    // The window's minimum: 10 ms.
    std::uint32_t id = sendFrame();
    advance(0.01);
    pipeline->ack(id);
    run();
    // Queuing of 190 ms, well above the allowance of 60 ms and half a 1 kB frame's time.
    std::vector<double> samples = {0.2, 0.2, 0.2};
    if (interrupted) samples = {0.2, 0.2, 0.01, 0.2};
    for (double sample : samples) {
      advance(0.5);
      id = sendFrame();
      advance(sample);
      pipeline->ack(id);
      run();
    }
    EXPECT_EQ(pipeline->bitrate(), interrupted ? start : std::int64_t(start * 0.85));
  }
}

TEST_F(PipelineTest, KeyFrameRequestsKeepTheirGap) {
  for (bool keyMeanwhile : {false, true}) {
    SCOPED_TRACE(keyMeanwhile ? "a key frame meanwhile" : "no key frame meanwhile");
    TearDown();
    sent.clear();
    encoders.made.clear();
    stream();
    // srtt = 0.06 s: the gap is max(0.09, 0.15) = 0.15 s.
    std::uint32_t id = sendFrame(1000, true);
    advance(0.06);
    pipeline->ack(id);
    run();
    advance(1.0);  // the refinements are done
    while (encoders.waiting()) encoders.emit();
    run();
    sendFrame(1000, true);
    const std::size_t keysBefore = forcedKeys();
    advance(0.05);
    pipeline->requestKeyframe();
    pipeline->requestKeyframe();  // adds nothing
    run();
    EXPECT_EQ(forcedKeys(), keysBefore);
    if (keyMeanwhile) {
      advance(0.04);
      sendFrame(1000, true);
    }
    // Past the gap; the refinement in between is answered, then a new picture shows whether a
    // key frame is still owed.
    advance(keyMeanwhile ? 0.07 : 0.11);
    while (encoders.waiting()) encoders.emit();
    run();
    capturer().deliver();
    run();
    EXPECT_EQ(forcedKeys(), keysBefore + (keyMeanwhile ? 0 : 1));
  }
}

TEST_F(PipelineTest, FourEncoderFailuresInARowRebuildTheEncoder) {
  stream();
  capturer().deliver();
  run();
  for (int i = 0; i < 3; ++i) {
    encoders.fail();
    run();
    ASSERT_EQ(encoders.waiting(), 1u);  // retried at once with a key frame
    EXPECT_TRUE(encoders.last().submissions.back().forceKey);
  }
  encoders.emit();  // a good frame resets the count
  run();
  advance(0.5);  // refinements
  while (encoders.waiting()) encoders.emit();
  run();
  capturer().deliver();
  run();
  for (int i = 0; i < 3; ++i) {
    encoders.fail();
    run();
  }
  EXPECT_EQ(encoders.made.size(), 1u);
  const int generation = pipeline->generation();
  encoders.fail();
  run();
  EXPECT_TRUE(encoders.last().invalidated);
  EXPECT_FALSE(pipeline->hasEncoder());
  EXPECT_EQ(encoders.waiting(), 0u);
  advance(0.5);
  ASSERT_EQ(encoders.made.size(), 2u);
  EXPECT_EQ(pipeline->generation(), generation + 1);
  // The capture kept its configuration: the latest picture goes to the new encoder as a key.
  ASSERT_EQ(encoders.waiting(), 1u);
  EXPECT_TRUE(encoders.last().submissions[0].forceKey);
  EXPECT_EQ(captureLog->starts.size(), 1u);
}

TEST_F(PipelineTest, QualityLevelsOnARelayedAndADirectLink) {
  for (bool relay : {true, false}) {
    SCOPED_TRACE(relay ? "relayed" : "direct");
    TearDown();
    encoders.made.clear();
    relayed = relay;
    stream();
    ASSERT_EQ(encoders.last().request.smooth, relay);
    auto picture = [&] {
      capturer().deliver(0.1);
      run();
      encoders.emit();
      run();
    };
    picture();  // the forced key frame: quick on the relay
    advance(0.1);
    picture();  // within 0.15 s of the quick frame
    advance(0.1);
    picture();  // more than 0.15 s after it: the owed sharper frame
    advance(0.125);
    encoders.emit();  // first refinement
    advance(0.355);
    encoders.emit();  // second refinement
    advance(1.0);     // no third
    std::vector<Quality> levels;
    for (const auto& s : encoders.last().submissions) levels.push_back(s.quality);
    if (relay) {
      EXPECT_EQ(levels, (std::vector<Quality>{Quality::quick, Quality::normal, Quality::sharp,
                                              Quality::normal, Quality::sharpest}));
    } else {
      EXPECT_EQ(levels, (std::vector<Quality>{Quality::normal, Quality::normal, Quality::normal,
                                              Quality::normal, Quality::sharpest}));
    }
  }
}

TEST_F(PipelineTest, TheRefinementsOfAQuickFrameSharpenIt) {
  relayed = true;
  stream();
  capturer().deliver();
  run();
  encoders.emit();
  advance(0.125);
  encoders.emit();  // first refinement: the owed sharper frame
  advance(0.355);
  encoders.emit();  // second refinement
  std::vector<Quality> levels;
  for (const auto& s : encoders.last().submissions) levels.push_back(s.quality);
  EXPECT_EQ(levels, (std::vector<Quality>{Quality::quick, Quality::sharp, Quality::sharpest}));
}

TEST_F(PipelineTest, AChangeOfHalfThePictureGoesQuickOnARelayedLink) {
  relayed = true;
  stream();
  capturer().deliver();
  run();
  encoders.emit();
  advance(1.0);  // the owed sharper frame and the refinements
  while (encoders.waiting()) encoders.emit();
  run();
  advance(1.0);
  while (encoders.waiting()) encoders.emit();
  run();
  const auto before = encoders.last().submissions.size();
  capturer().deliver(0.45);
  run();
  ASSERT_EQ(encoders.last().submissions.size(), before + 1);
  EXPECT_EQ(encoders.last().submissions.back().quality, Quality::quick);
  EXPECT_FALSE(encoders.last().submissions.back().forceKey);
}

TEST_F(PipelineTest, BurstsOfPicturesCostOneEncodeAndStalePicturesAreDropped) {
  stream();
  capturer().deliver(0.2);
  capturer().deliver(0.3);
  run();
  EXPECT_EQ(encoders.last().submissions.size(), 1u);
  encoders.emit();
  run();
  // A picture that comes during an encode goes in as soon as that encode is out, without
  // waiting for the next picture or an acknowledgement; nothing more.
  capturer().deliver(0.4);
  run();
  EXPECT_EQ(encoders.last().submissions.size(), 2u);
  capturer().deliver(0.5);
  run();
  EXPECT_EQ(encoders.last().submissions.size(), 2u);
  encoders.emit();
  run();
  ASSERT_EQ(encoders.last().submissions.size(), 3u);
  EXPECT_EQ(encoders.waiting(), 1u);
  encoders.emit();
  run();
  EXPECT_EQ(encoders.last().submissions.size(), 3u);
  // A picture of another size (from before a re-plan) is dropped.
  advance(1.0);
  while (encoders.waiting()) {
    encoders.emit();
    run();
  }
  const auto before = encoders.last().submissions.size();
  capturer().deliver(1.0, false, {}, 1280, 720);
  run();
  EXPECT_EQ(encoders.last().submissions.size(), before);
}

TEST_F(PipelineTest, RequestsDuringAReplanGiveExactlyOneMoreWithTheNewestValues) {
  make();
  pipeline->configure(JsonValue::object());
  pipeline->updateSettings(JsonValue::parse(R"({"fps": 30})"));
  pipeline->updateSettings(JsonValue::parse(R"({"fps": 24})"));
  pipeline->updateViewport(Viewport{1000, 800, 300});
  run();
  // Nothing streamed yet: the first plan waited for the newest values.
  EXPECT_EQ(displays->asked.size(), 2u);
  ASSERT_EQ(captureLog->starts.size(), 1u);
  EXPECT_EQ(captureLog->starts.back().fps, 24);
  ASSERT_EQ(encoders.made.size(), 1u);
  EXPECT_EQ(encoders.last().request.fps, 24);
  EXPECT_EQ(displays->asked.back().viewport, (Viewport{1000, 800, 300}));

  // While streaming, the plan in progress is applied and the newest values follow it.
  pipeline->updateSettings(JsonValue::parse(R"({"fps": 30})"));
  pipeline->updateSettings(JsonValue::parse(R"({"fps": 20})"));
  run();
  EXPECT_EQ(displays->asked.size(), 4u);
  ASSERT_EQ(captureLog->starts.size(), 3u);
  EXPECT_EQ(captureLog->starts[1].fps, 30);
  EXPECT_EQ(captureLog->starts[2].fps, 20);

  // Nothing changed: the same plan keeps the encoder and the capture.
  const auto made = encoders.made.size();
  pipeline->updateSettings(JsonValue::parse(R"({"fps": 20})"));
  pipeline->displaysChanged();
  run();
  EXPECT_EQ(displays->asked.size(), 5u);
  EXPECT_EQ(encoders.made.size(), made);
  EXPECT_EQ(captureLog->starts.size(), 3u);
}

// A peer sends its settings right behind its client information: the stream opens the encoder
// they ask for, not first one for the defaults.
TEST_F(PipelineTest, SettingsRightBehindTheClientInformationChooseTheFirstEncoder) {
  make();
  pipeline->configure(JsonValue::parse(R"({"decoders": ["avc", "hevc"]})"));
  pipeline->updateSettings(JsonValue::parse(R"({"codec": "hevc"})"));
  run();
  ASSERT_EQ(encoders.made.size(), 1u);
  EXPECT_EQ(encoders.last().request.codec, VideoCodec::hevc);
  EXPECT_EQ(captureLog->prepares.size(), 1u);
  EXPECT_EQ(captureLog->starts.size(), 1u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"null"}));
}

// Requests that keep coming while the displays are looked up hold the first plan back a few
// times only.
TEST_F(PipelineTest, RequestsThatKeepComingDelayTheFirstPlanOnlyTwice) {
  auto lookups = std::make_shared<test::ManualQueue>();
  displays = std::make_shared<test::FakePipelineDisplays>(lookups);
  make();
  pipeline->configure(JsonValue::parse(R"({"decoders": ["avc", "hevc"]})"));
  for (int fps : {50, 40, 30}) {
    pipeline->updateSettings(JsonValue{{"fps", fps}});
    lookups->runUntilIdle();
    run();
  }
  // The third look-up's plan went ahead with the values it was asked with; the newest follow.
  EXPECT_EQ(displays->asked.size(), 3u);
  ASSERT_EQ(encoders.made.size(), 1u);
  EXPECT_EQ(encoders.last().request.fps, 40);
  lookups->runUntilIdle();
  run();
  EXPECT_EQ(displays->asked.size(), 4u);
  EXPECT_EQ(encoders.last().request.fps, 30);
  ASSERT_FALSE(captureLog->starts.empty());
  EXPECT_EQ(captureLog->starts.back().fps, 30);
}

TEST_F(PipelineTest, AViewThatKeepsThePictureSizeMovesTheCapture) {
  displays->current = TargetDisplay{7, {3840, 2160}, {3840, 2160}, {}};
  stream(JsonValue::parse(
      R"({"regions": 1, "viewport": {"w": 1200, "h": 800}, "view": {"x": 0.1, "y": 0.1,
          "w": 0.3, "h": 0.3, "pw": 1200, "ph": 800}})"));
  ASSERT_EQ(encoders.made.size(), 1u);
  ASSERT_TRUE(captureLog->starts.back().crop);
  capturer().deliver();
  run();
  encoders.emit(1000, true);
  advance(1.0);
  while (encoders.waiting()) encoders.emit();
  run();
  const int generation = pipeline->generation();
  const std::size_t keys = forcedKeys();

  // Panned to the other side at the same zoom: the same picture, a moved source.
  ViewRequest view;
  view.rect = {0.6, 0.6, 0.3, 0.3};
  view.pixelWidth = 1200;
  view.pixelHeight = 800;
  view.seq = 2;
  pipeline->updateView(view);
  run();
  EXPECT_EQ(encoders.made.size(), 1u);
  EXPECT_EQ(pipeline->generation(), generation);
  ASSERT_EQ(captureLog->moves.size(), 1u);
  EXPECT_FALSE(captureLog->moves[0].source == captureLog->starts.back().source);
  EXPECT_EQ(captureLog->starts.size(), 1u);
  EXPECT_EQ(displays->asked.size(), 1u);  // a pan does not wait for the displays
  EXPECT_EQ(forcedKeys(), keys);

  // A region client's frames carry the region tag of what was sent.
  capturer().deliver(1.0, true, captureLog->moves[0].source);
  run();
  encoders.emit();
  run();
  const Bytes tagged = frames().back();
  ByteReader frame(tagged);
  frame.u32();
  EXPECT_EQ(frame.u8(), 2);
  frame.uint(8);
  EXPECT_EQ(frame.u16(), 3840);
  EXPECT_EQ(frame.u16(), 2160);

  // A smaller screen changes the picture size: a new encoder, a new generation, a key frame.
  pipeline->updateViewport(Viewport{600, 400, 300});
  run();
  EXPECT_EQ(encoders.made.size(), 2u);
  EXPECT_GT(pipeline->generation(), generation);
  capturer().deliver();
  run();
  EXPECT_TRUE(encoders.last().submissions.at(0).forceKey);
}

TEST_F(PipelineTest, VideoOffStopsCaptureAndEncoderAndVideoOnRestartsWithAKeyFrame) {
  stream();
  sendFrame(1000, true);
  pipeline->updateSettings(JsonValue::parse(R"({"video": false})"));
  run();
  EXPECT_EQ(captureLog->calls.back(), "stop");
  EXPECT_TRUE(encoders.last().invalidated);
  EXPECT_FALSE(pipeline->hasEncoder());
  capturer().deliver(1.0, false, {}, 1920, 1080);
  run();
  EXPECT_EQ(encoders.waiting(), 0u);

  pipeline->updateSettings(JsonValue::parse(R"({"video": true})"));
  run();
  EXPECT_EQ(encoders.made.size(), 2u);
  EXPECT_EQ(captureLog->starts.size(), 2u);
  capturer().deliver();
  run();
  ASSERT_EQ(encoders.waiting(), 1u);
  EXPECT_TRUE(encoders.last().submissions[0].forceKey);
  // Frame ids go on across encoders.
  encoders.emit(100, true);
  run();
  EXPECT_EQ(lastFrameId(), 2u);
}

TEST_F(PipelineTest, HevcOnlyWhenThePeerDecodesItAndH264WhenHevcFails) {
  stream(JsonValue::parse(R"({"settings": {"codec": "hevc"}})"));
  EXPECT_EQ(encoders.last().request.codec, VideoCodec::h264);  // decoders lack "hevc"
  TearDown();
  encoders.made.clear();
  stream(JsonValue::parse(R"({"decoders": ["avc", "hevc"], "settings": {"codec": "hevc"}})"));
  EXPECT_EQ(encoders.last().request.codec, VideoCodec::hevc);
  EXPECT_EQ(encoders.last().request.bitrate, 10'000'000);
  TearDown();
  encoders.made.clear();
  // "auto" on a computer without hardware HEVC: the faster H.264.
  stream(JsonValue::parse(R"({"decoders": ["avc", "hevc"]})"));
  EXPECT_EQ(encoders.last().request.codec, VideoCodec::h264);
  TearDown();
  encoders.made.clear();
  encoders.refuse = {VideoCodec::hevc};
  const int requests = encoders.requests;
  stream(JsonValue::parse(R"({"decoders": ["avc", "hevc"], "settings": {"codec": "hevc"}})"));
  EXPECT_EQ(encoders.requests, requests + 2);
  ASSERT_EQ(encoders.made.size(), 1u);
  EXPECT_EQ(encoders.last().request.codec, VideoCodec::h264);
  EXPECT_EQ(captureLog->calls.back(), "start 7 1920x1080@60");
}

TEST_F(PipelineTest, NoEncoderRetriesEveryTwoSeconds) {
  encoders.refuseNext = 2;
  stream();
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"This computer's video encoder is busy. Retrying…"}));
  EXPECT_TRUE(captureLog->starts.empty());
  advance(1.9);
  EXPECT_EQ(encoders.requests, 1);
  advance(0.1);
  EXPECT_EQ(encoders.requests, 2);
  advance(2.0);
  EXPECT_EQ(encoders.made.size(), 1u);
  EXPECT_EQ(captureLog->starts.size(), 1u);
  EXPECT_EQ(messages().back(), "null");
}

// The capture gets its first picture ready while the encoder opens: asked before the encoder is
// made (also when none can be), and for what the start then asks.
TEST_F(PipelineTest, TheCaptureGetsReadyWhileTheEncoderOpens) {
  encoders.refuseNext = 1;
  stream();
  ASSERT_EQ(captureLog->prepares.size(), 1u);
  EXPECT_TRUE(captureLog->starts.empty());
  advance(2.0);
  ASSERT_EQ(captureLog->starts.size(), 1u);
  ASSERT_EQ(captureLog->prepares.size(), 2u);
  EXPECT_TRUE(captureLog->prepares.back() == captureLog->starts.back());
  EXPECT_EQ(messages().back(), "null");
}

TEST_F(PipelineTest, AFailedCaptureStartRetriesWithTheRightSentence) {
  for (bool allowed : {true, false}) {
    TearDown();
    statuses.clear();
    captureAllowed = allowed;
    make();
    capturer().startError = "display 7 not shareable";
    pipeline->configure(JsonValue::object());
    run();
    EXPECT_EQ(messages().back(), allowed ? "Can't capture the screen yet. Retrying…"
                                         : "Screen capture is not available on this system");
    const auto starts = captureLog->starts.size();
    capturer().startError.reset();
    advance(2.0);
    EXPECT_EQ(captureLog->starts.size(), starts + 1);
    EXPECT_EQ(messages().back(), "null");
  }
}

TEST_F(PipelineTest, AStartThatFinishesAfterStopIsStoppedAgainAndNothingRetries) {
  make();
  capturer().holdStarts = true;
  pipeline->configure(JsonValue::object());
  run();
  pipeline->stop();
  ASSERT_TRUE(capturer().finishStart());
  run();
  EXPECT_EQ(captureLog->calls, (std::vector<std::string>{"start 7 1920x1080@60", "stop", "stop"}));
  pipeline->updateSettings(JsonValue::parse(R"({"fps": 30})"));
  capturer().stoppedOnItsOwn();
  advance(10.0);
  EXPECT_EQ(captureLog->starts.size(), 1u);
  EXPECT_EQ(displays->asked.size(), 1u);
}

TEST_F(PipelineTest, ACaptureThatStopsOnItsOwnIsPlannedAgainHalfASecondLater) {
  stream();
  capturer().stop();
  capturer().stoppedOnItsOwn();
  advance(0.4);
  EXPECT_EQ(displays->asked.size(), 1u);
  advance(0.1);
  EXPECT_EQ(displays->asked.size(), 2u);
  EXPECT_EQ(captureLog->starts.size(), 2u);
}

TEST_F(PipelineTest, NoDisplayLeavesEncoderAndCaptureAsTheyWere) {
  stream();
  displays->current.reset();
  pipeline->displaysChanged();
  run();
  EXPECT_EQ(messages().back(), "No display available to stream");
  EXPECT_EQ(encoders.made.size(), 1u);
  EXPECT_FALSE(encoders.last().invalidated);
  EXPECT_EQ(captureLog->calls, (std::vector<std::string>{"start 7 1920x1080@60"}));
}

TEST_F(PipelineTest, DisplaysClientsHearOfTheDisplaysOnceUntilSomethingChanges) {
  StreamDisplay left{3, "AAAA", "Left", {0, 0, 1920, 1080}, 1920, 1080, false, false};
  StreamDisplay right{7, "BBBB", "Right", {1920, 0, 1920, 1080}, 1920, 1080, true, false};
  displays->listed = {right, left};
  stream(JsonValue::parse(R"({"displays": 1, "display": "BBBB"})"));
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0].count, 2);
  EXPECT_EQ(announcements[0].showing, 7u);
  EXPECT_EQ(announcements[0].preferred, "BBBB");
  const JsonValue body = jsonObject(announcements[0].payload);
  EXPECT_EQ(body["displays"][0]["id"], 3);
  EXPECT_EQ(body["selectable"], true);
  EXPECT_EQ(displays->asked[0].choice.uuid, "BBBB");

  pipeline->updateSettings(JsonValue::parse(R"({"fps": 30})"));
  run();
  EXPECT_EQ(announcements.size(), 1u);
  pipeline->displaysChanged();
  run();
  EXPECT_EQ(announcements.size(), 2u);

  // A choice answered by a new target tells the session it is a new one.
  displays->current = TargetDisplay{3, {1920, 1080}, {1920, 1080}, {}};
  pipeline->select(DisplayChoice("AAAA", std::nullopt));
  run();
  EXPECT_EQ(targets.back(), (std::pair<DisplayId, bool>{3, true}));
  EXPECT_EQ(announcements.size(), 3u);
  EXPECT_EQ(announcements.back().showing, 3u);
}

TEST_F(PipelineTest, FollowSwitchesOnlyWhenThePeerAllowsIt) {
  StreamDisplay left{3, "AAAA", "Left", {0, 0, 1920, 1080}, 1920, 1080, false, false};
  StreamDisplay right{7, "BBBB", "Right", {1920, 0, 1920, 1080}, 1920, 1080, true, false};
  displays->listed = {left, right};
  stream(JsonValue::parse(R"({"displays": 1})"));
  EXPECT_FALSE(pipeline->follow(3));  // follow is off
  pipeline->updateSettings(JsonValue::parse(R"({"follow": true})"));
  run();
  EXPECT_FALSE(pipeline->follow(7));  // already streamed
  EXPECT_FALSE(pipeline->follow(9));  // not pickable
  EXPECT_TRUE(pipeline->follow(3));
  displays->current = TargetDisplay{3, {1920, 1080}, {1920, 1080}, {}};
  run();
  EXPECT_EQ(displays->asked.back().choice, DisplayChoice("AAAA", 3));
  EXPECT_EQ(targets.back(), (std::pair<DisplayId, bool>{3, true}));
}

TEST_F(PipelineTest, TheTickReportsTheLastSecond) {
  stream();
  advance(1.0);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].fps, 0);
  EXPECT_EQ(stats[0].congestedAgo, -1);
  EXPECT_EQ(stats[0].codec, "H.264");
  EXPECT_EQ(stats[0].width, 1920);
  for (int i = 0; i < 10; ++i) {
    std::uint32_t id = sendFrame(125'000);
    pipeline->ack(id);
    run();
  }
  advance(1.0);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[1].fps, 10);
  EXPECT_DOUBLE_EQ(stats[1].mbps, 10.0);
  EXPECT_TRUE(stats[1].video);
  EXPECT_FALSE(stats[1].relay);
  pipeline->stop();
  advance(5.0);
  EXPECT_EQ(stats.size(), 2u);  // the tick ends with the stream
}

TEST_F(PipelineTest, TheInflightListSurvivesTheFrameIdWrap) {
  stream();
  pipeline->setNextFrameId(0xFFFF'FFFEu);
  EXPECT_EQ(sendFrame(), 0xFFFF'FFFEu);
  EXPECT_EQ(sendFrame(), 0xFFFF'FFFFu);
  EXPECT_EQ(sendFrame(), 0u);
  EXPECT_EQ(sendFrame(), 1u);
  pipeline->ack(0);
  run();
  EXPECT_EQ(pipeline->inflight(), 1u);  // 1 is newer than 0
  pipeline->ack(0xFFFF'FFFFu);          // already gone with 0
  run();
  EXPECT_EQ(pipeline->inflight(), 1u);
}

// A loud enough stereo buffer of four frames.
AudioBuffer tone(std::uint64_t ptsMicros = 12'500'000) {
  AudioBuffer buffer;
  buffer.samples = {0.5f, -0.5f, 0.25f, 0.75f, 0.5f, -0.5f, 0.25f, 0.75f};
  buffer.ptsMicros = ptsMicros;
  return buffer;
}

std::vector<MsgType> typesOf(const std::vector<std::pair<MsgType, Bytes>>& records,
                             std::initializer_list<MsgType> wanted) {
  std::vector<MsgType> result;
  for (const auto& [type, payload] : records) {
    if (std::find(wanted.begin(), wanted.end(), type) != wanted.end()) result.push_back(type);
  }
  return result;
}

TEST_F(PipelineTest, SoundFollowsTheSettingsAndIsAnnouncedAfterEachCaptureStart) {
  const auto sound = {MsgType::audioConfig, MsgType::audioData};
  stream(JsonValue::parse(R"({"settings": {"audio": true}})"));
  EXPECT_TRUE(captureLog->starts.back().audio);
  capturer().deliverAudio(tone());
  capturer().deliverAudio(tone());
  run();
  EXPECT_EQ(typesOf(sent, sound),
            (std::vector<MsgType>{MsgType::audioConfig, MsgType::audioData, MsgType::audioData}));
  ASSERT_EQ(frames(MsgType::audioConfig).size(), 1u);
  EXPECT_EQ(frames(MsgType::audioConfig)[0], (Bytes{0x00, 0x00, 0xBB, 0x80, 0x02}));
  const Bytes data = frames(MsgType::audioData)[0];
  ASSERT_EQ(data.size(), 8u + 16u);
  ByteReader stamp(data);
  EXPECT_EQ(stamp.u32(), 0u);
  EXPECT_EQ(stamp.u32(), 12'500'000u);

  // Sound off: the capture restarts without it, and buffers on their way are dropped.
  sent.clear();
  capturer().deliverAudio(tone());
  pipeline->updateSettings(JsonValue::parse(R"({"audio": false})"));
  run();
  EXPECT_FALSE(captureLog->starts.back().audio);
  capturer().deliverAudio(tone());
  run();
  EXPECT_TRUE(typesOf(sent, sound).empty());

  // Sound back on: a new capture start owes the configuration again.
  pipeline->updateSettings(JsonValue::parse(R"({"audio": true})"));
  run();
  EXPECT_TRUE(captureLog->starts.back().audio);
  capturer().deliverAudio(tone());
  run();
  EXPECT_EQ(typesOf(sent, sound), (std::vector<MsgType>{MsgType::audioConfig, MsgType::audioData}));

  // A backed-up link drops sound; the pipeline's stop ends it.
  sent.clear();
  pending = 2'000'000;
  capturer().deliverAudio(tone());
  run();
  pending = 0;
  pipeline->stop();
  capturer().deliverAudio(tone());
  run();
  EXPECT_TRUE(typesOf(sent, sound).empty());
}

TEST_F(PipelineTest, CursorPositionsAreMeasuredOnTheStreamedDisplayAndStopWithTheVideo) {
  displays->current = TargetDisplay{7, {1000, 500}, {1000, 500}, {1000, 0}};
  pointer = {1500, 250};
  stream();
  advance(0.45);
  EXPECT_TRUE(frames(MsgType::cursor).empty());  // the first check comes after half a second
  advance(0.1);
  ASSERT_EQ(frames(MsgType::cursor).size(), 1u);
  EXPECT_EQ(frames(MsgType::cursor)[0],
            (Bytes{0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x01}));
  advance(1.0);
  EXPECT_EQ(frames(MsgType::cursor).size(), 1u);  // at rest
  pointer = {500, 250};                           // onto the display to the left
  advance(0.1);
  ASSERT_EQ(frames(MsgType::cursor).size(), 2u);
  const Bytes moved = frames(MsgType::cursor)[1];
  ByteReader left(moved);
  EXPECT_FLOAT_EQ(left.f32(), -0.5f);
  EXPECT_FLOAT_EQ(left.f32(), 0.5f);
  EXPECT_EQ(left.u8(), 0);
  EXPECT_TRUE(frames(MsgType::cursorShape).empty());  // the picture shows the pointer

  pipeline->updateSettings(JsonValue::parse(R"({"video": false})"));
  run();
  pointer = {1200, 100};
  advance(1.0);
  EXPECT_EQ(frames(MsgType::cursor).size(), 2u);
  pipeline->updateSettings(JsonValue::parse(R"({"video": true})"));
  run();
  advance(0.1);
  EXPECT_EQ(frames(MsgType::cursor).size(), 3u);
  pipeline->stop();
  pointer = {1300, 100};
  advance(1.0);
  EXPECT_EQ(frames(MsgType::cursor).size(), 3u);
}

TEST_F(PipelineTest, PeersThatDrawThePointerGetItsShapeAgainAfterNewClientInformation) {
  pointer = {10, 10};
  stream(JsonValue::parse(R"({"localCursor": true})"));
  EXPECT_FALSE(captureLog->starts.back().showsCursor);
  advance(1.0);
  ASSERT_EQ(frames(MsgType::cursorShape).size(), 1u);
  EXPECT_EQ(frames(MsgType::cursorShape)[0],
            (Bytes{0x41, 0xC0, 0,    0,    0x41, 0xC0, 0,    0,   0x40, 0,
                   0,    0,    0x40, 0x40, 0,    0,    0x89, 'P', 'N',  'G'}));
  advance(1.0);
  EXPECT_EQ(frames(MsgType::cursorShape).size(), 1u);  // unchanged
  shapeKey = "ibeam";
  advance(0.2);
  EXPECT_EQ(frames(MsgType::cursorShape).size(), 2u);
  // The same client information again: the shape is sent again although unchanged.
  pipeline->configure(JsonValue::parse(R"({"localCursor": true})"));
  run();
  advance(0.2);
  EXPECT_EQ(frames(MsgType::cursorShape).size(), 3u);
  // A peer that no longer draws the pointer gets no more shapes.
  pipeline->configure(JsonValue::object());
  run();
  EXPECT_TRUE(captureLog->starts.back().showsCursor);
  shapeKey = "arrow";
  advance(1.0);
  EXPECT_EQ(frames(MsgType::cursorShape).size(), 3u);
}

}  // namespace
}  // namespace tessaranth
