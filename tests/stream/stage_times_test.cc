/*
 * Checks how stage timings are collected and reduced to a summary, and how one set of stream
 * figures becomes the perf log line. Samples enter a series through record, which filters them,
 * and summary then reads the series together. The remaining tests pin the exact text of perfLine
 * and the values of a default StreamStats.
 */
#include "stream/stage_times.h"

#include <gtest/gtest.h>

#include "stream/stream_stats.h"

namespace tessaranth {
namespace {

TEST(StageTimesTest, P95TakesTheSampleAtTheIntegerIndex) {
  struct Case {
    int count;
    double expected;  // samples are count ... 1
  };
  // The index is the count times 0.95, cut to an integer, into the ascending samples: 40 gives 38,
  // which holds 39, and 100 gives 95, which holds 96. No samples give 0.
  const Case cases[] = {{0, 0}, {1, 1}, {10, 10}, {20, 20}, {100, 96}, {40, 39}};
  for (const auto& c : cases) {
    StageTimes::Series series;
    for (int i = c.count; i >= 1; --i) series.samples.push_back(i);
    EXPECT_EQ(series.p95(), c.expected) << c.count;
  }
}

TEST(StageTimesTest, SamplesOutsideZeroToFiveSecondsAndBeyond4000AreDropped) {
  StageTimes::Series series;
  for (double v : {4.9, 5.0, -0.001, 0.0, 7.0}) series.record(v);
  EXPECT_EQ(series.samples, (std::vector<double>{4.9, 0.0}));
  // The two samples already held count towards the cap, so only 3998 of these are kept.
  for (int i = 0; i < 5000; ++i) series.record(0.01);
  EXPECT_EQ(series.samples.size(), 4000u);
}

TEST(StageTimesTest, TheSummaryNeedsEncodeSamples) {
  StageTimes stages;
  stages.capture.record(0.004);
  EXPECT_EQ(stages.summary(), std::nullopt);
  stages.encode.record(0.010);
  stages.encode.record(0.020);
  stages.wait.record(0.002);
  auto summary = stages.summary();
  ASSERT_TRUE(summary);
  // The stage with no samples reads 0, while encode gives its mean, 0.015, then its p95, 0.020,
  // and its count.
  EXPECT_EQ(*summary, (StageTimes::Summary{0.004, 0, 0.002, 0.015, 0.020, 2}));
  stages.clear();
  EXPECT_EQ(stages.summary(), std::nullopt);
  EXPECT_TRUE(stages.capture.samples.empty());
}

TEST(PerfLineTest, TheExactLine) {
  PerfFigures figures;
  figures.width = 2560;
  figures.height = 1600;
  figures.codec = VideoCodec::hevc;
  figures.frames = 60;
  figures.sentMbps = 12.34;
  figures.bitrate = 20'000'000;
  figures.srtt = 0.012;
  figures.inflight = 2;
  figures.maxInflight = 4;
  figures.plan = CapturePlan{Rect::unit(), 2560, 1600};
  figures.nativeWidth = 2560;
  EXPECT_EQ(perfLine(figures),
            "perf: 2560x1600 HEVC sent 60 fps 12.3 Mbps of 20 target, srtt 12 ms, in flight 2/4, "
            "scale 100%, zoom 1, local cursor false");

  figures.codec = VideoCodec::h264;
  figures.width = 1512;
  figures.height = 982;
  figures.adaptiveScale = 0.5625;
  figures.zoom = 2;
  figures.localCursor = true;
  // Detail compares sent with native pixels across the region: 1512 / (0.58 * 3024) is about 0.86.
  // The unit rectangle above adds no region text.
  figures.plan = CapturePlan{{0.21, 0.21, 0.58, 0.58}, 1512, 982};
  figures.nativeWidth = 3024;
  EXPECT_EQ(perfLine(figures),
            "perf: 1512x982 H.264 sent 60 fps 12.3 Mbps of 20 target, srtt 12 ms, in flight 2/4, "
            "scale 56%, zoom 2, local cursor true, region 58%×58% at 86% detail");
}

TEST(StreamStatsTest, TheDefaultStandsForNoStream) {
  StreamStats none;
  EXPECT_EQ(none.congestedAgo, -1.0);
  EXPECT_EQ(none.scale, 1.0);
  EXPECT_TRUE(none.codec.empty());
}

}  // namespace
}  // namespace tessaranth
