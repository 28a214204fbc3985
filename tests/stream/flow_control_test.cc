#include "stream/flow_control.h"

#include <gtest/gtest.h>

#include <limits>

#include "stream/frame_handoff.h"

namespace tessaranth {
namespace {

// A flow control whose window minimum is `minRtt` (one acknowledged frame of that round trip).
FlowControl withRtt(double minRtt) {
  FlowControl flow(0.0);
  flow.sent(1, 0.0, 10);
  flow.ack(1, minRtt);
  return flow;
}

TEST(FlowControlTest, LimitsFollowTheRoundTrip) {
  struct Case {
    double rtt;  // 0: no acknowledgement yet
    int fps;
    int maxInflight;
    std::int64_t bitrate;
    std::int64_t budget;
  };
  const Case cases[] = {
      {0, 60, 5, 18'000'000, 300'000},        // 0.03 s assumed; the 300 kB floor
      {0.2, 120, 38, 18'000'000, 900'000},    // ceil(36) + 2; 18 Mbit/s over 0.4 s
      {0.3, 120, 40, 18'000'000, 1'350'000},  // capped at 40
      {0.01, 60, 4, 80'000'000, 1'000'000},   // at least 4; window at least 0.1 s
  };
  for (const auto& c : cases) {
    FlowControl flow = c.rtt > 0 ? withRtt(c.rtt) : FlowControl(100.0);
    EXPECT_EQ(flow.maxInflight(c.fps), c.maxInflight) << c.rtt << " s at " << c.fps;
    EXPECT_EQ(flow.byteBudget(c.bitrate), c.budget) << c.rtt << " s at " << c.bitrate;
  }
  FlowControl fresh(100.0);
  EXPECT_EQ(fresh.minRtt(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(fresh.srtt(), 0);
}

TEST(FlowControlTest, AdmissionTakesTheEncoderTheCountAndTheBytes) {
  FlowControl flow(100.0);
  // Nothing in flight: a first frame goes whatever the transport holds.
  EXPECT_TRUE(flow.canSend(0, 5'000'000, 60, 18'000'000));
  // One picture inside the encoder at a time.
  EXPECT_FALSE(flow.canSend(1, 0, 60, 18'000'000));
  flow.sent(1, 100.0, 200'000);
  EXPECT_TRUE(flow.canSend(0, 99'999, 60, 18'000'000));
  EXPECT_FALSE(flow.canSend(0, 100'000, 60, 18'000'000));  // 300 kB reached
  for (std::uint32_t id = 2; id <= 4; ++id) flow.sent(id, 100.0, 10);
  EXPECT_TRUE(flow.canSend(0, 0, 60, 18'000'000));
  flow.sent(5, 100.0, 10);
  EXPECT_FALSE(flow.canSend(0, 0, 60, 18'000'000));  // five in flight at 60 fps
}

TEST(FlowControlTest, AnAckTakesOlderFramesWithItAndMeasuresTheRoundTrip) {
  FlowControl flow(100.0);
  for (std::uint32_t id = 5; id <= 8; ++id) flow.sent(id, 100.0, 100);
  auto ack = flow.ack(7, 100.2);
  ASSERT_TRUE(ack);
  EXPECT_NEAR(ack->sample, 0.2, 1e-9);
  EXPECT_EQ(ack->bytes, 100);
  EXPECT_EQ(flow.count(), 1u);  // only 8 is left
  EXPECT_EQ(flow.bytes(), 100);
  EXPECT_FALSE(flow.ack(6, 100.3));  // went with 7: changes nothing
  EXPECT_NEAR(flow.srtt(), 0.2, 1e-9);

  flow.sent(9, 100.3, 1);
  flow.ack(8, 100.3);  // a sample of 0.3 s
  EXPECT_NEAR(flow.minRtt(), 0.2, 1e-9);
  EXPECT_NEAR(flow.srtt(), 0.85 * 0.2 + 0.15 * 0.3, 1e-9);
}

TEST(FlowControlTest, TheSmoothedRoundTripFollowsTheSamples) {
  FlowControl flow(100.0);
  const double samples[] = {0.2, 0.1, 0.1};
  const double smoothed[] = {0.2, 0.185, 0.17225};
  double t = 100.0;
  for (int i = 0; i < 3; ++i) {
    flow.sent(std::uint32_t(i + 1), t, 1);
    t += samples[i];
    flow.ack(std::uint32_t(i + 1), t);
    EXPECT_NEAR(flow.srtt(), smoothed[i], 1e-12);
  }
  EXPECT_NEAR(flow.minRtt(), 0.1, 1e-9);
}

TEST(FlowControlTest, TheMinimumStartsAFreshWindowAfterTenSeconds) {
  FlowControl flow(100.0);
  flow.sent(1, 100.0, 1);
  flow.ack(1, 100.05);
  EXPECT_NEAR(flow.minRtt(), 0.05, 1e-9);
  flow.sent(2, 109.0, 1);
  flow.ack(2, 109.5);
  EXPECT_NEAR(flow.minRtt(), 0.05, 1e-9);  // same window
  flow.sent(3, 110.1, 1);
  flow.ack(3, 110.4);
  EXPECT_NEAR(flow.minRtt(), 0.3, 1e-9);  // a new window begins with its sample
}

TEST(FlowControlTest, FrameIdsCompareAcrossTheWrap) {
  EXPECT_TRUE(serialBefore(0xFFFF'FFFEu, 0xFFFF'FFFFu));
  EXPECT_TRUE(serialBefore(0xFFFF'FFFFu, 0u));
  EXPECT_TRUE(serialBefore(0xFFFF'FFF0u, 5u));
  EXPECT_FALSE(serialBefore(5u, 0xFFFF'FFF0u));
  EXPECT_FALSE(serialBefore(7u, 7u));
  EXPECT_TRUE(serialBefore(1u, 2u));

  FlowControl flow(100.0);
  for (std::uint32_t id : {0xFFFF'FFFEu, 0xFFFF'FFFFu, 0u, 1u}) flow.sent(id, 100.0, 10);
  ASSERT_TRUE(flow.ack(0, 100.1));
  EXPECT_EQ(flow.count(), 1u);  // 1 is newer than 0 after the wrap; the others went with it
  EXPECT_FALSE(flow.ack(0xFFFF'FFFFu, 100.2));
  ASSERT_TRUE(flow.ack(1, 100.2));
  EXPECT_EQ(flow.count(), 0u);
}

TEST(FrameHandoffTest, TheNewestPictureWinsAndInheritsTheChange) {
  FrameHandoff handoff;
  FrameHandoff::Frame first;
  first.changed = 0.7;
  first.moved = true;
  FrameHandoff::Frame second;
  second.changed = 0.6;
  second.extent = {0.5, 0.5, 0.5, 0.5};
  EXPECT_TRUE(handoff.put(first));    // schedule a take
  EXPECT_FALSE(handoff.put(second));  // one hop already scheduled
  auto taken = handoff.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->changed, 1.0);
  EXPECT_TRUE(taken->moved);
  EXPECT_EQ(taken->extent, (Rect{0.5, 0.5, 0.5, 0.5}));
  EXPECT_FALSE(handoff.take());
  EXPECT_TRUE(handoff.put(second));
}

}  // namespace
}  // namespace tessaranth
