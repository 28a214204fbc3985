/*
 * Drives RelayClient against a relay server double over loopback and checks its connection states,
 * callbacks, requests and pure rules. Texts the relay sends are handled on the client's queue, and
 * the resulting callbacks run on the main queue, where the fixture appends them to vectors that
 * the tests compare. Tests alternate between advancing a manual clock, which fires retries, pings
 * and the watchdog, and waiting in real time for sockets. Proof that something did not happen
 * comes from a marker text sent behind it, or from a long virtual wait. The rules tests at the end
 * mostly call static functions and need no server.
 */
#include "wire/relay_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/relay_server_double.h"
#include "support/test_certificates.h"
#include "wire/crypto.h"

namespace tessaranth {

// GoogleTest finds this by argument-dependent lookup when it prints a State in a failed
// comparison, so it has to stay in the namespace that encloses RelayClient rather than in the
// anonymous one.
void PrintTo(const RelayClient::State& state, std::ostream* out) {
  // Indexed by the numeric value of the kind, so the order of the names must follow the order of
  // the enumerators in State::Kind. A kind added there without a name here would read past the end
  // of the table.
  static const char* const names[] = {"failed", "off", "connecting", "ready"};
  *out << names[static_cast<int>(state.kind)];
  // The message is printed for failures because two failed states with different sentences would
  // otherwise look the same in a test report.
  if (state.kind == RelayClient::State::Kind::failed) *out << "(\"" << state.message << "\")";
}

namespace test {
namespace {

using Kind = RelayServerDouble::Kind;
using State = RelayClient::State;

// Each upper-case constant holds the same digits as its lower-case partner, so a test can tell
// whether the client folds case or passes the text on as it came.
constexpr const char* kDevice = "0123456789abcdef0123456789abcdef";
constexpr const char* kDeviceUpper = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kChannel = "fedcba9876543210fedcba9876543210";
constexpr const char* kChannelUpper = "FEDCBA9876543210FEDCBA9876543210";
constexpr const char* kReplacedSentence =
    "Another copy of Vembarlow on this computer is using anywhere access";

// A relay client on a real "tessaranth.relay" queue whose timers run on a manual clock, talking
// to the relay double over loopback; its callbacks land on a main queue the test runs. Virtual
// time moves only through advance(); waits for the network are real but never for timers.
class RelayClientTest : public ::testing::Test {
 protected:
  // The client is made but not started, so a test can still change how the server behaves, or
  // replace the client, before the first connection attempt.
  void SetUp() override { makeClient(server.base()); }

  // The order matters: stop() first, then an empty sync so that work already on the relay queue is
  // done, then the release of the client. The last poll runs callbacks still waiting on the main
  // queue while the vectors they append to exist.
  void TearDown() override {
    if (client) {
      client->stop();
      queue->sync([] {});
      client.reset();
    }
    main.poll();
  }

  // Replaces the current client and wires the new one to the same vectors, so states recorded from
  // an earlier client stay unless the test clears them. A base of nullopt gives a client with the
  // relay switched off.
  void makeClient(std::optional<std::string> base, std::string trustAnchor = {}) {
    RelayClient::Dependencies dependencies;
    dependencies.queue = queue;
    dependencies.makePathMonitor = paths.factory();
    dependencies.makeWakeSignal = wakes.factory();
    dependencies.base = std::move(base);
    dependencies.accessKey = std::string(RelayServerDouble::kAccessKey);
    dependencies.extraTrustAnchorPem = std::move(trustAnchor);
    client = RelayClient::make(secret, main, std::move(dependencies));
    client->onState = [this](const State& state) { states.push_back(state); };
    client->onStandby = [this](const std::set<std::string>& devices) {
      standbys.push_back(devices);
    };
    client->onWoke = [this](const std::string& device, bool ok) { woken.emplace_back(device, ok); };
    client->onOpen = [this](const std::string& channel) {
      // Names starting with "e0" are the markers barrier() sends. Keeping them apart leaves opens
      // with just the channels a test announced, which is why a test's own channel names must not
      // start with "e0".
      if (channel.starts_with("e0")) {
        sentinels.push_back(channel);
      } else {
        opens.push_back(channel);
      }
    };
  }

  // Virtual time forward, draining the relay queue at every deadline, then the main queue.
  void advance(double s) {
    advanceAndDrain(*clock, *queue, seconds(s));
    main.poll();
  }

  // Waits (real time, for sockets) until `done` holds, running both queues meanwhile.
  bool eventually(const std::function<bool()>& done) {
    // The relay queue is drained before the main queue, so a callback posted by work just finished
    // is seen in the same round. The 10 s limit is on the real clock. Virtual time stands still
    // here, so a planned retry cannot come due during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      queue->sync([] {});
      main.poll();
      if (done()) return true;
      main.runFor(std::chrono::milliseconds(2));
    }
    return done();
  }

  // Before anything is published the state counts as off, so waiting for off would succeed at once
  // on a client that has never reported.
  State last() const { return states.empty() ? State::off() : states.back(); }
  // Returns true immediately when the last state already matches. A test expecting the same state
  // a second time therefore has to see another state first, or count states.size().
  bool waitForState(const State& state) {
    return eventually([&] { return last() == state; });
  }

  // Starts the client and waits for its control channel to be ready; the channel's record id.
  int startReady() {
    client->start();
    int id = server.waitForOpen(Kind::control, client->room());
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and this function
    // returns the id.
    EXPECT_TRUE(waitForState(State::ready()));
    return id;
  }

  // Once this returns, every text the relay sent on `id` before it has been handled by the
  // client, and `id` is still the client's current control channel (a replaced channel's texts
  // are ignored, so the marker would never arrive).
  bool barrier(int id) {
    // "e0" and a counter padded to 30 digits make 32 hex characters, the length the client accepts
    // as a channel name, and the terminating zero makes 33. The counter rises with every call, so
    // a marker from an earlier barrier cannot satisfy a later one.
    char marker[33];
    std::snprintf(marker, sizeof marker, "e0%030d", ++barriers);
    server.sendText(id, std::string("{\"open\":\"") + marker + "\"}");
    return eventually([&] { return !sentinels.empty() && sentinels.back() == marker; });
  }

  // The id of an open control channel newer than `previous`, waiting for it to appear.
  int waitForNewControl(int previous) {
    // Stays -1 if no such channel appears before the server's wait gives up. With several matches
    // the last record in the list wins.
    int found = -1;
    server.waitUntil([&](const std::vector<RelayServerDouble::Connection>& records) {
      for (const auto& record : records) {
        if (record.kind == Kind::control && record.open && record.id > previous) found = record.id;
      }
      return found >= 0;
    });
    return found;
  }

  // Whether the first state published since `before` states is `state`.
  bool nextStateIs(std::size_t before, const State& state) const {
    return states.size() > before && states[before] == state;
  }

  int controlConnections() const {
    // Counts control records whether or not they are still open, so a result of 1 also shows that
    // there was no reconnection in between.
    int count = 0;
    for (const auto& record : server.connections()) count += record.kind == Kind::control;
    return count;
  }

  std::vector<std::string> textsReceived(int id) const {
    std::vector<std::string> texts;
    for (const auto& message : server.connection(id).received) {
      if (message.text) texts.push_back(message.data);
    }
    return texts;
  }

  // First: it starts OpenSSL before the shared thread pool, so that at exit the pool's threads
  // end (and free their OpenSSL state) before OpenSSL cleans up.
  Bytes secret = randomBytes(32);
  // Members are initialised in declaration order, and both queues take the clock in their
  // initialisers, so it has to come before them.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> queue = SerialQueue::make("tessaranth.relay", clock);
  MainQueue main{clock};
  RelayServerDouble server;
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::shared_ptr<RelayClient> client;

  std::vector<State> states;
  std::vector<std::set<std::string>> standbys;
  std::vector<std::pair<std::string, bool>> woken;
  std::vector<std::string> opens;
  std::vector<std::string> sentinels;
  int barriers = 0;
};

TEST_F(RelayClientTest, ConnectsWithTheRoomAndBothHeaders) {
  int id = startReady();
  auto record = server.connection(id);
  EXPECT_EQ(client->room(), hex(crypto::sha256(secret)));
  EXPECT_EQ(client->room().size(), 64u);
  EXPECT_EQ(record.target, "/v1/host/" + client->room());
  std::vector<std::pair<std::string, std::string>> expected = {
      {"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
      {"X-Room-Secret", hex(secret)}};
  // The handshake carries headers of its own, so just those starting with "X-" are kept. Comparing
  // the whole list then checks the values, their order and that no further "X-" header is sent.
  std::vector<std::pair<std::string, std::string>> relayHeaders;
  for (const auto& header : record.headers) {
    if (header.first.starts_with("X-")) relayHeaders.push_back(header);
  }
  EXPECT_EQ(relayHeaders, expected);
  EXPECT_EQ(states, (std::vector<State>{State::connecting(), State::ready()}));
}

TEST_F(RelayClientTest, TrailingSlashOfThePlainBaseIsDropped) {
  // The client from SetUp was never started, so it can be released without stop(). The exact
  // target compared below would reveal a doubled slash.
  client.reset();
  makeClient(RelayClient::baseFrom((server.base() + "/").c_str(), "wss://unused.invalid"));
  int id = startReady();
  EXPECT_EQ(server.connection(id).target, "/v1/host/" + client->room());
  EXPECT_EQ(server.connection(id).serverName, "");  // no TLS
}

TEST_F(RelayClientTest, RelayOffMeansNoConnectionsAtAll) {
  client.reset();
  makeClient(RelayClient::baseFrom("off", "wss://unused.invalid"));
  client->start();
  // A minute of virtual time is longer than the first retries and the watchdog need, so a client
  // that had begun any of that would show it in the checks that follow.
  advance(60);
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(client->dataConnection(kChannel, SerialQueue::make("tessaranth.session", clock)),
            nullptr);
  EXPECT_EQ(paths.monitoring(), 0);
  EXPECT_TRUE(server.connections().empty());
}

TEST_F(RelayClientTest, BacksOffThenTheWatchdogOvertakesLongDelays) {
  server.refuseUpgrades(503);
  client->start();
  ASSERT_TRUE(waitForState(State::failed("Can't reach the relay")));
  EXPECT_EQ(states,
            (std::vector<State>{State::connecting(), State::failed("Can't reach the relay")}));

  // Attempts at 0, 1, 3, 7, 15 and 31 s: each retry exactly one delay after the failure.
  for (double delay : {1.0, 2.0, 4.0, 8.0, 16.0}) {
    auto before = states.size();
    // Stopping a quarter of a second short and then adding the rest pins each retry to its moment:
    // the first part catches one that is early, the second one that is late.
    advance(delay - 0.25);
    EXPECT_EQ(states.size(), before) << "retried early; delay " << delay;
    advance(0.25);
    ASSERT_TRUE(nextStateIs(before, State::connecting())) << "no retry after " << delay;
    // An attempt publishes two states, connecting and then failed, so two more than before means
    // it has run its course. The next delay counts from this failure, and virtual time has not
    // moved since the attempt began.
    ASSERT_TRUE(eventually([&] { return states.size() == before + 2; }));
    EXPECT_EQ(last(), State::failed("Can't reach the relay"));
  }
  // The sixth attempt began at 31 s and failed; its retry waits 30 s (until 61 s), but the
  // watchdog's first tick more than 20 s after the attempt began (55 s) starts the next one.
  auto before = states.size();
  // 31 s plus 23.75 s is 54.75 s, just before the tick at 55 s. A plain doubling would have made
  // the planned delay 32 s, but it stops growing at 30 s.
  advance(23.75);
  EXPECT_EQ(states.size(), before);
  advance(0.25);
  ASSERT_TRUE(nextStateIs(before, State::connecting()));
  ASSERT_TRUE(eventually([&] { return states.size() == before + 2; }));
  // That attempt cancelled the retry planned for 61 s; its own is planned for 85 s, and the
  // watchdog again comes first, at 80 s.
  before = states.size();
  // From 55 s this reaches 79.75 s. At 75 s exactly 20 s have passed since the attempt began,
  // which is not yet more than 20 s, so a tick there starts nothing and the one at 80 s does.
  advance(24.75);
  EXPECT_EQ(states.size(), before);
  advance(0.25);
  EXPECT_TRUE(nextStateIs(before, State::connecting()));
  // Six attempts from the back-off, at 0, 1, 3, 7, 15 and 31 s, and two from the watchdog, at 55
  // and 80 s.
  EXPECT_TRUE(eventually([&] { return server.connections().size() == 8; }));
}

TEST_F(RelayClientTest, ALostReadyChannelSaysWhyAndRetries) {
  // Being replaced waits 30 s before trying again, while the other endings wait 1 s. The short
  // delay stays at 1 s from case to case because each case gets back to ready before the next one
  // ends the channel.
  struct Case {
    const char* name;
    std::function<void(int id)> end;
    const char* sentence;
    double delay;
  } cases[] = {
      {"replaced", [&](int id) { server.close(id, 4000, "replaced"); }, kReplacedSentence, 30},
      {"reason", [&](int id) { server.close(id, 1011, "going down"); }, "going down", 1},
      {"noReason", [&](int id) { server.close(id, 1000); }, "The relay closed the connection", 1},
      {"dropped", [&](int id) { server.drop(id); }, "Can't reach the relay", 1},
  };
  int id = startReady();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standbys.clear();
    c.end(id);
    ASSERT_TRUE(waitForState(State::failed(c.sentence)));
    // Losing a ready channel publishes one empty standby set, since the devices known through that
    // channel can no longer be counted on.
    EXPECT_EQ(standbys, (std::vector<std::set<std::string>>{{}}));
    auto before = states.size();
    // A channel that had been ready leaves nothing for the watchdog: only the retry reconnects.
    advance(c.delay - 0.25);
    EXPECT_EQ(states.size(), before);
    advance(0.25);
    ASSERT_TRUE(nextStateIs(before, State::connecting()));
    // The new id is carried into the next case, which ends this channel and not the one already
    // gone.
    id = waitForNewControl(id);
    ASSERT_TRUE(waitForState(State::ready()));
  }
}

TEST_F(RelayClientTest, ASilentRelayIsLeftWhileReadyStaysShown) {
  // The server still takes the pings but leaves them unanswered. Counted from ready, the ping goes
  // out at 25 s, the channel is still in use at 39 s and it is abandoned at 40 s.
  server.setPingReplies(false);
  int first = startReady();
  advance(24);
  ASSERT_TRUE(barrier(first));
  EXPECT_TRUE(textsReceived(first).empty());
  advance(1);  // 25 s after ready
  ASSERT_TRUE(eventually([&] { return textsReceived(first) == std::vector<std::string>{"ping"}; }));
  advance(14);  // 10 s after the ping is not yet "more than 10 s"
  // Proves that the first channel is still current at 39 s. The marker does not count as an answer
  // to the ping, or the channel would survive the next second.
  ASSERT_TRUE(barrier(first));
  advance(1);
  int second = waitForNewControl(first);
  EXPECT_TRUE(eventually([&] { return server.connection(first).closeReceived.has_value(); }));
  ASSERT_TRUE(barrier(second));
  // Moving from a silent channel to a new one publishes neither connecting nor failed, so whoever
  // shows the state sees an unbroken ready.
  EXPECT_EQ(states, (std::vector<State>{State::connecting(), State::ready()}));
}

TEST_F(RelayClientTest, AnsweredPingsKeepTheChannel) {
  int id = startReady();
  advance(25);
  ASSERT_TRUE(eventually([&] { return textsReceived(id).size() == 1; }));
  ASSERT_TRUE(barrier(id));  // the pong went out before the marker
  // An answered ping starts a new period of 25 s, so the second one is due at 50 s. Without the
  // barrier before this step, time could move on before the client had handled the pong.
  advance(25);
  ASSERT_TRUE(eventually([&] { return textsReceived(id).size() == 2; }));
  ASSERT_TRUE(barrier(id));
  EXPECT_EQ(textsReceived(id), (std::vector<std::string>{"ping", "ping"}));
  EXPECT_EQ(controlConnections(), 1);
}

TEST_F(RelayClientTest, ControlTextsReachTheirCallbacks) {
  // A field left at nullopt means its callback must not run at all, which differs from a standby
  // callback with an empty set.
  struct Expected {
    std::optional<std::set<std::string>> standby = std::nullopt;
    std::optional<std::pair<std::string, bool>> woke = std::nullopt;
    std::optional<std::string> open = std::nullopt;
  };
  auto q = [](const std::string& text) { return "\"" + text + "\""; };
  // One text leads to at most one callback, tried in the order standby, woke, open. A standby that
  // is not an array of strings is passed over, as is a woke of the wrong length. Standby ids are
  // lower-cased and malformed ones dropped, whereas woke and open keep their case. A missing or
  // non-boolean "ok" counts as false, and a channel needs exactly 32 hex digits.
  struct Case {
    std::string text;
    Expected expected;
  } cases[] = {
      {"{\"standby\":[" + q(kDeviceUpper) + ",\"short\"]}", {std::set<std::string>{kDevice}}},
      {"{\"standby\":[]}", {std::set<std::string>{}}},
      {"{\"standby\":[1," + q(kDevice) + "],\"woke\":" + q(kDevice) + ",\"ok\":true}",
       {std::nullopt, std::pair{std::string(kDevice), true}}},
      {"{\"standby\":\"x\",\"open\":" + q(kChannel) + "}", {std::nullopt, std::nullopt, kChannel}},
      {"{\"standby\":[" + q(kDevice) + "],\"woke\":" + q(kDevice) + ",\"open\":" + q(kChannel) +
           "}",
       {std::set<std::string>{kDevice}}},
      {"{\"woke\":" + q(kDevice) + "}", {std::nullopt, std::pair{std::string(kDevice), false}}},
      {"{\"woke\":" + q(kDeviceUpper) + ",\"ok\":true}",
       {std::nullopt, std::pair{std::string(kDeviceUpper), true}}},
      {"{\"woke\":" + q(kDevice) + ",\"ok\":\"yes\"}",
       {std::nullopt, std::pair{std::string(kDevice), false}}},
      {"{\"woke\":\"short\",\"open\":" + q(kChannel) + "}", {std::nullopt, std::nullopt, kChannel}},
      {"{\"open\":" + q(kChannelUpper) + "}", {std::nullopt, std::nullopt, kChannelUpper}},
      {"{\"open\":" + q(std::string(kChannel).substr(1)) + "}", {}},
      {"{\"open\":" + q(std::string(kChannel) + "0") + "}", {}},
      {"{\"open\":" + q("g" + std::string(kChannel).substr(1)) + "}", {}},
      {"{\"open\":5}", {}},
      {"pong", {}},
      {"PONG", {}},
      {"[\"standby\"]", {}},
      {"not json", {}},
  };
  int id = startReady();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    standbys.clear();
    woken.clear();
    opens.clear();
    server.sendText(id, c.text);
    // Once the marker has come back, an empty vector means the text was ignored, not that it is
    // still on its way.
    ASSERT_TRUE(barrier(id));
    EXPECT_EQ(standbys.empty() ? std::nullopt : std::optional(standbys.back()), c.expected.standby);
    // The comparison above looks at the last entry alone, so this bound is needed to catch a
    // callback that ran twice.
    EXPECT_LE(standbys.size(), 1u);
    EXPECT_EQ(woken.empty() ? std::nullopt : std::optional(woken.back()), c.expected.woke);
    EXPECT_LE(woken.size(), 1u);
    EXPECT_EQ(opens.empty() ? std::nullopt : std::optional(opens.back()), c.expected.open);
    EXPECT_LE(opens.size(), 1u);
  }
}

// One deeply nested text (it overflowed the stack once) is dropped; the channel stays up and the
// next text is handled.
TEST_F(RelayClientTest, ADeeplyNestedTextIsIgnoredAndTheChannelStays) {
  int id = startReady();
  // The brackets balance and a well-formed "open" member follows them, so an empty opens shows
  // that the whole text was dropped and not just its nested part.
  const std::string nested = R"({"x":)" + std::string(20000, '[') + std::string(20000, ']') +
                             R"(,"open":")" + kChannel + R"("})";
  server.sendText(id, nested);
  ASSERT_TRUE(barrier(id));
  EXPECT_TRUE(opens.empty());
  EXPECT_EQ(last(), State::ready());
  EXPECT_TRUE(server.connection(id).open);
  EXPECT_EQ(controlConnections(), 1);

  server.sendText(id, std::string("{\"open\":\"") + kChannel + "\"}");
  ASSERT_TRUE(barrier(id));
  EXPECT_EQ(opens, std::vector<std::string>{kChannel});
}

TEST_F(RelayClientTest, WakeRequestsGoOutOnlyOnAnOpenChannel) {
  client->wake(kDevice);  // not running
  ASSERT_TRUE(eventually([&] { return woken.size() == 1; }));
  // A request that cannot be sent is still answered, with false through the same callback that
  // reports the relay's replies, so the caller is not left waiting.
  EXPECT_EQ(woken.back(), (std::pair{std::string(kDevice), false}));

  // With the upgrade left unanswered the client stays in connecting for as long as the test needs.
  server.holdUpgrades();
  client->start();
  int held = server.waitForOpen(Kind::control, client->room(), true);
  ASSERT_TRUE(waitForState(State::connecting()));
  client->wake(kDevice);  // connecting
  ASSERT_TRUE(eventually([&] { return woken.size() == 2; }));
  EXPECT_EQ(woken.back(), (std::pair{std::string(kDevice), false}));

  server.releaseUpgrades();
  ASSERT_TRUE(waitForState(State::ready()));
  // The request made while connecting was refused, not queued, so nothing is sent late when the
  // channel opens.
  EXPECT_TRUE(server.connection(held).received.empty());
  client->wake(kDevice);
  std::string request = std::string("{\"wake\":\"") + kDevice + "\"}";
  ASSERT_TRUE(eventually([&] { return textsReceived(held) == std::vector<std::string>{request}; }));
  server.sendText(held, std::string("{\"woke\":\"") + kDevice + "\",\"ok\":true}");
  ASSERT_TRUE(eventually([&] { return woken.size() == 3; }));
  EXPECT_EQ(woken.back(), (std::pair{std::string(kDevice), true}));
}

TEST_F(RelayClientTest, SystemWakeReconnectsAtOnceAndResetsTheBackOff) {
  server.refuseUpgrades(503);
  client->start();
  ASSERT_TRUE(waitForState(State::failed("Can't reach the relay")));
  advance(1);
  ASSERT_TRUE(waitForState(State::failed("Can't reach the relay")));
  advance(2);
  ASSERT_TRUE(waitForState(State::failed("Can't reach the relay")));  // next delay: 4 s

  // Attempts ran at 0, 1 and 3 s, so without the wake the next would be due at 7 s. The wake
  // starts one at 3 s without any virtual time passing, and the retry after it comes at 4 s, which
  // shows that the delay went back to 1 s.
  auto before = states.size();
  ASSERT_TRUE(wakes.wake());
  ASSERT_TRUE(eventually([&] { return states.size() == before + 2; }));
  EXPECT_TRUE(nextStateIs(before, State::connecting()));
  EXPECT_EQ(last(), State::failed("Can't reach the relay"));
  before = states.size();
  advance(0.75);
  EXPECT_EQ(states.size(), before);
  advance(0.25);
  EXPECT_TRUE(nextStateIs(before, State::connecting()));
}

TEST_F(RelayClientTest, SystemWakeWhileConnectingStartsAFreshAttempt) {
  server.holdUpgrades();
  client->start();
  int first = server.waitForOpen(Kind::control, client->room(), true);
  ASSERT_TRUE(wakes.wake());
  // Waits until the second attempt is held as well, so that releasing the upgrades cannot complete
  // the first one instead.
  ASSERT_TRUE(server.waitUntil(
      [&](const auto& records) { return records.size() == 2 && records[1].held; }));
  ASSERT_TRUE(server.waitForEnd(first));
  server.releaseUpgrades();
  int second = waitForNewControl(first);
  ASSERT_TRUE(waitForState(State::ready()));
  ASSERT_TRUE(barrier(second));
  // The second attempt publishes no connecting of its own, because that state is already showing.
  EXPECT_EQ(states, (std::vector<State>{State::connecting(), State::ready()}));
}

TEST_F(RelayClientTest, NetworkPathChangesReconnectOnlyWhenSatisfiedAgain) {
  int id = startReady();
  // The monitor has to be registered before the first report, or the report would have no one to
  // go to.
  ASSERT_TRUE(eventually([&] { return paths.monitoring() == 1; }));
  struct Step {
    std::vector<std::string> interfaces;
    bool reconnects;
  } steps[] = {
      {{"eth0"}, false},          // the first report is only remembered
      {{"eth0"}, false},          // unchanged
      {{"eth0", "wlan0"}, true},  // changed and satisfied
      {{}, false},                // unsatisfied: remembered only
      {{"wlan0"}, true},          // satisfied again
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(networkPath(step.interfaces).signature());
    ASSERT_TRUE(paths.report(networkPath(step.interfaces)));
    // In a step that does reconnect, the old channel must end and id moves to its successor. In
    // the others id stays, and the barrier below then proves that the same channel is still
    // current.
    if (step.reconnects) {
      ASSERT_TRUE(server.waitForEnd(id));
      id = waitForNewControl(id);
    }
    ASSERT_TRUE(barrier(id));
  }
  // Reconnections from a ready channel publish nothing while the new channel comes up.
  EXPECT_EQ(states, (std::vector<State>{State::connecting(), State::ready()}));
}

TEST_F(RelayClientTest, StopTearsDownAndNothingFiresAfterwards) {
  int id = startReady();
  ASSERT_EQ(wakes.observing(), 1);
  client->stop();
  ASSERT_TRUE(waitForState(State::off()));
  EXPECT_EQ(standbys, (std::vector<std::set<std::string>>{{}}));
  EXPECT_TRUE(server.waitForEnd(id));
  // Stopping closes the channel with the normal code 1000 and no reason, and does not simply drop
  // the connection.
  EXPECT_EQ(server.connection(id).closeReceived,
            (RelayServerDouble::CloseMessage{1000, std::string()}));
  EXPECT_EQ(paths.monitoring(), 0);
  EXPECT_EQ(wakes.observing(), 0);
  // Two minutes exceed the 25 s ping period, the watchdog's 20 s and the longest retry delay of 30
  // s, so a timer left running would have fired.
  advance(120);
  EXPECT_EQ(controlConnections(), 1);
  EXPECT_EQ(last(), State::off());
}

TEST_F(RelayClientTest, StopCancelsAPendingRetry) {
  server.refuseUpgrades(503);
  client->start();
  ASSERT_TRUE(waitForState(State::failed("Can't reach the relay")));
  client->stop();
  ASSERT_TRUE(waitForState(State::off()));
  auto before = states.size();
  // The retry was due 1 s after the failure. Neither a state nor a second connection may appear,
  // even long after that.
  advance(120);
  EXPECT_EQ(states.size(), before);
  EXPECT_EQ(server.connections().size(), 1u);
  // A new start connects again at once.
  server.refuseUpgrades(std::nullopt);
  startReady();
}

TEST_F(RelayClientTest, DataConnectionJoinsTheAnnouncedChannel) {
  startReady();
  auto sessionQueue = SerialQueue::make("tessaranth.session", clock);
  auto data = client->dataConnection(kChannel, sessionQueue);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->remoteDescription(), "relay");
  EXPECT_TRUE(data->isRelayed());
  // start() and close() are run on the queue given to the connection, which is separate from the
  // client's own.
  sessionQueue->sync([&] { data->start(); });
  int id = server.waitForOpen(Kind::data, client->room());
  auto record = server.connection(id);
  EXPECT_EQ(record.target, "/v1/host/" + client->room() + "/" + kChannel);
  EXPECT_EQ(record.channel, kChannel);
  EXPECT_EQ(record.header("X-Room-Secret"), hex(secret));
  EXPECT_EQ(record.header("X-Tessaranth-Key"), std::string(RelayServerDouble::kAccessKey));
  sessionQueue->sync([&] { data->close(); });
  EXPECT_EQ(client->dataConnection("bad\r\nchannel", sessionQueue), nullptr);
}

// A channel name enters the data channel's path: only the relay's own alphabet gets through, so
// no name can add a path segment, a query or a header line.
TEST(RelayClientChannelName, OnlyLettersDigitsUnderscoreAndDash) {
  // The length limit is tested on both sides: 128 characters pass and 129 do not. The bytes c3 a9
  // are a letter in UTF-8, so the case holds the check to ASCII whatever the locale says.
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"fedcba9876543210fedcba9876543210", true},
      {"A-b_9", true},
      {"x", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"../control", false},
      {"a/b", false},
      {"a?b=c", false},
      {"a#b", false},
      {"a b", false},
      {"bad\r\nchannel", false},
      {"caf\xc3\xa9", false},
      {"a%2fb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelayClient::isChannelName(c.name), c.accepted) << c.name;
  }
  MainQueue main;
  RelayClient::Dependencies dependencies;
  // Neither the client nor a connection is started, so nothing has to listen here. A base is
  // needed all the same, because with the relay off dataConnection() returns null for good names
  // too.
  dependencies.base = "ws://127.0.0.1:9";
  auto client = RelayClient::make(randomBytes(32), main, std::move(dependencies));
  auto queue = SerialQueue::make("tessaranth.session");
  EXPECT_NE(client->dataConnection("A-b_9", queue), nullptr);
  EXPECT_EQ(client->dataConnection("a/../../v1/host/x", queue), nullptr);
  EXPECT_EQ(client->dataConnection(std::string(129, 'a'), queue), nullptr);
}

// Errors met for real: a certificate for another name fails TLS, and says so.
TEST_F(RelayClientTest, SecureRelayAndItsTlsFailure) {
  // The authority is made for this test and unknown to the system, so its certificate is handed to
  // the client as an extra trust anchor.
  TestCertificateAuthority authority;
  auto certificate = authority.issue({"localhost"});
  RelayServerDouble secure(
      {.tls = RelayServerDouble::Tls{certificate.certificatePem, certificate.privateKeyPem}});
  // Both names reach the same server with the same certificate, so the different outcome comes
  // from the name check alone.
  struct Case {
    std::string host;
    State state;
  } cases[] = {
      {"localhost", State::ready()},
      {"127.0.0.1", State::failed("Couldn't make a secure connection to the relay")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    if (client) client->stop();
    queue->sync([] {});
    states.clear();
    makeClient(secure.base(c.host), authority.certificatePem());
    client->start();
    // Two states are expected from each new client, connecting and then the outcome, which is why
    // the list is cleared before the client is made.
    EXPECT_TRUE(eventually([&] { return states.size() == 2; }));
    EXPECT_EQ(last(), c.state);
  }
}

TEST(RelayClientRulesTest, Base) {
  // An absent or empty value takes the default, and just the exact lower-case "off" switches the
  // relay off; "OFF" goes through unchanged. One trailing slash is removed, not all of them, so
  // "//" becomes "/".
  struct Case {
    const char* value;
    std::optional<std::string> base;
  } cases[] = {
      {nullptr, "wss://relay.example.invalid"},
      {"", "wss://relay.example.invalid"},
      {"off", std::nullopt},
      {"ws://127.0.0.1:8080/", "ws://127.0.0.1:8080"},
      {"wss://relay.example.org//", "wss://relay.example.org/"},
      {"wss://relay.example.org/base", "wss://relay.example.org/base"},
      {"OFF", "OFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelayClient::baseFrom(c.value, "wss://relay.example.invalid"), c.base)
        << (c.value ? c.value : "(absent)");
  }
}

// The key the build carries (or the environment's, which is only taken when well-formed).
TEST(RelayClientRulesTest, AccessKeyIsWellFormed) {
  EXPECT_TRUE(RelayClient::isAccessKey(RelayClient::accessKey()));
}

TEST(RelayClientRulesTest, AWellFormedKeyFromTheEnvironmentOverridesTheBuiltInOne) {
  const std::string builtIn = "ts-relay-v1-00000000000000aa";
  // The value ends up in a request header, so the case with a line break matters: taken as given,
  // it would add a header line. The match must cover the whole text, not just its beginning.
  struct Case {
    const char* value;
    std::string key;
  } cases[] = {
      {nullptr, builtIn},
      {"", builtIn},
      {"ts-relay-v1-0123456789abcdef", "ts-relay-v1-0123456789abcdef"},
      // Malformed: the built-in key, never the text given.
      {"ts-relay-v1-0123456789ABCDEF", builtIn},
      {"ts-relay-v1-0123456789abcdef\r\nX-Other: 1", builtIn},
      {"secret", builtIn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelayClient::accessKeyFrom(c.value, builtIn), c.key)
        << (c.value ? c.value : "(absent)");
  }
}

TEST(RelayClientRulesTest, RoomIsTheSha256OfTheSecret) {
  // The digests are written out instead of computed, so a mistake in the hashing code that room()
  // relies on would show here. Comparing with crypto::sha256, as the first test does, would miss
  // it.
  EXPECT_EQ(RelayClient::room(Bytes(32, 0)),
            "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  EXPECT_EQ(RelayClient::room({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RelayClientRulesTest, DeviceIdsAndAccessKeys) {
  // An id is exactly 32 lower-case hex digits. The upper-case form is refused here although the
  // client accepts it in a standby list, where it is lower-cased. The case starting with "g" has
  // the right length, so the digits themselves must be checked.
  struct Case {
    std::string text;
    bool deviceId;
  } ids[] = {
      {kDevice, true},
      {kDeviceUpper, false},
      {std::string(kDevice).substr(1), false},
      {std::string(kDevice) + "0", false},
      {"g123456789abcdef0123456789abcdef", false},
      {"", false},
  };
  for (const auto& c : ids) EXPECT_EQ(RelayClient::isDeviceId(c.text), c.deviceId) << c.text;

  // A key is the fixed prefix followed by exactly 16 lower-case hex digits. The last case has 14
  // digits and a line break, which adds up to the right length, so counting characters is not
  // enough.
  struct KeyCase {
    const char* text;
    bool key;
  } keys[] = {
      {"ts-relay-v1-0123456789abcdef", true},    {"ts-relay-v1-0123456789ABCDEF", false},
      {"ts-relay-v1-0123456789abcde", false},    {"ts-relay-v1-0123456789abcdef0", false},
      {"ts-relay-v2-0123456789abcdef", false},   {"ts-relay-v1-0123456789abcdeg", false},
      {"ts-relay-v1-0123456789abcd\r\n", false},
  };
  for (const auto& c : keys) EXPECT_EQ(RelayClient::isAccessKey(c.text), c.key) << c.text;
}

TEST(RelayClientRulesTest, PlainBasesToOtherMachinesSendTheSecretInClear) {
  struct Case {
    const char* base;
    bool inClear;
  } cases[] = {
      {"wss://relay.example.org", false}, {"ws://127.0.0.1:8080", false},
      {"ws://127.200.1.1", false},        {"ws://localhost:9000/relay", false},
      {"ws://LOCALHOST", false},          {"ws://[::1]:8080", false},
      {"ws://relay.example.org", true},   {"ws://192.0.2.10:8080", true},
      {"ws://[2001:db8::1]:80", true},    {"ws://localhost.example.org", true},
      {"ws://128.0.0.1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelayClient::sendsSecretInClear(c.base), c.inClear) << c.base;
  }
}

TEST(RelayClientRulesTest, Describe) {
  // Wraps an errno value the way a failed socket call reports it, so the cases below can name the
  // plain error codes.
  auto system = [](int code) {
    return LinkError(NetworkError{NetworkError::Category::system,
                                  std::error_code(code, std::system_category()), "system"});
  };
  // Close code 4000 gives its own sentence with or without a reason. For other closes the relay's
  // reason is shown word for word, and an empty one falls back to a fixed sentence. Four system
  // errors are read as having no internet; refusals, time-outs, wire errors and no error at all
  // share the general sentence.
  struct Case {
    const char* name;
    std::optional<LinkError> error;
    const char* sentence;
  } cases[] = {
      {"replaced", LinkError(RelayClosed{4000, "replaced"}), kReplacedSentence},
      {"replacedNoReason", LinkError(RelayClosed{4000, ""}), kReplacedSentence},
      {"closedWithReason", LinkError(RelayClosed{1011, "maintenance"}), "maintenance"},
      {"closedNoCode", LinkError(RelayClosed{std::nullopt, "bye"}), "bye"},
      {"closedSilently", LinkError(RelayClosed{1000, ""}), "The relay closed the connection"},
      {"networkDown", system(ENETDOWN), "No internet connection"},
      {"networkUnreachable", system(ENETUNREACH), "No internet connection"},
      {"notConnected", system(ENOTCONN), "No internet connection"},
      {"hostUnreachable", system(EHOSTUNREACH), "No internet connection"},
      {"refused", system(ECONNREFUSED), "Can't reach the relay"},
      {"timedOut", system(ETIMEDOUT), "Can't reach the relay"},
      {"resolver", LinkError(NetworkError{NetworkError::Category::resolver, {}, "Host not found"}),
       "Can't look up the relay (no internet?)"},
      {"tls", LinkError(NetworkError{NetworkError::Category::tls, {}, "certificate verify failed"}),
       "Couldn't make a secure connection to the relay"},
      {"timeout", LinkError(NetworkError{NetworkError::Category::timeout, {}, "timed out"}),
       "Can't reach the relay"},
      {"wire", LinkError(WireError::truncated()), "Can't reach the relay"},
      {"none", std::nullopt, "Can't reach the relay"},
  };
  for (const auto& c : cases) EXPECT_EQ(RelayClient::describe(c.error), c.sentence) << c.name;
}

}  // namespace
}  // namespace test
}  // namespace tessaranth
