#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "support/pipeline_on_link.h"

namespace tessaranth {
namespace {

// The pipeline on an emulated link (test::PipelineOnLink), in virtual time.
class LinkTest : public ::testing::Test {
 protected:
  void start(test::LinkEmulator::Config linkConfig, TargetDisplay display) {
    rig = std::make_unique<test::PipelineOnLink>(linkConfig, display);
  }

  // Mean of the target rate over the last `n` ticks, in Mbit/s.
  double meanTarget(std::size_t n) const {
    double sum = 0;
    for (std::size_t i = rig->stats.size() - n; i < rig->stats.size(); ++i) {
      sum += rig->stats[i].targetMbps;
    }
    return sum / double(n);
  }
  double meanSent(std::size_t n) const {
    double sum = 0;
    for (std::size_t i = rig->stats.size() - n; i < rig->stats.size(); ++i) {
      sum += rig->stats[i].mbps;
    }
    return sum / double(n);
  }

  std::unique_ptr<test::PipelineOnLink> rig;
};

TEST_F(LinkTest, TheRateSettlesOnANarrowLink) {
  start({.bitsPerSecond = 4'000'000, .delay = 0.02, .queueBytes = 32 * 1024},
        TargetDisplay{7, {1280, 720}, {1280, 720}, {}});
  rig->q->advance(seconds(60));
  ASSERT_GE(rig->stats.size(), 60u);
  const double target = meanTarget(30);
  const double carried = meanSent(30);
  // The rate came down from 10 Mbit/s to about what the link carries, and the link is used.
  EXPECT_LT(target, 4.0 * 1.3) << "sent " << carried;
  EXPECT_GT(target, 4.0 * 0.7) << "sent " << carried;
  EXPECT_GT(carried, 4.0 * 0.75);
  EXPECT_LE(carried, 4.0);
  // Round trips stay short: the queue does not grow without bound.
  EXPECT_LT(rig->stats.back().rttMs, 400);
  EXPECT_GE(rig->stats.back().congestedAgo, 0);
}

TEST_F(LinkTest, TheRateClimbsToItsCeilingOnAWideLink) {
  start({.bitsPerSecond = 100'000'000, .delay = 0.01, .queueBytes = 256 * 1024},
        TargetDisplay{7, {1280, 720}, {1280, 720}, {}});
  rig->q->advance(seconds(20));
  EXPECT_EQ(rig->pipeline->bitrate(), rig->pipeline->maxBitrate());
  EXPECT_EQ(rig->stats.back().congestedAgo, -1);
  EXPECT_EQ(rig->stats.back().fps, 60);
}

TEST_F(LinkTest, AStarvedLinkStepsThePictureDown) {
  // 2560 x 1440 at 60 fps has a ceiling of 19.9 Mbit/s; a link of 1.5 Mbit/s starves it.
  start({.bitsPerSecond = 1'500'000, .delay = 0.02, .queueBytes = 32 * 1024},
        TargetDisplay{7, {2560, 1440}, {2560, 1440}, {}});
  ASSERT_EQ(rig->encoders.last().request.width, 2560);
  rig->q->advance(seconds(40));
  EXPECT_LT(rig->pipeline->adaptiveScale(), 1.0);
  EXPECT_GT(rig->encoders.made.size(), 1u);
  EXPECT_LT(rig->encoders.last().request.width, 2560);
  EXPECT_EQ(rig->captureLog->starts.back().width, rig->encoders.last().request.width);
}

// Virtual time is the only time the pacing sees: the same run, twice, carries the same frames at
// the same moments, which is what lets the pacing benchmark compare its figures between trees.
TEST(PipelineOnLinkTest, TheSameRunCarriesTheSameFramesAtTheSameMoments) {
  struct Carried {
    std::vector<std::pair<MsgType, std::size_t>> records;
    std::vector<double> at;
    std::int64_t bitrate = 0;
  };
  auto run = [] {
    test::PipelineOnLink rig({.bitsPerSecond = 20'000'000, .delay = 0.04, .queueBytes = 64 * 1024},
                             TargetDisplay{7, {3840, 2160}, {3840, 2160}, {}});
    rig.q->advance(seconds(5));
    rig.stop();
    Carried carried;
    for (const auto& arrival : rig.link->arrivals()) {
      carried.records.emplace_back(arrival.type, arrival.payload.size());
      carried.at.push_back(arrival.at);
    }
    carried.bitrate = rig.pipeline->bitrate();
    return carried;
  };
  const Carried first = run();
  const Carried second = run();
  ASSERT_GT(std::count_if(first.records.begin(), first.records.end(),
                          [](const auto& r) { return r.first == MsgType::videoFrame; }),
            100);
  EXPECT_EQ(first.records, second.records);
  EXPECT_EQ(first.at, second.at);
  EXPECT_EQ(first.bitrate, second.bitrate);
}

}  // namespace
}  // namespace tessaranth
