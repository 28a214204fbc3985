#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "stream/stream_pipeline.h"
#include "support/fake_capture_source.h"
#include "support/fake_frame_encoder.h"
#include "support/fake_pipeline_displays.h"
#include "support/link_emulator.h"
#include "support/manual_queue.h"

namespace tessaranth {
namespace {

// A pipeline streaming a screen that changes 60 times a second through an emulated link to a
// peer that acknowledges every frame; the fake encoder makes frames as large as the rate asks.
// Everything runs in virtual time on one manual queue.
class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    captureTimer.cancel();
    if (pipeline) pipeline->stop();
    pipeline.reset();
    q->runUntilIdle();
  }

  void start(test::LinkEmulator::Config linkConfig, TargetDisplay display) {
    displays->current = display;
    encoders.autoBytes = 200;
    link = test::LinkEmulator::make(q, linkConfig);
    StreamPipelineWiring wiring;
    wiring.queue = q;
    wiring.pendingBytes = [this] { return link->pendingBytes(); };
    wiring.send = [this](MsgType type, Bytes payload) { link->send(type, std::move(payload)); };
    wiring.onStats = [this](const StreamStats& s) { stats.push_back(s); };
    StreamPipeline::Parts parts;
    parts.displays = displays;
    parts.capturer = test::FakeCaptureSource::factory(captureLog, capture)();
    parts.encoders = encoders.factory();
    parts.encoderQueue = q;
    pipeline = StreamPipeline::make(std::move(wiring), std::move(parts));
    std::weak_ptr<StreamPipeline> weak = pipeline;
    link->onAck = [weak](std::uint32_t id) {
      if (auto p = weak.lock()) p->ack(id);
    };
    captureTimer = q->every(seconds(1.0 / 60), [this] { deliver(); });
    pipeline->configure(JsonValue::object());
    q->runUntilIdle();
  }

  // One changed picture of the capture's current size; buffers are reused per size.
  void deliver() {
    auto config = (*capture)->config();
    if (!config) return;
    auto& buffer = buffers[{config->width, config->height}];
    if (!buffer) {
      buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, config->width, config->height);
    }
    CaptureSource::Frame frame;
    frame.pixelBuffer = buffer;
    frame.changed = 0.5;
    (*capture)->deliver(frame);
  }

  // Mean of the target rate over the last `n` ticks, in Mbit/s.
  double meanTarget(std::size_t n) const {
    double sum = 0;
    for (std::size_t i = stats.size() - n; i < stats.size(); ++i) sum += stats[i].targetMbps;
    return sum / double(n);
  }
  double meanSent(std::size_t n) const {
    double sum = 0;
    for (std::size_t i = stats.size() - n; i < stats.size(); ++i) sum += stats[i].mbps;
    return sum / double(n);
  }

  std::shared_ptr<test::ManualQueue> q = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::FakePipelineDisplays> displays =
      std::make_shared<test::FakePipelineDisplays>(q);
  std::shared_ptr<test::FakeCaptureSource::Log> captureLog =
      std::make_shared<test::FakeCaptureSource::Log>();
  std::shared_ptr<test::FakeCaptureSource*> capture =
      std::make_shared<test::FakeCaptureSource*>(nullptr);
  test::FakeEncoders encoders;
  std::shared_ptr<test::LinkEmulator> link;
  std::map<std::pair<int, int>, std::shared_ptr<PixelBuffer>> buffers;
  std::vector<StreamStats> stats;
  TimerHandle captureTimer;
  std::shared_ptr<StreamPipeline> pipeline;
};

TEST_F(LinkTest, TheRateSettlesOnANarrowLink) {
  start({.bitsPerSecond = 4'000'000, .delay = 0.02, .queueBytes = 32 * 1024},
        TargetDisplay{7, {1280, 720}, {1280, 720}, {}});
  q->advance(seconds(60));
  ASSERT_GE(stats.size(), 60u);
  const double target = meanTarget(30);
  const double carried = meanSent(30);
  // The rate came down from 10 Mbit/s to about what the link carries, and the link is used.
  EXPECT_LT(target, 4.0 * 1.3) << "sent " << carried;
  EXPECT_GT(target, 4.0 * 0.7) << "sent " << carried;
  EXPECT_GT(carried, 4.0 * 0.75);
  EXPECT_LE(carried, 4.0);
  // Round trips stay short: the queue does not grow without bound.
  EXPECT_LT(stats.back().rttMs, 400);
  EXPECT_GE(stats.back().congestedAgo, 0);
}

TEST_F(LinkTest, TheRateClimbsToItsCeilingOnAWideLink) {
  start({.bitsPerSecond = 100'000'000, .delay = 0.01, .queueBytes = 256 * 1024},
        TargetDisplay{7, {1280, 720}, {1280, 720}, {}});
  q->advance(seconds(20));
  EXPECT_EQ(pipeline->bitrate(), pipeline->maxBitrate());
  EXPECT_EQ(stats.back().congestedAgo, -1);
  EXPECT_EQ(stats.back().fps, 60);
}

TEST_F(LinkTest, AStarvedLinkStepsThePictureDown) {
  // 2560 x 1440 at 60 fps has a ceiling of 19.9 Mbit/s; a link of 1.5 Mbit/s starves it.
  start({.bitsPerSecond = 1'500'000, .delay = 0.02, .queueBytes = 32 * 1024},
        TargetDisplay{7, {2560, 1440}, {2560, 1440}, {}});
  ASSERT_EQ(encoders.last().request.width, 2560);
  q->advance(seconds(40));
  EXPECT_LT(pipeline->adaptiveScale(), 1.0);
  EXPECT_GT(encoders.made.size(), 1u);
  EXPECT_LT(encoders.last().request.width, 2560);
  EXPECT_EQ(captureLog->starts.back().width, encoders.last().request.width);
}

}  // namespace
}  // namespace tessaranth
