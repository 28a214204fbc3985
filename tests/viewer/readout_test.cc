/*
 * Drives a ViewerSession through ViewerSessionRig and checks the readout it publishes, the
 * telemetry it sends and the lines it logs. Decoder statistics enter through videoStats() and
 * round-trip time and receive rate through the link's setLiveness(); both end up in the one
 * readout. Tests move time with rig.advance() and empty the link's sent records before the step
 * they measure, so the order of these calls matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/viewer_session_rig.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {
namespace {

// Runs during static initialisation, so the variable is set before main() starts the tests. The
// last argument of setenv replaces an inherited value.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

RemoteVideo::Stats statsOf(int fps, int latency, int p95, std::string decoder = "FFmpeg") {
  RemoteVideo::Stats stats;
  stats.fps = fps;
  stats.latencyMs = latency;
  stats.p95Ms = p95;
  // Exactly halfway between 2.2 and 2.3 and exact in binary, so one-decimal formatting rounds to
  // the even digit: the log test expects "2.2".
  stats.decodeMs = 2.25;
  stats.width = 1920;
  stats.height = 1080;
  stats.codec = "H.264";
  stats.decoder = std::move(decoder);
  return stats;
}

// GoogleTest builds a new fixture for each test, so the tick count starts over with each rig.
class ReadoutTest : public ::testing::Test {
 protected:
  void SetUp() override { rig.session->start(); }
  // Online with a picture, the clock just past a whole second.
  void streaming(bool relayed = false) {
    rig.online(relayed);
    rig.picture();
  }
  // The telemetry records sent so far, and forgets them.
  std::vector<JsonValue> telemetry() {
    std::vector<JsonValue> out;
    // take() empties the link, so records of other types are thrown away here as well.
    for (const auto& record : rig.link->take()) {
      if (record.type == byteOf(MsgType::telemetry)) out.push_back(jsonObject(record.payload));
    }
    return out;
  }

  ViewerSessionRig rig;
};

TEST_F(ReadoutTest, TelemetryGoesOutOnEveryFifthTickWhileOnlineWithAPicture) {
  streaming();
  std::vector<int> ticksWithTelemetry;
  for (int tick = 1; tick <= 12; ++tick) {
    // One second is one tick, and telemetry() drains the link each time, so a tick is listed only
    // if its own second sent a record.
    rig.advance(1s);
    if (!telemetry().empty()) ticksWithTelemetry.push_back(tick);
  }
  EXPECT_THAT(ticksWithTelemetry, ElementsAre(5, 10));
}

TEST_F(ReadoutTest, NoTelemetryWithoutAPictureOrOffline) {
  rig.online();
  // Ten seconds cover two sending ticks, so silence here is due to the missing picture and not to
  // the rhythm.
  rig.advance(10s);
  EXPECT_THAT(telemetry(), IsEmpty());
  rig.picture();
  rig.offline();
  rig.advance(10s);
  EXPECT_THAT(telemetry(), IsEmpty());
  // The rhythm counts from the session's creation, not from the link's return.
  rig.online();
  // Twenty ticks have passed, so these four end at 24 and the next is the 25th, a multiple of
  // five. The picture from before the break still counts, as no new one is given.
  rig.advance(4s);
  EXPECT_THAT(telemetry(), IsEmpty());
  rig.advance(1s);
  EXPECT_EQ(telemetry().size(), 1u);
}

// Telemetry rounds the round trip to whole milliseconds (17.5 to 18, 2.4 to 2), while the log
// keeps one decimal. Rates are bytes per second: 1'543'625 times 8 is 12.349 million bits, shown
// as 12.3, and 6'250 gives 0.05, shown as 0.1.
TEST_F(ReadoutTest, TheTelemetryAndThePerformanceLineCarryTheReadoutRounded) {
  struct Case {
    bool relayed;
    double rtt;
    std::int64_t rxRate;
    std::string decoder;
    const char* telemetry;
    const char* line;
  };
  const Case cases[] = {
      {false, 17.5, 1'543'625, "FFmpeg",
       R"({"latency":40,"p95":55,"shown":30,"rx":30,"mbps":12.3,"rtt":18,"via":"Direct",)"
       R"("w":1920,"h":1080,"zoom":1,"decoder":"FFmpeg","model":"Latitude 7440"})",
       "viewer perf: 1920x1080 H.264 30 fps, capture\u2192decoded 40 ms (p95 55), rtt 17.5 ms, "
       "12.3 Mbps via direct"},
      {true, 2.4, 6'250, "VAAPI",
       R"({"latency":40,"p95":55,"shown":30,"rx":30,"mbps":0.1,"rtt":2,"via":"Relay",)"
       R"("w":1920,"h":1080,"zoom":1,"decoder":"VAAPI","model":"Latitude 7440"})",
       "viewer perf: 1920x1080 H.264 30 fps, capture\u2192decoded 40 ms (p95 55), rtt 2.4 ms, "
       "0.1 Mbps via relay"},
  };
  for (const Case& c : cases) {
    // A rig for each case, so that the tick count starts at zero and the fifth second is the
    // sending one.
    ViewerSessionRig fresh;
    fresh.session->start();
    fresh.online(c.relayed);
    fresh.picture();
    fresh.link->setLiveness(c.rtt, c.rxRate);
    fresh.advance(4s);
    fresh.session->videoStats(statsOf(30, 40, 55, c.decoder));
    fresh.link->take();
    std::vector<std::string> lines;
    // Only the fifth second is captured: videoStats() logs a line of its own, which would break
    // the exact match below.
    lines = viewerLines([&] { fresh.advance(1s); });
    auto sent = fresh.link->of(MsgType::telemetry);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(stringOf(sent[0].payload), c.telemetry);
    EXPECT_THAT(lines, ElementsAre(c.line));
  }
}

TEST_F(ReadoutTest, AQuietSecondShowsNoFramesWithTheLastLatency) {
  rig.session->videoStats(statsOf(60, 40, 55));
  // A report of zero frames has zero latencies too; the readout takes over the frame rate but not
  // those zeros.
  rig.session->videoStats(statsOf(0, 0, 0));
  const ViewerSession::Readout& r = rig.session->readout.get();
  EXPECT_EQ(r.fps, 0);
  EXPECT_EQ(r.latencyMs, 40);
  EXPECT_EQ(r.p95Ms, 55);
  EXPECT_EQ(r.codec, "H.264");
  EXPECT_EQ(r.width, 1920);
}

TEST_F(ReadoutTest, StatisticsAndTicksMergeIntoOneReadoutRepublishedOnlyOnChange) {
  int published = 0;
  rig.session->readout.observe([&](const ViewerSession::Readout&) { ++published; });
  rig.link->setLiveness(8.5, 125'000);
  rig.session->tick();
  // One call after the first tick also shows that observe() doesn't call back on registration.
  EXPECT_EQ(published, 1);
  rig.session->tick();
  EXPECT_EQ(published, 1);
  rig.session->videoStats(statsOf(60, 30, 45));
  rig.session->videoStats(statsOf(60, 30, 45));
  EXPECT_EQ(published, 2);
  // 125'000 bytes per second times 8 gives the 1.0 Mbps at the end.
  const ViewerSession::Readout expected{8.5, 30, 45, 60, 1920, 1080, "H.264", 1.0};
  EXPECT_EQ(rig.session->readout.get(), expected);
}

TEST_F(ReadoutTest, StatisticsWithFramesAreLoggedForDebugging) {
  auto lines = viewerLines([&] {
    // Adds no line, since it has no frames; only the second report is logged.
    rig.session->videoStats(statsOf(0, 0, 0));
    rig.session->videoStats(statsOf(60, 30, 45));
  });
  EXPECT_THAT(lines, ElementsAre("viewer: 1920x1080 H.264 60 fps, capture\u2192decoded 30 ms (p95 "
                                 "45), decode 2.2 ms, rtt 0.0 ms"));
}

}  // namespace
}  // namespace tessaranth::test
