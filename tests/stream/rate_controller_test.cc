#include "stream/rate_controller.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using Change = RateController::Change;

TEST(RateControllerTest, TheCeilingFollowsPictureRateAndCodec) {
  struct Case {
    VideoCodec codec;
    int width, height, fps;
    bool relayed;
    std::int64_t ceiling;
  };
  const Case cases[] = {
      {VideoCodec::h264, 1920, 1080, 60, false, 11'197'440},
      {VideoCodec::hevc, 1920, 1080, 60, false, 10'000'000},
      {VideoCodec::hevc, 3840, 2160, 120, false, 41'803'776},
      {VideoCodec::hevc, 3840, 2160, 120, true, 20'000'000},
      {VideoCodec::h264, 2730, 1772, 60, false, 26'122'824},
      {VideoCodec::h264, 2730, 1772, 60, true, 20'000'000},
      {VideoCodec::h264, 2730, 1772, 120, false, 36'571'953},
      {VideoCodec::h264, 7680, 4320, 120, false, 80'000'000},
  };
  for (const auto& c : cases) {
    RateController rate;
    rate.ceiling(c.codec, c.width, c.height, c.fps, c.relayed);
    EXPECT_EQ(rate.maxBitrate(), c.ceiling) << c.width << "x" << c.height << "@" << c.fps;
    EXPECT_EQ(rate.bitrate(), std::min<std::int64_t>(18'000'000, c.ceiling));
  }
  RateController relayed;
  relayed.startRelayed();
  EXPECT_EQ(relayed.bitrate(), 8'000'000);
}

TEST(RateControllerTest, CongestionCutsAtMostOnceIn400Milliseconds) {
  RateController rate;
  EXPECT_EQ(rate.congestion(10.0), (Change{true, false}));
  EXPECT_EQ(rate.bitrate(), 15'300'000);
  rate.congestion(10.5);
  EXPECT_EQ(rate.bitrate(), 13'005'000);
  rate.congestion(11.0);
  EXPECT_EQ(rate.bitrate(), 11'054'250);

  // t, t + 0.3 and t + 0.5: cuts at t and t + 0.5 only; the middle one only moves the clock.
  RateController spaced;
  spaced.congestion(5.0);
  spaced.queuingStrikes() = 3;
  EXPECT_EQ(spaced.congestion(5.3), Change{});
  EXPECT_EQ(spaced.bitrate(), 15'300'000);
  EXPECT_EQ(spaced.lastCongestion(), 5.3);
  EXPECT_EQ(spaced.queuingStrikes(), 3);
  spaced.congestion(5.5);
  EXPECT_EQ(spaced.bitrate(), 13'005'000);
  EXPECT_EQ(spaced.queuingStrikes(), 0);

  RateController low;
  low.startRelayed();
  for (double t = 1; t < 30; t += 1) low.congestion(t);
  EXPECT_EQ(low.bitrate(), RateController::kFloor);
}

TEST(RateControllerTest, RaisesSlowlyAndNeverAboveTheCeiling) {
  RateController rate;
  rate.congestion(1.0);                      // 15,300,000
  EXPECT_EQ(rate.adaptRate(2.0), Change{});  // within 1.5 s of congestion
  EXPECT_EQ(rate.adaptRate(3.0), (Change{true, false}));
  EXPECT_EQ(rate.bitrate(), 17'595'000);
  EXPECT_EQ(rate.adaptRate(3.4), Change{});  // within 0.5 s of the last raise
  rate.adaptRate(4.0);
  EXPECT_EQ(rate.bitrate(), 20'234'250);
  rate.ceiling(VideoCodec::h264, 1920, 1080, 60, false);
  EXPECT_EQ(rate.bitrate(), 11'197'440);
  EXPECT_EQ(rate.adaptRate(5.0), Change{});
}

TEST(RateControllerTest, AStarvedLinkStepsTheScaleDownAndAHealthyOneBackUp) {
  RateController rate;
  rate.ceiling(VideoCodec::h264, 3840, 2160, 60, false);  // 44,789,760: starved at 7,464,960
  double t = 100;
  // Cut to below a sixth of the ceiling, with congestion every second.
  while (rate.bitrate() > rate.maxBitrate() / 6) rate.congestion(t += 0.5);
  int steps = 0;
  for (int second = 1; second <= 4; ++second) {
    rate.congestion(t += 1);
    auto change = rate.adaptResolution(t, true, true);
    steps += change.replan;
    EXPECT_EQ(change.replan, second == 4) << second;
  }
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(rate.adaptiveScale(), 0.75);

  // Without an encoder or with video off nothing counts.
  EXPECT_EQ(rate.adaptResolution(t, false, true), Change{});
  EXPECT_EQ(rate.adaptResolution(t, true, false), Change{});

  // Healthy: more than 5 s quiet and at least 80 % of the ceiling, twelve seconds in a row.
  RateController healthy;
  healthy.ceiling(VideoCodec::h264, 1920, 1080, 60, false);
  healthy.encoderFailure();  // at the ceiling: no step
  EXPECT_EQ(healthy.adaptiveScale(), 1.0);
  // Starve it once first, then let it recover.
  for (double s = 1; s < 40; s += 0.5) healthy.congestion(s);
  healthy.encoderFailure();  // below half the ceiling: steps down
  EXPECT_EQ(healthy.adaptiveScale(), 0.75);
  double now = 40;
  for (int i = 0; i < 30 && healthy.bitrate() < healthy.maxBitrate(); ++i)
    healthy.adaptRate(now += 1);
  int replans = 0;
  for (int second = 1; second <= 12; ++second) {
    replans += healthy.adaptResolution(now += 1, true, true).replan;
  }
  EXPECT_EQ(replans, 1);
  EXPECT_EQ(healthy.adaptiveScale(), 1.0);
}

TEST(RateControllerTest, RaisingWaitsMoreThanOneAndAHalfSecondsAfterCongestion) {
  RateController rate;
  rate.congestion(1.0);
  EXPECT_EQ(rate.adaptRate(2.5), Change{});  // exactly 1.5 s
  EXPECT_EQ(rate.adaptRate(2.51), (Change{true, false}));
}

TEST(RateControllerTest, StarvedSecondsCountOnlyWithinTwoSecondsOfCongestion) {
  // Four starved ticks step the scale; a tick 2.0 s or more after the last congestion is not
  // starved and starts the count again.
  struct Case {
    double gap;
    double scale;
  };
  for (const auto& c : {Case{1.9, 0.75}, Case{2.0, 1.0}}) {
    RateController rate;
    rate.ceiling(VideoCodec::h264, 3840, 2160, 60, false);
    double t = 0;
    for (int cut = 0; cut < 20; ++cut) rate.congestion(t += 1);  // at the floor
    for (int second = 0; second < 4; ++second) {
      rate.congestion(t += 1);
      rate.adaptResolution(t + c.gap, true, true);
      t += c.gap;
    }
    EXPECT_EQ(rate.adaptiveScale(), c.scale) << c.gap;
  }
}

TEST(RateControllerTest, AnEncoderFailureStepsOnlyBelowHalfTheCeiling) {
  // 1920x1080 at 60: ceiling 11,197,440, half 5,598,720.
  struct Case {
    int cuts;
    std::int64_t bitrate;
    double scale;
  };
  const Case cases[] = {{4, 5'845'132, 1.0}, {5, 4'968'362, 0.75}};
  for (const auto& c : cases) {
    RateController rate;
    rate.ceiling(VideoCodec::h264, 1920, 1080, 60, false);
    for (int cut = 1; cut <= c.cuts; ++cut) rate.congestion(cut);
    ASSERT_EQ(rate.bitrate(), c.bitrate);
    rate.encoderFailure();
    EXPECT_EQ(rate.adaptiveScale(), c.scale) << c.bitrate;
  }
}

TEST(RateControllerTest, StepsBackUpAfterTwelveHealthySecondsEachMoreThanFiveAfterCongestion) {
  RateController rate;
  rate.ceiling(VideoCodec::h264, 1920, 1080, 60, false);
  for (int cut = 1; cut <= 5; ++cut) rate.congestion(cut);
  rate.encoderFailure();
  ASSERT_EQ(rate.adaptiveScale(), 0.75);
  double now = 10;
  while (rate.bitrate() < rate.maxBitrate()) rate.adaptRate(now += 1);
  const double quietFrom = now += 1;
  rate.congestion(quietFrom);  // 85 % of the ceiling: still healthy once the link is quiet
  // At exactly 5 s the link is not quiet yet; then eleven healthy seconds are not enough.
  for (int second = 5; second <= 16; ++second) {
    EXPECT_FALSE(rate.adaptResolution(quietFrom + second, true, true).replan) << second;
  }
  EXPECT_TRUE(rate.adaptResolution(quietFrom + 17, true, true).replan);
  EXPECT_EQ(rate.adaptiveScale(), 1.0);
}

TEST(RateControllerTest, TheScaleStopsAtItsFourthStep) {
  RateController rate;
  rate.ceiling(VideoCodec::h264, 3840, 2160, 60, false);
  double t = 0;
  for (int cut = 0; cut < 20; ++cut) rate.congestion(t += 1);  // down to the floor first
  const double expected[] = {0.75, 0.5625, 0.421875, 0.31640625, 0.31640625};
  for (double scale : expected) {
    for (int second = 0; second < 4; ++second) {
      rate.congestion(t += 1);
      rate.adaptResolution(t, true, true);
    }
    EXPECT_EQ(rate.adaptiveScale(), scale);
  }
  rate.encoderFailure();
  EXPECT_EQ(rate.adaptiveScale(), 0.31640625);
}

TEST(RateControllerTest, ALowCeilingNeverStarves) {
  RateController rate;
  rate.ceiling(VideoCodec::h264, 1920, 1080, 60, false);  // 11,197,440 / 6 < 2,000,000
  double t = 0;
  for (int second = 0; second < 20; ++second) {
    rate.congestion(t += 1);
    EXPECT_FALSE(rate.adaptResolution(t, true, true).replan);
  }
  EXPECT_EQ(rate.adaptiveScale(), 1.0);
}

}  // namespace
}  // namespace tessaranth
