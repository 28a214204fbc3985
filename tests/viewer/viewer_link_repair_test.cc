#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/logged_lines.h"
#include "support/viewer_link_rig.h"
#include "viewer/viewer_link.h"
#include "wire/byte_writer.h"
#include "wire/hello.h"
#include "wire/record_pieces.h"
#include "wire/session_keys.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;
using State = ViewerLinkState;

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

const State kReconnecting = State::relinking("Reconnecting…");
const State kInUse = State::ended("In use from another device");

NetworkError reset() {
  return NetworkError{NetworkError::Category::system,
                      std::make_error_code(std::errc::connection_reset), "scripted"};
}

double secondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

std::uint64_t microsOf(MonoTime t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

Bytes pongPayload(std::uint64_t echo, std::optional<std::uint64_t> host, std::size_t size = 16) {
  ByteWriter writer(16);
  writer.u64(echo);
  if (host) writer.u64(*host);
  Bytes payload = std::move(writer).take();
  payload.resize(std::min(payload.size(), size));
  return payload;
}

// Repair in virtual time over scripted routes.
class ViewerLinkRepairTest : public ::testing::Test {
 protected:
  void make(std::optional<std::string> forcePath = "direct") {
    rig.emplace(forcePath);
    rig->link->start();
    rig->settle();
  }
  // The link's latest race wins; the link then lives `lived` and drops with `error`.
  void linkAndDrop(Duration lived, std::optional<LinkError> error) {
    auto host = rig->winDirect();
    rig->advance(lived);
    host.transport()->endFromFarSide(std::move(error));
    rig->settle();
  }
  // The latest dial connects and the host refuses it with `status`.
  void refuse(std::uint8_t status) {
    auto transport = rig->routes->dials.back()->connect("192.168.1.20", 52701);
    transport->deliver(Hello::rejection(status, ViewerLinkRig::kHostId));
    rig->settle();
  }
  // The latest dial connects to a host whose proof does not match the stored key.
  void badProof() {
    auto transport = rig->routes->dials.back()->connect("192.168.1.20", 52701);
    const auto answer =
        HostAnswer::to(transport->sent.at(0), Bytes(32, 0x01), ViewerLinkRig::kHostId);
    transport->deliver(answer.serverHello);
    transport->deliver(answer.serverFinished);
    rig->settle();
  }
  void unreachable() {
    rig->routes->dials.back()->fail(reset());
    rig->settle();
  }
  // Runs until a dial newer than `count` dials exists (at most `limit` of virtual time).
  bool nextDial(std::size_t count, Duration limit = 30s) {
    for (Duration waited{}; waited <= limit; waited += 50ms) {
      if (rig->routes->dials.size() > count) return true;
      rig->advance(50ms);
    }
    return false;
  }
  // `seconds` seconds pass in which the host sends a record every second.
  void keepHeard(ScriptedHostLink& host, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      rig->advance(1s);
      host.send(3, Bytes{});
      rig->settle();
    }
  }
  // The latest ping the host got, by its clock value.
  std::uint64_t lastPing(ScriptedHostLink& host) {
    std::optional<std::uint64_t> value;
    for (const auto& [type, payload] : host.records()) {
      if (type != 66 || payload.size() != 8) continue;
      std::uint64_t v = 0;
      for (auto b : payload) v = (v << 8) | b;
      value = v;
    }
    EXPECT_TRUE(value) << "no ping";
    return value.value_or(0);
  }

  std::optional<ViewerLinkRig> rig;
};

TEST_F(ViewerLinkRepairTest, ThreeQuickDropsWithinAMinuteEndTheLink) {
  struct Case {
    Duration gap;  // from one drop to the next link
    bool ended;
  };
  // Drops come 4.9 s after each link, so the first and third are 2 × gap + 9.8 s apart.
  const Case cases[] = {{24600ms, true}, {25600ms, false}, {0s, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(secondsOf(c.gap));
    make();
    for (int i = 0; i < 3; ++i) {
      if (i > 0) rig->advance(c.gap);
      linkAndDrop(4900ms, std::nullopt);
    }
    EXPECT_EQ(rig->state(), c.ended ? kInUse : kReconnecting);
    const auto dials = rig->routes->dials.size();
    rig->advance(30s);
    if (c.ended) {
      EXPECT_EQ(rig->routes->dials.size(), dials);
    }
  }
}

TEST_F(ViewerLinkRepairTest, OnlyAnUnexplainedOrNormalRelayCloseIsQuick) {
  struct Case {
    const char* name;
    Duration lived;
    std::optional<LinkError> error;
    bool quick;
  };
  const Case cases[] = {
      {"4.9 s, no error", 4900ms, std::nullopt, true},
      {"exactly 5 s", 5s, std::nullopt, false},
      {"a transport error", 1s, LinkError(reset()), false},
      {"relay close 1000", 1s, LinkError(RelayClosed{1000, ""}), true},
      {"relay close 1001", 1s, LinkError(RelayClosed{1001, "going away"}), false},
      {"relay close without a code", 1s, LinkError(RelayClosed{std::nullopt, ""}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    for (int i = 0; i < 3; ++i) linkAndDrop(c.lived, c.error);
    EXPECT_EQ(rig->state(), c.quick ? kInUse : kReconnecting);
  }
}

TEST_F(ViewerLinkRepairTest, AHostThatSaysByeIsNeverTakenOverByQuickDrops) {
  make();
  rig->link->setHostSaysBye(true);
  for (int i = 0; i < 4; ++i) linkAndDrop(1s, std::nullopt);
  EXPECT_EQ(rig->state(), kReconnecting);
  EXPECT_EQ(rig->routes->dials.size(), 5u);
}

TEST_F(ViewerLinkRepairTest, ThreeRefusalsSinceTheLastLinkFailForGood) {
  make();
  refuse(1);
  EXPECT_EQ(rig->state(), State::connecting());  // the very first attempt of a new link
  ASSERT_TRUE(nextDial(1));
  unreachable();  // other failures in between do not count
  ASSERT_TRUE(nextDial(2));
  badProof();
  EXPECT_EQ(rig->state().kind, State::Kind::relinking);
  ASSERT_TRUE(nextDial(3));
  refuse(3);  // a refusal for another reason does not count either
  ASSERT_TRUE(nextDial(4));
  refuse(1);
  EXPECT_EQ(rig->state().kind, State::Kind::failed);
  EXPECT_TRUE(rig->state().repair);
  EXPECT_EQ(rig->state().text, HandshakeError::rejected(1).message(HostSystem::mac()));
  EXPECT_FALSE(nextDial(5, 60s));
}

TEST_F(ViewerLinkRepairTest, ALinkInBetweenRestartsTheRefusalCount) {
  make();
  refuse(1);
  ASSERT_TRUE(nextDial(1));
  refuse(1);
  ASSERT_TRUE(nextDial(2));
  linkAndDrop(20s, LinkError(reset()));
  ASSERT_TRUE(nextDial(3));
  refuse(1);
  ASSERT_TRUE(nextDial(4));
  refuse(1);
  EXPECT_EQ(rig->state().kind, State::Kind::relinking);
  EXPECT_TRUE(nextDial(5));
}

TEST_F(ViewerLinkRepairTest, ARouteBackToThisComputerFailsWithoutRepair) {
  // This computer's own host identity is the stored host's: the route leads back here.
  rig.emplace(ViewerLinkRig::storedHost(), "direct", ViewerLinkRig::kHostId);
  rig->link->start();
  rig->settle();
  auto transport = rig->routes->dials.back()->connect("192.168.1.20", 52701);
  const auto answer =
      HostAnswer::to(transport->sent.at(0), ViewerLinkRig::kKey, ViewerLinkRig::kHostId);
  transport->deliver(answer.serverHello);
  rig->settle();
  EXPECT_EQ(rig->state(),
            State::failed(HandshakeError::thisComputer().message(HostSystem::mac()), false));
  EXPECT_FALSE(nextDial(1, 60s));
}

TEST_F(ViewerLinkRepairTest, TheBackOffGrowsToThreeSeconds) {
  make();
  linkAndDrop(1s, LinkError(reset()));
  std::vector<double> gaps;
  MonoTime last = rig->queue->clock().now();
  for (std::size_t count = 1; gaps.size() < 8; ++count) {
    ASSERT_TRUE(nextDial(count)) << gaps.size();
    const MonoTime at = rig->routes->dials.back()->at;
    gaps.push_back(secondsOf(at - last));
    last = at;
    unreachable();
  }
  const std::vector<double> expected = {0, 0, 0.25, 0.5, 1, 2, 3, 3};
  ASSERT_EQ(gaps.size(), expected.size());
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], expected[i], 1e-9) << i;
}

TEST_F(ViewerLinkRepairTest, SilenceOfMoreThanSixSecondsDropsTheLink) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);  // the first tick
  host.send(3, Bytes{1});
  rig->settle();
  rig->advance(6s);  // the tick exactly 6 s after the last record
  EXPECT_FALSE(host.transport()->closed);
  EXPECT_TRUE(rig->state().isOnline());
  rig->advance(1s);
  EXPECT_TRUE(host.transport()->closedByOwner);
  EXPECT_EQ(rig->state(), kReconnecting);
  EXPECT_EQ(rig->routes->dials.size(), 2u);
}

// A 32 MiB record from the host at 1 MB/s: 34 s of bytes without a whole record keep the link,
// and the record arrives whole; once nothing comes at all, the usual limit holds again.
TEST_F(ViewerLinkRepairTest, BytesOfARecordStillArrivingKeepTheLink) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);  // the first tick
  for (std::size_t arrived = 0; arrived < FrameTransport::kMaxFrameLength; arrived += 1'000'000) {
    host.transport()->arrive(1'000'000);
    rig->advance(1s);
    ASSERT_TRUE(rig->state().isOnline()) << arrived << " bytes in";
  }
  host.send(3, Bytes(FrameTransport::kMaxFrameLength - 17, 7));
  rig->settle();
  ASSERT_FALSE(rig->records.empty());
  EXPECT_EQ(rig->records.back().first, 3);
  EXPECT_EQ(rig->records.back().second.size(), FrameTransport::kMaxFrameLength - 17);
  rig->advance(6s);
  EXPECT_TRUE(rig->state().isOnline());
  rig->advance(1s);
  EXPECT_TRUE(host.transport()->closedByOwner);
}

// The host's records waiting unread (the link's queue cannot get to them) show a live host; once
// nothing more arrives, the usual limit holds.
TEST_F(ViewerLinkRepairTest, BytesWaitingUnreadKeepTheLink) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);  // the first tick
  for (int second = 1; second <= 20; ++second) {
    host.transport()->waiting(100);
    rig->advance(1s);
    ASSERT_TRUE(rig->state().isOnline()) << second << " s";
  }
  rig->advance(6s);
  EXPECT_TRUE(rig->state().isOnline());
  rig->advance(1s);
  EXPECT_TRUE(host.transport()->closedByOwner);
}

// The link's queue held up for 10 s (this computer busy): the tick that comes late does not
// charge the wait to the host, whose silence counts only over time the tick could look.
TEST_F(ViewerLinkRepairTest, ALateTickDoesNotChargeThisComputersWaitToTheHost) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);  // the first tick
  rig->queue->async([&] { rig->queue->manualClock().advance(10s); });
  rig->settle();
  EXPECT_TRUE(rig->state().isOnline());
  EXPECT_FALSE(host.transport()->closed);
  // About a second of the wait was the host's: four more keep the link, the fifth ends it.
  rig->advance(4s);
  EXPECT_TRUE(rig->state().isOnline());
  rig->advance(1s);
  EXPECT_TRUE(host.transport()->closedByOwner);
}

// A large clipboard picture going to the host over a slow link: more waits to be sent than the
// transport's bound, so it holds reading and the host's records wait unread. That time is not the
// host's silence, and a host that acknowledges the picture as it comes is not stuck: the link
// stays for as long as the picture takes. Once the picture is out and reading resumes, the host's
// silence counts again (from the last look at which reading stood held).
TEST_F(ViewerLinkRepairTest, HoldingItsOwnReadingWhileTheHostAcknowledgesKeepsTheLink) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);  // the first tick
  const auto& transport = host.transport();
  transport->waitToSend(16'000'000);
  transport->holdReadingNow(true);
  for (int second = 1; second <= 16; ++second) {
    transport->acknowledge(1'000'000);
    rig->advance(1s);
    ASSERT_TRUE(rig->state().isOnline()) << second << " s";
  }
  transport->waitToSend(0);
  transport->holdReadingNow(false);
  rig->advance(6s);
  EXPECT_TRUE(rig->state().isOnline());
  rig->advance(1s);
  EXPECT_TRUE(transport->closedByOwner);
  EXPECT_EQ(rig->state(), kReconnecting);
}

// A clipboard picture going to the host over a slow link, less of it waiting than the transport's
// bound (so reading is not held): the host says nothing meanwhile, as its answers to this
// computer's pings and acknowledgements wait behind the picture. While the host acknowledges the
// picture as it comes, that is not its silence, however long it takes; once all of it is
// through, its silence counts, and a host that then still says nothing is dropped as silent.
TEST_F(ViewerLinkRepairTest, AHostWhoseAnswersWaitBehindThisComputersPictureIsNotSilent) {
  make();
  auto host = rig->winDirect();
  const auto& transport = host.transport();
  constexpr std::size_t kPicture = 6'000'000;
  transport->waitToSend(kPicture);
  rig->advance(50ms);  // the first tick
  for (std::size_t second = 1; second * 200'000 <= kPicture; ++second) {
    transport->acknowledge(200'000);
    transport->waitToSend(kPicture - second * 200'000);
    rig->advance(1s);
    ASSERT_TRUE(rig->state().isOnline()) << second << " s";
  }
  // The second in which the last of it was acknowledged was the host's to answer in.
  rig->advance(4s);
  EXPECT_TRUE(rig->state().isOnline());
  const auto lines = loggedLines([&] { rig->advance(1s); }, "viewer: ");
  EXPECT_TRUE(transport->closedByOwner);
  EXPECT_THAT(lines, ::testing::Contains("viewer: the host has been silent for 6 s"));
}

struct StuckCase {
  const char* name;
  std::uint64_t acknowledgedEachSecond;
  bool held;         // the link holds reading all along (more waits than its bound)
  bool staysLinked;  // after 30 s; otherwise closed as stuck 7 s after the wait began
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class ViewerLinkStuckTest : public ViewerLinkRepairTest,
                            public ::testing::WithParamInterface<StuckCase> {};

// What the viewer sends waits; the host acknowledges some of it each second, or nothing. A host
// that acknowledges at any pace keeps the link however long it takes; one that acknowledges
// nothing is stuck once that has lasted more than 6 s, whether it talks meanwhile (its records
// read) or not (this end holds reading, so its silence is not counted).
TEST_P(ViewerLinkStuckTest, AHostIsStuckOnlyWhileItAcknowledgesNothing) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);  // the first tick
  const auto& transport = host.transport();
  transport->waitToSend(GetParam().held ? 9'000'000 : 1'000'000);
  transport->holdReadingNow(GetParam().held);
  int second = 0;
  const auto wait = [&](int seconds) {
    for (const int end = second + seconds; second < end; ++second) {
      transport->acknowledge(GetParam().acknowledgedEachSecond);
      if (!GetParam().held) host.send(3, Bytes{1});
      rig->advance(1s);
    }
  };
  if (GetParam().staysLinked) {
    const auto lines = loggedLines([&] { wait(30); }, "viewer: ");
    EXPECT_TRUE(rig->state().isOnline());
    EXPECT_FALSE(transport->closed);
    EXPECT_THAT(lines, ::testing::IsEmpty());
    return;
  }
  wait(6);
  EXPECT_TRUE(rig->state().isOnline());
  const auto lines = loggedLines([&] { wait(1); }, "viewer: ");
  EXPECT_TRUE(transport->closedByOwner);
  EXPECT_EQ(rig->state(), kReconnecting);
  const std::string waited = std::to_string(GetParam().held ? 9'000'000 : 1'000'000);
  EXPECT_THAT(lines, ::testing::IsSupersetOf(
                         {"viewer: " + waited + " bytes still wait to be sent to the host",
                          std::string("viewer: the host has been stuck for 6 s (nothing sent to "
                                      "it was acknowledged)")}));
  // Dropped as stuck, not as silent.
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(
                         "(That computer stopped taking what this one sends)")));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("silent"))));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ViewerLinkStuckTest,
    ::testing::Values(StuckCase{"acknowledgesNothing", 0, false, false},
                      StuckCase{"acknowledgesNothingWhileThisEndHoldsReading", 0, true, false},
                      StuckCase{"acknowledgesAByteASecond", 1, false, true},
                      StuckCase{"acknowledgesSlowlyWhileThisEndHoldsReading", 10'000, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A large record of the host's that comes in pieces, a pong between them: the pong is taken at
// once and the record reaches the session whole, once; a piece that does not fit drops the link.
TEST_F(ViewerLinkRepairTest, AHostRecordInPiecesReachesTheSessionWhole) {
  make();
  auto host = rig->winDirect();
  Bytes picture(300'000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  const auto piece = [&](std::size_t offset, std::size_t count) {
    Bytes written;
    RecordPieces::writePiece(written, byteOf(MsgType::clipboardImageOut), picture, offset, count);
    return written;
  };
  const std::size_t before = rig->records.size();
  host.send(RecordPieces::kType, piece(0, 200'000));
  host.send(5, pongPayload(microsOf(rig->queue->clock().now()), std::nullopt, 8));
  rig->settle();
  EXPECT_EQ(rig->records.size(), before);
  host.send(RecordPieces::kType, piece(200'000, 100'000));
  rig->settle();
  ASSERT_EQ(rig->records.size(), before + 1);
  EXPECT_EQ(rig->records.back().first, byteOf(MsgType::clipboardImageOut));
  EXPECT_EQ(rig->records.back().second, picture);

  host.send(RecordPieces::kType, piece(100, 100));
  rig->settle();
  EXPECT_TRUE(host.transport()->closedByOwner);
  EXPECT_EQ(rig->state(), kReconnecting);
}

TEST_F(ViewerLinkRepairTest, TheTickPingsAndCountsTheBytesReceived) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);
  EXPECT_EQ(lastPing(host), microsOf(rig->queue->clock().now()));
  host.send(3, Bytes(100, 0));  // 101 bytes sealed into 117, plus 4 of framing
  host.send(3, Bytes(9, 0));    // 10 into 26, plus 4
  rig->settle();
  rig->advance(1s);
  EXPECT_EQ(rig->link->liveness().rxRate, 121 + 30);
  rig->advance(1s);
  EXPECT_EQ(rig->link->liveness().rxRate, 0);
}

TEST_F(ViewerLinkRepairTest, TheClockEchoGivesTheRoundTripAndTheOffset) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);
  const std::uint64_t echo = lastPing(host);
  rig->advance(20ms);
  host.send(5, pongPayload(echo, echo + 5'000'000));
  rig->settle();
  EXPECT_DOUBLE_EQ(rig->link->liveness().rttMs, 20);
  EXPECT_EQ(rig->link->offset(), 5'000'000 - 10'000);
  EXPECT_TRUE(rig->records.empty());  // the pong is the link's own

  // A worse round trip smooths the average but leaves the offset.
  rig->advance(980ms);
  const std::uint64_t second = lastPing(host);
  rig->advance(40ms);
  host.send(5, pongPayload(second, second + 9'000'000));
  rig->settle();
  EXPECT_DOUBLE_EQ(rig->link->liveness().rttMs, 0.7 * 20 + 0.3 * 40);
  EXPECT_EQ(rig->link->offset(), 5'000'000 - 10'000);

  // The first echo on a new transport sets the offset, although the old best was better.
  rig->link->dropForTest();
  rig->settle();
  auto next = rig->winDirect();
  rig->advance(50ms);
  const std::uint64_t third = lastPing(next);
  rig->advance(100ms);
  next.send(5, pongPayload(third, third + 7'000'000));
  rig->settle();
  EXPECT_EQ(rig->link->offset(), 7'000'000 - 50'000);
  EXPECT_DOUBLE_EQ(rig->link->liveness().rttMs, 0.7 * (0.7 * 20 + 0.3 * 40) + 0.3 * 100);
}

TEST_F(ViewerLinkRepairTest, TheOffsetIsTakenAfreshOnceTheBestRoundTripIsAMinuteOld) {
  make();
  auto host = rig->winDirect();
  rig->advance(50ms);
  const std::uint64_t first = lastPing(host);
  rig->advance(20ms);
  host.send(5, pongPayload(first, first + 5'000'000));
  rig->settle();
  const std::int64_t best = 5'000'000 - 10'000;
  ASSERT_EQ(rig->link->offset(), best);
  // The host answers the latest ping with its clock 9 s ahead; what that echo's offset is.
  auto slowerEcho = [&] {
    const std::uint64_t echo = lastPing(host);
    rig->advance(40ms);
    host.send(5, pongPayload(echo, echo + 9'000'000));
    rig->settle();
    const auto roundTrip = static_cast<std::int64_t>(microsOf(rig->queue->clock().now()) - echo);
    return 9'000'000 - roundTrip / 2;
  };
  // Slower echoes leave a best round trip younger than a minute alone...
  keepHeard(host, 59);
  slowerEcho();
  EXPECT_EQ(rig->link->offset(), best);
  // ...and replace one that is older.
  keepHeard(host, 1);
  const std::int64_t fresh = slowerEcho();
  EXPECT_EQ(rig->link->offset(), fresh);
}

TEST_F(ViewerLinkRepairTest, ARaceGivesUpAfterTwentySecondsAndAProbeAfterSix) {
  // The race's dial, never answered.
  make();
  ASSERT_EQ(rig->routes->dials.size(), 1u);
  const auto raced = rig->routes->dials[0];
  rig->advance(19900ms);
  EXPECT_FALSE(raced->cancelled);
  rig->advance(100ms);
  EXPECT_TRUE(raced->cancelled);

  // The probe of a relayed link, never answered; the relay stays.
  make(std::nullopt);
  unreachable();
  auto relay = rig->winRelay();
  keepHeard(relay, 10);
  rig->advance(50ms);
  ASSERT_EQ(rig->routes->dials.size(), 2u);
  const auto probe = rig->routes->dials.back();
  keepHeard(relay, 5);
  rig->advance(probe->at + 5900ms - rig->queue->clock().now());
  EXPECT_FALSE(probe->cancelled);
  rig->advance(100ms);
  EXPECT_TRUE(probe->cancelled);
  EXPECT_EQ(rig->state(), State::online(true, "relay"));
}

TEST_F(ViewerLinkRepairTest, EchoesThatCannotBeOursAreIgnored) {
  struct Case {
    const char* name;
    std::int64_t echoFromNow;  // µs
    std::optional<std::uint64_t> host;
    std::size_t size;
    double rttMs;
    std::int64_t offset;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"shorter than 8 bytes", -1000, 0, 7, 0, 0},
      {"from the future", 1, 0, 16, 0, 0},
      {"a round trip over 60 s", -60'000'001, 0, 16, 0, 0},
      {"8 bytes: the round trip only", -2000, std::nullopt, 8, 2, 0},
      {"15 bytes: the round trip only", -2000, 0, 15, 2, 0},
      {"a host clock far ahead saturates", -2000, kMax, 16, 2,
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    auto host = rig->winDirect();
    const auto now = static_cast<std::int64_t>(microsOf(rig->queue->clock().now()));
    host.send(5, pongPayload(static_cast<std::uint64_t>(now + c.echoFromNow), c.host, c.size));
    rig->settle();
    EXPECT_DOUBLE_EQ(rig->link->liveness().rttMs, c.rttMs);
    EXPECT_EQ(rig->link->offset(), c.offset);
  }
}

TEST_F(ViewerLinkRepairTest, ARelayedLinkLeavesTheRelayWhenTheDirectRouteAnswers) {
  make(std::nullopt);
  unreachable();  // the direct route fails, so the relay starts at once
  auto relay = rig->winRelay();
  EXPECT_EQ(rig->state(), State::online(true, "relay"));
  keepHeard(relay, 10);
  EXPECT_EQ(rig->routes->dials.size(), 1u);
  rig->advance(50ms);  // the first tick 10 s after linking
  ASSERT_EQ(rig->routes->dials.size(), 2u);
  // The probe's route fails: nothing changes until the next probe, 60 s later.
  unreachable();
  keepHeard(relay, 59);
  EXPECT_EQ(rig->routes->dials.size(), 2u);
  rig->advance(1s);
  ASSERT_EQ(rig->routes->dials.size(), 3u);
  auto probed = rig->routes->dials.back()->connect("192.168.1.20", 52701);
  const auto answer =
      HostAnswer::to(probed->sent.at(0), ViewerLinkRig::kKey, ViewerLinkRig::kHostId);
  probed->deliver(answer.serverHello);
  probed->deliver(answer.serverFinished);
  rig->settle();
  EXPECT_TRUE(probed->closedByOwner);             // the probe only proved the route
  EXPECT_TRUE(relay.transport()->closedByOwner);  // and the relay was left
  EXPECT_EQ(rig->state(), kReconnecting);
  ASSERT_EQ(rig->routes->dials.size(), 4u);
  auto direct = rig->winDirect();
  EXPECT_EQ(rig->state(), State::online(false, "192.168.1.20"));
}

TEST_F(ViewerLinkRepairTest, WithTheRelayForcedNoProbeRuns) {
  make("relay");
  auto relay = rig->winRelay();
  keepHeard(relay, 75);
  EXPECT_TRUE(rig->routes->dials.empty());
  EXPECT_TRUE(rig->state().isOnline());
}

TEST_F(ViewerLinkRepairTest, APathChangeRelinksOnlyWhereItMatters) {
  struct Case {
    const char* name;
    enum { relayed, direct, idle } link;
    std::vector<std::string> first;
    std::vector<std::string> then;
    bool acts;
  };
  const Case cases[] = {
      {"same key while relayed", Case::relayed, {"eth0"}, {"eth0"}, false},
      {"new key while relayed", Case::relayed, {"eth0"}, {"wlan0"}, true},
      {"unsatisfied while relayed", Case::relayed, {"eth0"}, {}, false},
      {"new key on a direct route", Case::direct, {"eth0"}, {"eth0", "wlan0"}, false},
      {"new key while idle", Case::idle, {"eth0"}, {"wlan0"}, true},
      {"same key while idle", Case::idle, {"eth0"}, {"eth0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.link == Case::relayed ? std::optional<std::string>("relay") : std::nullopt);
    rig->paths.report(networkPath(c.first));  // only recorded
    rig->settle();
    std::optional<ScriptedHostLink> host;
    if (c.link == Case::relayed) host.emplace(rig->winRelay());
    if (c.link == Case::direct) host.emplace(rig->winDirect());
    if (c.link == Case::idle) {
      // Two failed races leave the link waiting out its back-off.
      unreachable();
      rig->advance(1600ms);  // the relay route's turn, which never opens
      rig->routes->relays.back()->transport->endFromFarSide(LinkError(reset()));
      rig->settle();
      ASSERT_TRUE(nextDial(1));
      unreachable();
      rig->advance(1600ms);
      rig->routes->relays.back()->transport->endFromFarSide(LinkError(reset()));
      rig->settle();
    }
    const auto dials = rig->routes->dials.size();
    const auto relays = rig->routes->relays.size();
    rig->paths.report(networkPath(c.then));
    rig->settle();
    const bool raced = rig->routes->dials.size() > dials || rig->routes->relays.size() > relays;
    if (c.link == Case::idle) {
      EXPECT_EQ(raced, c.acts);
    } else {
      EXPECT_EQ(host->transport()->closedByOwner, c.acts);
      EXPECT_EQ(rig->state(), c.acts ? kReconnecting : rig->state());
      if (!c.acts) {
        EXPECT_TRUE(rig->state().isOnline());
      }
    }
  }
}

TEST_F(ViewerLinkRepairTest, AWakeConnectsAnIdleLinkAtOnce) {
  make();
  unreachable();
  ASSERT_TRUE(nextDial(1));
  unreachable();  // the next attempt waits 0.25 s
  const auto dials = rig->routes->dials.size();
  EXPECT_TRUE(rig->wakes.wake());
  rig->settle();
  EXPECT_EQ(rig->routes->dials.size(), dials + 1);
  // While a race runs, a wake does nothing; the pending retry finds the race and does nothing.
  EXPECT_TRUE(rig->wakes.wake());
  rig->advance(1s);
  EXPECT_EQ(rig->routes->dials.size(), dials + 1);
}

TEST_F(ViewerLinkRepairTest, StoppingEndsTheWatches) {
  make();
  EXPECT_EQ(rig->paths.monitoring(), 1);
  EXPECT_EQ(rig->wakes.observing(), 1);
  rig->link->stop(false);
  rig->settle();
  EXPECT_EQ(rig->paths.monitoring(), 0);
  EXPECT_EQ(rig->wakes.observing(), 0);
  EXPECT_FALSE(rig->wakes.wake());
}

}  // namespace
}  // namespace tessaranth::test
