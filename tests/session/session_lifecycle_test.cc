// The session's life after and around the handshake: watchdog, sending, STATUS, closing and
// teardown, all in virtual time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "support/logged_lines.h"
#include "wire/byte_writer.h"
#include "wire/pairing_store.h"
#include "wire/wire_error.h"

namespace tessaranth::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Optional;

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

constexpr std::uint8_t kStatus = byteOf(MsgType::status);

Bytes ping() { return ByteWriter().u64(42).data(); }

// --- Watchdog --------------------------------------------------------------------------------

struct SilenceCase {
  const char* name;
  // What the peer does at time 0 (nothing, a hello, or the whole handshake).
  std::function<void(SessionTest::Link&, const std::string& code, const Bytes& hostId,
                     PairingStore& store)>
      start;
  Duration quietUntil;  // still open here
  Duration closedBy;    // closed here
  bool retiresCode;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class WatchdogTest : public SessionTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(WatchdogTest, ClosesASilentLinkAfterItsPhasesLimit) {
  const std::string codeBefore = code();
  Link link = connect();
  GetParam().start(link, codeBefore, hostId(), host.store());
  run();
  const std::string codeAtStart = code();

  advance(GetParam().quietUntil);
  EXPECT_FALSE(link.peer->state().closed);
  EXPECT_NE(link.session->phase(), Session::Phase::closed);

  advance(GetParam().closedBy - GetParam().quietUntil);
  EXPECT_TRUE(link.peer->state().closed);
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
  EXPECT_EQ(*link.closed, 1);
  EXPECT_EQ(code() != codeAtStart, GetParam().retiresCode);
}

TestPeer::Options withoutProof() {
  TestPeer::Options options;
  options.sendProof = false;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, WatchdogTest,
    ::testing::Values(
        // Nothing at all: more than 10 s, checked each second, so the 11th tick closes.
        SilenceCase{"silentPeer", [](auto& link, auto&, auto&, auto&) { link.peer->open(); },
                    seconds(10), seconds(11), false},
        // A pairing hello and then nothing: the short limit of 4 s.
        SilenceCase{"pairingHandshake",
                    [](auto& link, const std::string& code, auto&, auto&) {
                      link.peer->pair(code, withoutProof());
                    },
                    seconds(4), seconds(5), true},
        // A resume hello and then nothing: 10 s.
        SilenceCase{"resumeHandshake",
                    [](auto& link, auto&, const Bytes& hostId, PairingStore& store) {
                      const Bytes id = randomBytes(16);
                      const PairedDevice device = store.addDevice(id, "Tablet");
                      TestPeer::Options options = withoutProof();
                      options.deviceId = id;
                      link.peer->resume(device.key, hostId, options);
                    },
                    seconds(10), seconds(11), false},
        // Established and silent: 8 s.
        SilenceCase{
            "established",
            [](auto& link, const std::string& code, auto&, auto&) { link.peer->pair(code); },
            seconds(8), seconds(9), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, EveryFrameFeedsTheWatchdog) {
  Link link = paired();
  advance(seconds(7));
  link.peer->sendRecord(MsgType::ping, ping());
  advance(seconds(8));
  EXPECT_FALSE(link.peer->state().closed);
  advance(seconds(1));
  EXPECT_TRUE(link.peer->state().closed);
}

// Counts the looks at the bytes waiting unread: on a socket each is a system call.
class CountingUnreadLooks final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  std::uint64_t unreadBytes() const override {
    ++looks;
    return inner_->unreadBytes();
  }
  mutable int looks = 0;
};

// A peer's records, however many, cost no look at the bytes waiting unread; the watchdog's ticks
// take one each.
TEST_F(SessionTest, OnlyTheWatchdogLooksAtTheBytesWaitingUnread) {
  std::shared_ptr<CountingUnreadLooks> counting;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    counting = std::make_shared<CountingUnreadLooks>(std::move(inner));
    return counting;
  };
  Link link = paired();
  ASSERT_EQ(link.session->phase(), Session::Phase::established);
  counting->looks = 0;
  for (int i = 0; i < 100; ++i) link.peer->sendRecord(MsgType::ping, ping());
  run();
  EXPECT_EQ(counting->looks, 0);
  advance(seconds(3));
  EXPECT_EQ(counting->looks, 3);
}

// Holds back every frame larger than a megabyte, as a slow link does while its bytes come in;
// the test says how many bytes of it have come in and when it is complete.
class TricklingTransport final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;

  std::uint64_t receivedBytes() const override { return inner_->receivedBytes() + trickled_; }
  void start() override {
    ForwardingTransport::start();
    std::weak_ptr<ForwardingTransport> weak = weak_from_this();
    inner_->onFrame = [weak](Bytes frame) {
      auto self = std::static_pointer_cast<TricklingTransport>(weak.lock());
      if (!self) return;
      if (frame.size() > 1024 * 1024) {
        self->held_ = std::move(frame);
      } else if (self->onFrame) {
        self->onFrame(std::move(frame));
      }
    };
  }

  bool holding() const { return held_.has_value(); }
  void arrive(std::size_t count) { trickled_ += count; }
  void complete() {
    if (held_ && onFrame) onFrame(std::move(*held_));
    held_.reset();
  }

 private:
  std::optional<Bytes> held_;
  std::uint64_t trickled_ = 0;
};

// The largest record there is (its sealed frame is the frame limit), trickled in at 1 MB/s: 34 s,
// four times the silence limit, with no whole frame meanwhile.
TEST_F(SessionTest, ARecordTrickledInSlowerThanTheSilenceLimitArrivesWhole) {
  std::shared_ptr<TricklingTransport> slow;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    slow = std::make_shared<TricklingTransport>(std::move(inner));
    return slow;
  };
  Link link = paired();
  ASSERT_EQ(link.session->phase(), Session::Phase::established);
  Bytes payload(FrameTransport::kMaxFrameLength - 17, 0);
  const Bytes value = ping();
  std::copy(value.begin(), value.end(), payload.begin());
  link.peer->sendRecord(MsgType::ping, payload);
  run();
  ASSERT_TRUE(slow->holding());

  for (std::size_t arrived = 0; arrived < FrameTransport::kMaxFrameLength; arrived += 1'000'000) {
    slow->arrive(1'000'000);
    advance(seconds(1));
    ASSERT_NE(link.session->phase(), Session::Phase::closed) << arrived << " bytes in";
  }
  slow->complete();
  run();
  const auto records = link.peer->state().records;
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().type, byteOf(MsgType::pong));
  EXPECT_TRUE(link.spy->closeCalls().empty());
}

// Bytes that stop coming leave the usual limit: 8 s after the watchdog last saw some.
TEST_F(SessionTest, ARecordThatStopsArrivingEndsTheLinkAfterTheSilenceLimit) {
  std::shared_ptr<TricklingTransport> slow;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    slow = std::make_shared<TricklingTransport>(std::move(inner));
    return slow;
  };
  Link link = paired();
  link.peer->sendRecord(MsgType::ping, Bytes(2 * 1024 * 1024, 0));
  run();
  ASSERT_TRUE(slow->holding());
  for (int second = 0; second < 5; ++second) {
    slow->arrive(100'000);
    advance(seconds(1));  // the tick sees them
  }
  advance(seconds(8));
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  advance(seconds(1));
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
}

std::size_t pongs(const SessionTest::Link& link) {
  const auto records = link.peer->state().records;
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.type == byteOf(MsgType::pong);
  }));
}

// The session's queue busy for 12 s, longer than the silence limit (an encoder opening on a loaded
// machine), while the peer pings every 2 s from its own queue: its pings wait to be read and the
// watchdog's ticks come late. The peer was talking all along; once it stops, the usual limit holds.
TEST_F(SessionTest, AQueueBusyLongerThanTheLimitIsNotThePeersSilence) {
  peerQueue = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.peer");
  Link link = paired();
  ASSERT_EQ(link.session->phase(), Session::Phase::established);
  const std::size_t before = pongs(link);
  std::vector<std::string> lines = loggedLines(
      [&] {
        queue->async([&] {
          for (int second = 1; second <= 12; ++second) {
            queue->manualClock().advance(seconds(1));
            if (second % 2 == 0) link.peer->sendRecord(MsgType::ping, ping());
            peerQueue->runUntilIdle();
          }
        });
        run();
      },
      "session ");
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("silent"))));
  EXPECT_EQ(pongs(link), before + 6);

  advance(seconds(8));
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  lines = loggedLines([&] { advance(seconds(1)); }, "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(": silent for 8s")));
}

// The same queue held up with a peer that says nothing meanwhile: the late tick's lateness is the
// host's, so the silence is counted over the time the watchdog could look, and the link closes
// once that reaches the limit, not at the first tick after the wait.
TEST_F(SessionTest, ALateTickDoesNotChargeTheHostsLatenessToThePeer) {
  Link link = paired();
  queue->async([&] { queue->manualClock().advance(seconds(12)); });
  run();
  // One interval of the twelve was the peer's, and seven more pass.
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  advance(seconds(7));
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  advance(seconds(1));
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
}

// A peer that takes nothing it is sent and then falls quiet (its own queue never runs, as a peer
// that stopped reading and whose sends wait in the network): it is closed as silent, and the line
// before says what waited for it.
TEST_F(SessionTest, APeerThatReadsNothingIsClosedAsSilentSayingWhatWaited) {
  peerQueue = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.peer");
  Link link = paired();
  ASSERT_EQ(link.session->phase(), Session::Phase::established);
  for (int i = 0; i < 3; ++i) link.peer->sendRecord(MsgType::ping, ping());
  peerQueue->runUntilIdle();
  const std::vector<std::string> lines = loggedLines([&] { advance(seconds(10)); }, "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  // Three pongs of 16 bytes, sealed: the type byte and the 16-byte tag around each.
  EXPECT_THAT(lines, IsSupersetOf({::testing::HasSubstr(": 99 bytes still wait to be sent to it"),
                                   ::testing::HasSubstr(": silent for 8s")}));
}

// Keeps every frame the session sends from the moment the test says, as a network that takes
// nothing more: the frames wait in the transport's queue, or the socket took them and they wait
// for the peer's acknowledgement, as the test says. Of what the network holds, the peer
// acknowledges as much as the test says.
class StalledNetwork final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  enum class Where { queue, network };

  std::size_t pendingSendBytes() const override { return inner_->pendingSendBytes() + queued_; }
  std::uint64_t sentBytes() const override { return inner_->sentBytes() + taken_; }
  SendProgress sendProgress() const override {
    const SendProgress inner = inner_->sendProgress();
    return {inner.acknowledged + acknowledged_, inner.unacknowledged + unacknowledged_};
  }
  void send(Bytes frame) override {
    if (!stalled_) return inner_->send(std::move(frame));
    if (where_ == Where::queue) {
      queued_ += frame.size();
    } else {
      take(frame.size());
    }
  }
  void stall(Where where) {
    stalled_ = true;
    where_ = where;
  }
  // The host holds reading the peer from now on, as it does while too much waits for it.
  void holdReadingNow() { held_ = true; }
  ReadHoldState readHoldState() const override {
    return held_ ? ReadHoldState{true, 1} : inner_->readHoldState();
  }
  // The socket took this much before the stall, none of it acknowledged yet.
  void take(std::uint64_t bytes) {
    taken_ += bytes;
    unacknowledged_ += bytes;
  }
  void acknowledge(std::uint64_t bytes) {
    bytes = std::min(bytes, unacknowledged_);
    unacknowledged_ -= bytes;
    acknowledged_ += bytes;
  }

 private:
  bool stalled_ = false;
  bool held_ = false;
  Where where_ = Where::queue;
  std::size_t queued_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t unacknowledged_ = 0;
  std::uint64_t acknowledged_ = 0;
};

struct StuckCase {
  const char* name;
  int talksFor;  // seconds after its stall in which the peer pings every 2 s
  StalledNetwork::Where where;
  bool held = false;  // the host holds reading the peer meanwhile
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckPeerTest : public SessionTest, public ::testing::WithParamInterface<StuckCase> {};

// A peer that stops acknowledging what it is sent is closed as stuck once none of it has been
// acknowledged for 8 s, and the line before says what waited for it, in the transport's queue or
// in the network; its own talk meanwhile, for a while or all along, changes nothing.
TEST_P(StuckPeerTest, APeerThatTakesNothingIsClosedAsStuckSayingWhatWaited) {
  std::shared_ptr<StalledNetwork> network;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    network = std::make_shared<StalledNetwork>(std::move(inner));
    return network;
  };
  Link link = paired();
  ASSERT_EQ(link.session->phase(), Session::Phase::established);
  advance(seconds(1));
  network->stall(GetParam().where);
  if (GetParam().held) network->holdReadingNow();
  int second = 0;
  const auto talkAndWait = [&](int seconds) {
    for (const int end = second + seconds; second < end; ++second) {
      if (second < GetParam().talksFor && second % 2 == 0) {
        link.peer->sendRecord(MsgType::ping, ping());
      }
      advance(std::chrono::seconds(1));
    }
  };
  std::vector<std::string> lines = loggedLines([&] { talkAndWait(8); }, "session ");
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  lines = loggedLines([&] { talkAndWait(2); }, "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
  // A pong of 16 bytes, sealed (the type byte and the 16-byte tag around it), for each ping.
  const int pings = (std::min(GetParam().talksFor, second) + 1) / 2;
  EXPECT_THAT(lines, IsSupersetOf({::testing::HasSubstr(": " + std::to_string(33 * pings) +
                                                        " bytes still wait to be sent to it"),
                                   ::testing::HasSubstr(": stuck for 8s")}));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("silent"))));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, StuckPeerTest,
    ::testing::Values(StuckCase{"talksForAWhile", 4, StalledNetwork::Where::queue},
                      StuckCase{"talksAllAlong", 10, StalledNetwork::Where::queue},
                      // The socket took everything: nothing waits in the transport's queue, and
                      // all of it waits unacknowledged.
                      StuckCase{"unacknowledgedInTheNetwork", 10, StalledNetwork::Where::network},
                      // A hold of the host's own making stops the silence clock, never this one.
                      StuckCase{"whileTheHostHoldsReadingIt", 4, StalledNetwork::Where::network,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// A weak mobile link: the socket took 8 MB a while ago and takes nothing more of a 6 MB picture
// until much of it has drained, but the peer acknowledges a little of it every second. However
// slowly, it is never stuck; once its acknowledgements stop, it is, 8 s later.
TEST_F(SessionTest, APeerAcknowledgingAtAnyPaceIsNeverStuckUntilItStops) {
  for (const std::uint64_t pace :
       {std::uint64_t{10'000}, std::uint64_t{100'000}, std::uint64_t{1}}) {
    SCOPED_TRACE(pace);
    std::shared_ptr<StalledNetwork> network;
    wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
      network = std::make_shared<StalledNetwork>(std::move(inner));
      return network;
    };
    Link link = paired();
    ASSERT_EQ(link.session->phase(), Session::Phase::established);
    network->stall(StalledNetwork::Where::queue);
    network->take(8'000'000);
    link.session->sendAsync(MsgType::clipboardImageOut, Bytes(6'000'000, 0x5a));
    run();
    const auto pingFor = [&](int seconds, std::uint64_t acknowledged) {
      for (int second = 0; second < seconds; ++second) {
        network->acknowledge(acknowledged);
        if (second % 2 == 0) link.peer->sendRecord(MsgType::ping, ping());
        advance(std::chrono::seconds(1));
      }
    };
    std::vector<std::string> lines = loggedLines([&] { pingFor(60, pace); }, "session ");
    EXPECT_NE(link.session->phase(), Session::Phase::closed);
    EXPECT_THAT(lines, ::testing::IsEmpty());

    lines = loggedLines([&] { pingFor(8, 0); }, "session ");
    EXPECT_NE(link.session->phase(), Session::Phase::closed);
    lines = loggedLines([&] { pingFor(1, 0); }, "session ");
    EXPECT_EQ(link.session->phase(), Session::Phase::closed);
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(": stuck for 8s")));
  }
}

// Holds back every frame while the test says, as a socket does while its reader cannot get to
// it: the held bytes are reported as unread, not as received.
class StalledReader final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;

  std::uint64_t receivedBytes() const override { return inner_->receivedBytes() - heldBytes_; }
  std::uint64_t unreadBytes() const override { return inner_->unreadBytes() + heldBytes_; }
  void start() override {
    ForwardingTransport::start();
    std::weak_ptr<ForwardingTransport> weak = weak_from_this();
    inner_->onFrame = [weak](Bytes frame) {
      auto self = std::static_pointer_cast<StalledReader>(weak.lock());
      if (!self) return;
      if (self->stalled_) {
        self->heldBytes_ += frame.size();
        self->held_.push_back(std::move(frame));
      } else if (self->onFrame) {
        self->onFrame(std::move(frame));
      }
    };
  }

  void stall() { stalled_ = true; }
  void resume() {
    stalled_ = false;
    for (auto& frame : held_) {
      heldBytes_ -= frame.size();
      if (onFrame) onFrame(std::move(frame));
    }
    held_.clear();
  }

 private:
  bool stalled_ = false;
  std::vector<Bytes> held_;
  std::uint64_t heldBytes_ = 0;
};

struct UnreadCase {
  const char* name;
  int pingsUntil;  // the peer pings every 2 s up to this second
  Duration openAt;
  std::optional<Duration> closedAt;
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class UnreadBytesTest : public SessionTest, public ::testing::WithParamInterface<UnreadCase> {};

// The watchdog ticks on time but the frames wait unread: what has reached the host is heard.
TEST_P(UnreadBytesTest, BytesWaitingToBeReadAreHeard) {
  std::shared_ptr<StalledReader> reader;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    reader = std::make_shared<StalledReader>(std::move(inner));
    return reader;
  };
  Link link = paired();
  const std::size_t before = pongs(link);
  reader->stall();
  const auto step = [&](int second) {
    if (second % 2 == 0 && second <= GetParam().pingsUntil) {
      link.peer->sendRecord(MsgType::ping, ping());
    }
    advance(seconds(1));
  };
  int second = 1;
  for (; seconds(second) <= GetParam().openAt; ++second) {
    step(second);
    ASSERT_NE(link.session->phase(), Session::Phase::closed) << second << " s";
  }
  if (GetParam().closedAt) {
    for (; seconds(second) <= *GetParam().closedAt; ++second) step(second);
    EXPECT_EQ(link.session->phase(), Session::Phase::closed);
    return;
  }
  reader->resume();
  run();
  EXPECT_EQ(pongs(link), before + static_cast<std::size_t>(GetParam().pingsUntil / 2));
  EXPECT_TRUE(link.spy->closeCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, UnreadBytesTest,
    ::testing::Values(UnreadCase{"peerTalksThroughout", 20, seconds(20), std::nullopt},
                      // Its last ping reached the host at 4 s: silent from there.
                      UnreadCase{"peerStops", 4, seconds(12), seconds(13)}),
    [](const auto& info) { return std::string(info.param.name); });

// A stranger that trickles bytes in during the handshake holds no session slot: the handshake
// has 10 s from the accept whatever arrives, a frame or a byte of one.
struct TrickledHandshakeCase {
  const char* name;
  // A resume hello (without its proof) arrives this long after the accept; none: no frame.
  std::optional<Duration> helloAt;
};

void PrintTo(const TrickledHandshakeCase& c, std::ostream* os) { *os << c.name; }

class TrickledHandshakeTest : public SessionTest,
                              public ::testing::WithParamInterface<TrickledHandshakeCase> {};

TEST_P(TrickledHandshakeTest, ClosesAtTheDeadlineWithALine) {
  std::shared_ptr<TricklingTransport> slow;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    slow = std::make_shared<TricklingTransport>(std::move(inner));
    return slow;
  };
  const Bytes id = randomBytes(16);
  const PairedDevice device = host.store().addDevice(id, "Tablet");
  Link link = connect();
  link.peer->open();
  run();
  std::vector<std::string> lines = loggedLines(
      [&] {
        for (int second = 1; second <= 10; ++second) {
          if (GetParam().helloAt && *GetParam().helloAt == seconds(second)) {
            TestPeer::Options options = withoutProof();
            options.deviceId = id;
            link.peer->resume(device.key, hostId(), options);
            run();
          }
          slow->arrive(1);
          advance(seconds(1));
          ASSERT_NE(link.session->phase(), Session::Phase::closed) << second << " s";
        }
        slow->arrive(1);
        advance(seconds(1));
      },
      "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_TRUE(link.peer->state().closed);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(": handshake not done within 10s")));
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, TrickledHandshakeTest,
    ::testing::Values(TrickledHandshakeCase{"noFrame", std::nullopt},
                      // A frame late in the handshake does not move its deadline either.
                      TrickledHandshakeCase{"helloAfterNineSeconds", seconds(9)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Sending ---------------------------------------------------------------------------------

TEST_F(SessionTest, RecordsSentBeforeTheHandshakeAreDroppedNotQueued) {
  Link link = connect();
  link.session->sendAsync(MsgType::status, jsonData(JsonValue::object()));
  run();
  link.peer->pair(code());
  run();
  link.session->sendAsync(MsgType::clipboardOut, bytesOf("after"));
  run();

  const TestPeer::State state = link.peer->state();
  ASSERT_EQ(state.records.size(), 3u);
  EXPECT_EQ(state.records[0].type, byteOf(MsgType::paired));
  EXPECT_EQ(state.records[0].counter, 0u);
  EXPECT_EQ(state.records[2].type, byteOf(MsgType::clipboardOut));
  EXPECT_EQ(state.records[2].payload, bytesOf("after"));
  EXPECT_EQ(state.records[2].counter, 2u);
}

struct BadRecordCase {
  const char* name;
  Bytes frame;
  WireError expected;
};

void PrintTo(const BadRecordCase& c, std::ostream* os) { *os << c.name; }

class BadRecordTest : public SessionTest, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(BadRecordTest, ARecordThatDoesNotOpenEndsTheLink) {
  Link link = paired();
  link.peer->sendFrame(GetParam().frame);
  run();
  EXPECT_TRUE(link.peer->state().closed);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(Optional(LinkError(GetParam().expected))));
  EXPECT_EQ(*link.closed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecordTest,
    ::testing::Values(BadRecordCase{"shorterThanTag", Bytes(15, 1), WireError::truncated()},
                      BadRecordCase{"forged", Bytes(40, 1),
                                    WireError::badMessage("authenticationFailure")}),
    [](const auto& info) { return std::string(info.param.name); });

// --- STATUS ----------------------------------------------------------------------------------

struct StatusCase {
  const char* name;
  SystemStatus system;
  const char* expected;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTest : public SessionTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, ReportsTheMachineAsTheProbeSeesIt) {
  Link link = paired();
  host.status().set(GetParam().system);
  queue->async([&] { link.session->sendStatus(); });
  run();
  const auto records = link.peer->state().records;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].type, kStatus);
  EXPECT_EQ(stringOf(records[2].payload), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, StatusTest,
    ::testing::Values(
        StatusCase{"unknown", SystemStatus{},
                   R"({"message":null,"screenRecording":false,"accessibility":false,)"
                   R"("lidClosed":false,"locked":false,"battery":null,"displayMode":"mirror"})"},
        StatusCase{"laptop", SystemStatus{true, true, true, true, Battery{57, true}},
                   R"({"message":null,"screenRecording":true,"accessibility":true,)"
                   R"("lidClosed":true,"locked":true,"battery":{"percent":57,"onPower":true},)"
                   R"("displayMode":"mirror"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, StatusRepeatsTheLastMessageAndExtraKeysWin) {
  Link link = paired();
  const auto send = [&](const char* extra) {
    queue->async([&, extra] { link.session->sendStatus(JsonValue::parse(extra)); });
    run();
    return link.peer->state().records.back().json();
  };

  EXPECT_EQ(send(R"({"message":"Update the app"})")["message"], "Update the app");
  EXPECT_EQ(send("{}")["message"], "Update the app");
  EXPECT_TRUE(send(R"({"message":null})")["message"].is_null());
  EXPECT_TRUE(send("{}")["message"].is_null());

  const JsonValue replaced = send(R"({"displayMode":"fit","unlock":"done"})");
  EXPECT_EQ(replaced["displayMode"], "fit");
  EXPECT_EQ(replaced["unlock"], "done");
  // A replaced key keeps its place; new keys follow the built-in ones.
  std::vector<std::string> keys;
  for (const auto& item : replaced.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("message", "screenRecording", "accessibility", "lidClosed",
                                "locked", "battery", "displayMode", "unlock"));
}

// --- Closing ---------------------------------------------------------------------------------

TEST_F(SessionTest, PoliteCloseSaysGoodbyeThenClosesAQuarterSecondLater) {
  Link link = paired();
  link.session->closeOnPurpose("Now in use from Pixel");
  run();
  // Records still flow during the goodbye.
  link.session->sendAsync(MsgType::clipboardOut, bytesOf("late"));
  run();

  TestPeer::State state = link.peer->state();
  ASSERT_EQ(state.records.size(), 4u);
  EXPECT_EQ(state.records[2].type, kStatus);
  EXPECT_EQ(state.records[2].json()["bye"], "Now in use from Pixel");
  EXPECT_EQ(state.records[3].type, byteOf(MsgType::clipboardOut));

  advance(milliseconds(249));
  EXPECT_FALSE(link.peer->state().closed);
  advance(milliseconds(1));
  state = link.peer->state();
  EXPECT_TRUE(state.closed);
  EXPECT_EQ(state.records.size(), 4u);
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
}

TEST_F(SessionTest, PoliteCloseDuringTheHandshakeClosesAtOnceAndSaysNothing) {
  Link link = connect();
  link.peer->pair(code(), withoutProof());
  run();
  const std::size_t framesBefore = link.spy->sent().size();
  link.session->closeOnPurpose("Disconnected from the computer");
  run();
  EXPECT_TRUE(link.peer->state().closed);
  EXPECT_EQ(link.spy->sent().size(), framesBefore);
}

TEST_F(SessionTest, CloseWithAReasonEndsTheLinkAndIsIgnoredOnceClosed) {
  Link link = paired();
  link.session->close("device removed");
  run();
  EXPECT_TRUE(link.peer->state().closed);
  link.session->close("host quitting");
  run();
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
}

TEST_F(SessionTest, TeardownRunsOnceWhereverTheClosesComeFrom) {
  Link link = paired();
  link.session->close("host quitting");
  link.session->closeOnPurpose("Disconnected");
  link.peer->close();
  link.peer->sendRecord(MsgType::ping, ping());
  run();
  advance(seconds(12));
  EXPECT_EQ(*link.closed, 1);
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
}

// The transports promise one close; the session does not rely on it.
TEST_F(SessionTest, ASecondCloseFromTheTransportTearsNothingDownAgain) {
  TestPeer::Options options;
  options.sendProof = false;  // an unfinished pairing, whose attempt teardown ends
  Link link = paired(options);
  link.peer->close();
  run();
  ASSERT_EQ(*link.closed, 1);
  const std::string codeAfterClose = code();
  link.spy->deliverCloseAgain(std::nullopt);
  link.spy->deliverCloseAgain(WireError::truncated());
  run();
  EXPECT_EQ(*link.closed, 1);
  EXPECT_EQ(code(), codeAfterClose);
}

struct PairingAtCloseCase {
  const char* name;
  bool complete;
};

void PrintTo(const PairingAtCloseCase& c, std::ostream* os) { *os << c.name; }

class PairingAtCloseTest : public SessionTest,
                           public ::testing::WithParamInterface<PairingAtCloseCase> {};

TEST_P(PairingAtCloseTest, AnUnfinishedPairingEndsItsAttemptAtClose) {
  TestPeer::Options options;
  options.sendProof = GetParam().complete;
  Link link = paired(options);
  const std::string codeBeforeClose = code();
  link.peer->close();
  run();
  EXPECT_EQ(*link.closed, 1);
  // An unfinished attempt retires its code at close; a finished one already did.
  EXPECT_EQ(code() != codeBeforeClose, !GetParam().complete);
  // Either way the code is free for the next device.
  Link next = connect();
  next.peer->pair(code());
  run();
  EXPECT_TRUE(next.peer->state().established);
}

INSTANTIATE_TEST_SUITE_P(Attempts, PairingAtCloseTest,
                         ::testing::Values(PairingAtCloseCase{"unfinished", false},
                                           PairingAtCloseCase{"finished", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InputOwnerCase {
  const char* name;
  bool ownsInput;
};

void PrintTo(const InputOwnerCase& c, std::ostream* os) { *os << c.name; }

class InputAtCloseTest : public SessionTest,
                         public ::testing::WithParamInterface<InputOwnerCase> {};

TEST_P(InputAtCloseTest, ReleasesHeldInputOnlyWhenTheSessionOwnedIt) {
  Link link = paired();
  auto injector = host.injector();
  const std::string owner = GetParam().ownsInput ? link.session->id : "another session";
  injector->setOwner(owner);
  injector->key(0, true, 0, false);  // "a" held down
  injector->button(0, true, 1);      // left button held down
  host.sink().take();

  link.peer->close();
  run();

  if (GetParam().ownsInput) {
    EXPECT_THAT(host.sink().events(), IsSupersetOf({ButtonUp(1), KeyUp(38)}));
    EXPECT_FALSE(injector->owner());
  } else {
    EXPECT_THAT(host.sink().events(), IsEmpty());
    EXPECT_THAT(injector->owner(), Optional(owner));
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, InputAtCloseTest,
                         ::testing::Values(InputOwnerCase{"owner", true},
                                           InputOwnerCase{"notOwner", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth::test
