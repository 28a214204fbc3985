/*
 * Runs the connector's race between direct and relay routes in virtual time, with no real sockets.
 * A test builds a connector through the fixture, starts it, moves the manual queue's clock, and
 * then plays the network and the host by connecting, failing or answering the scripted routes.
 * Outcomes arrive through the completion callback in a shared list, so its length shows how often
 * the connector reported. Queue, routes and connector belong together: a test that runs several
 * races replaces the queue first, then the routes bound to its clock, clears the results, and
 * builds a new connector.
 */
#include "viewer/viewer_connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_queue.h"
#include "support/scripted_routes.h"
#include "wire/hello.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Different fill bytes keep the two ids and the key apart, so a mix-up between them shows as a
// failed comparison.
const Bytes kDeviceId = Bytes(16, 0x11);
const Bytes kHostId = Bytes(16, 0x22);
const Bytes kKey = Bytes(32, 0x33);
const std::string kRelayUrl = "wss://relay.example.com/v1/phone/" + std::string(64, 'a');

NetworkError networkError(std::errc code) {
  return NetworkError{NetworkError::Category::system, std::make_error_code(code), "scripted"};
}

// Gives fractional seconds, so 200ms becomes 0.2 and can be compared with the plain numbers in the
// case tables.
double secondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

// One race on a ManualQueue over scripted routes, with the host's answers made on demand.
class ViewerConnectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ViewerConnector> make(std::size_t directCount, bool relay, bool commit = true,
                                        Duration timeout = 20s, bool pairing = false) {
    ViewerConnector::Options options;
    for (std::size_t i = 0; i < directCount; ++i) {
      options.direct.push_back(DirectEndpoint::from("192.168.1." + std::to_string(20 + i), 52701));
    }
    if (relay) options.relay = kRelayUrl;
    // The connector calls this after make has returned, so pairing is captured by value. A new
    // handshake comes out of every call, which lets concurrent routes avoid sharing handshake
    // state.
    options.makeHandshake = [pairing] {
      return pairing ? ClientHandshake::pair(kDeviceId, "7K3MQ9XZ", std::nullopt)
                     : ClientHandshake::resume(kDeviceId, kKey, kHostId, std::nullopt);
    };
    options.commit = commit;
    options.timeout = timeout;
    // Results are appended rather than overwritten, so a second report would show up as a size of
    // 2.
    options.completion = [this](ViewerConnector::Result result) {
      results.push_back(std::move(result));
    };
    connector = ViewerConnector::make(queue, routes, std::move(options));
    // Read from the queue's virtual clock, the same one the routes are built on, so since() gives
    // exact offsets from this moment.
    started = queue->clock().now();
    return connector;
  }

  double since(MonoTime at) const { return secondsOf(at - started); }

  // The host answers the hello on `transport` with its hello; returns what it will prove with.
  HostAnswer answerHello(ScriptedTransport& transport, std::uint8_t status = 0) {
    // ASSERT_ macros need a function returning void, so this helper can only record the failure
    // and go on. The answer is computed from the hello actually sent, which is why the route must
    // have sent one first.
    EXPECT_FALSE(transport.sent.empty()) << "no hello was sent";
    auto answer = HostAnswer::to(transport.sent.at(0), kKey, kHostId, status);
    transport.deliver(answer.serverHello);
    return answer;
  }
  // Hello and proof: the route wins.
  HostAnswer answerFully(ScriptedTransport& transport) {
    // Suits the resuming handshake, because the answer is keyed with kKey; a pairing handshake
    // takes its key from the code and would reject this proof.
    auto answer = answerHello(transport);
    transport.deliver(answer.serverFinished);
    return answer;
  }

  const ViewerWon& won(std::size_t index = 0) const {
    // If the race ended the other way, std::get throws, and at() throws if nothing was reported,
    // so a wrong outcome fails the test instead of reading a wrong value.
    return std::get<ViewerWon>(results.at(index));
  }
  const ViewerError& error(std::size_t index = 0) const {
    return std::get<ViewerError>(results.at(index));
  }

  // Must stay declared before routes, whose initializer reads this queue's clock; members are
  // initialized in declaration order.
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<ScriptedRoutes> routes = std::make_shared<ScriptedRoutes>(queue->clock());
  std::shared_ptr<ViewerConnector> connector;
  std::vector<ViewerConnector::Result> results;
  MonoTime started;
};

TEST_F(ViewerConnectorTest, RoutesStartWithTheirHeadStarts) {
  struct Case {
    const char* name;
    std::size_t direct;
    bool relay;
    // Every direct route fails at this time, when given.
    std::optional<Duration> failAllAt;
    // Expected start times in seconds after the race began, in dialling order; relayStart without
    // a value means that no relay may be opened.
    std::vector<double> directStarts;
    std::optional<double> relayStart;
  };
  const Case cases[] = {
      {"three direct and a relay", 3, true, std::nullopt, {0, 0.2, 0.4}, 1.5},
      {"every direct route failed early", 3, true, 900ms, {0, 0.2, 0.4}, 0.9},
      {"only the relay", 0, true, std::nullopt, {}, 0},
      {"only direct routes", 2, false, std::nullopt, {0, 0.2}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue = std::make_shared<ManualQueue>();
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    results.clear();
    make(c.direct, c.relay)->start();
    if (c.failAllAt) {
      // At 900ms the three direct routes, due at 0, 200 and 400ms, have been dialled, while the
      // relay is not due until 1.5s. Failing them now must bring the relay forward to 0.9s.
      queue->advance(*c.failAllAt);
      for (auto& dial : routes->dials) dial->fail(networkError(std::errc::connection_refused));
    }
    // Long enough to pass the relay's 1.5s head start, yet even 0.9s plus 3s stays below the 20s
    // time-out, so the race is still open at the end.
    queue->advance(3s);
    std::vector<double> directStarts;
    for (const auto& dial : routes->dials) directStarts.push_back(since(dial->at));
    ASSERT_EQ(directStarts.size(), c.directStarts.size());
    for (std::size_t i = 0; i < directStarts.size(); ++i) {
      EXPECT_NEAR(directStarts[i], c.directStarts[i], 1e-9) << i;
    }
    ASSERT_EQ(routes->relays.size(), c.relayStart ? 1u : 0u);
    if (c.relayStart) {
      EXPECT_NEAR(since(routes->relays[0]->at), *c.relayStart, 1e-9);
      EXPECT_EQ(routes->relays[0]->url, kRelayUrl);
    }
    EXPECT_TRUE(results.empty());
  }
}

TEST_F(ViewerConnectorTest, TheRelayHelloWaitsForTheRelaysReadyText) {
  struct Case {
    std::vector<std::string> texts;
    std::size_t hellos;
  };
  // Spacing and extra keys make no difference, but the value must be true; other texts, even ones
  // that are not JSON, are ignored without failing the route.
  const Case cases[] = {
      {{R"({"ready":true})"}, 1},
      {{R"({ "ready" : true })"}, 1},
      {{R"({"ready":false})"}, 0},
      {{R"({"waiting":true})", "pong"}, 0},
      // However often the relay says so, the hello leaves once.
      {{R"({"ready":true})", R"({"ready": true, "peer": 2})"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.front());
    queue = std::make_shared<ManualQueue>();
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    results.clear();
    make(0, true, true, 20s)->start();
    // No time has to pass: without direct routes the relay has no head start to wait for.
    queue->runUntilIdle();
    ASSERT_EQ(routes->relays.size(), 1u);
    auto& relay = *routes->relays[0]->transport;
    EXPECT_TRUE(relay.started);
    EXPECT_TRUE(relay.sent.empty());
    for (const auto& text : c.texts) relay.deliverText(text);
    ASSERT_EQ(relay.sent.size(), c.hellos);
    if (c.hellos == 0) {
      // Nothing more happens until the race runs out of time.
      queue->advance(20s);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(error(), ViewerError(ViewerLinkError::timedOut));
      EXPECT_TRUE(relay.closedByOwner);
      continue;
    }
    EXPECT_EQ(relay.sent[0].size(), Hello::kLength);
    answerFully(relay);
    ASSERT_EQ(results.size(), 1u);
    // A relay route reports no peer address at all, unlike a direct route whose address is
    // unknown, which reports a question mark.
    EXPECT_EQ(won().address, std::nullopt);
    EXPECT_EQ(won().port, std::nullopt);
    EXPECT_EQ(won().transport.get(), &relay);
  }
}

TEST_F(ViewerConnectorTest, TheFirstProofWinsAndTheLaterRouteClosesSilently) {
  make(2, false)->start();
  // The second direct route is dialled 200ms after the first, so both exist from here on.
  queue->advance(200ms);
  auto first = routes->dials[0]->connect("192.168.1.20", 52701);
  auto second = routes->dials[1]->connect("192.168.1.21", 52701);
  ASSERT_EQ(first->sent.size(), 1u);  // the hello, at once
  const auto firstAnswer = answerHello(*first);
  const auto secondAnswer = answerHello(*second);
  // The first route connected first and had its hello answered first, yet the second wins, because
  // the race is decided by the host's proof.
  second->deliver(secondAnswer.serverFinished);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(won().transport.get(), second.get());
  // Keys depend on the hello they answer, so the winner must carry those of its own route.
  EXPECT_EQ(won().keys, *secondAnswer.keys);
  EXPECT_EQ(won().hostId, kHostId);
  EXPECT_EQ(won().address, "192.168.1.21");
  EXPECT_EQ(won().port, 52701);
  // Committed: the client's proof follows the hello, and the winner stays open for its receiver.
  ASSERT_EQ(second->sent.size(), 2u);
  EXPECT_EQ(second->sent[1], secondAnswer.keys->clientFinished);
  EXPECT_FALSE(second->closed);
  // The connector has let go of its callbacks, so later frames and closes on the winner no longer
  // reach it and the new owner can set its own.
  EXPECT_FALSE(second->onFrame);
  EXPECT_FALSE(second->onClose);

  EXPECT_TRUE(first->closedByOwner);
  // A valid proof on the losing route comes too late and must not produce a second result.
  first->deliver(firstAnswer.serverFinished);
  queue->advance(30s);  // the time-out fires after the win: nothing changes
  EXPECT_EQ(results.size(), 1u);
  EXPECT_FALSE(second->closed);
}

TEST_F(ViewerConnectorTest, AProbeProvesTheRouteAndClosesIt) {
  make(1, true, /*commit=*/false, 6s)->start();
  queue->runUntilIdle();
  // The zone suffix of a link-local address has to survive into the result unchanged.
  auto transport = routes->dials[0]->connect("fe80::1%eth0", 52701);
  answerFully(*transport);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(won().address, "fe80::1%eth0");
  EXPECT_EQ(transport->sent.size(), 1u);  // no client proof
  EXPECT_TRUE(transport->closedByOwner);
  // Goes past the relay's 1.5s head start but stays short of this probe's 6s time-out.
  queue->advance(2s);
  EXPECT_TRUE(routes->relays.empty());  // the race was over before the relay's turn
}

TEST_F(ViewerConnectorTest, ASocketThatCannotNameItsPeerGivesAQuestionMark) {
  make(1, false)->start();
  queue->runUntilIdle();
  answerFully(*routes->dials[0]->connect(std::nullopt, std::nullopt));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(won().address, "?");
  EXPECT_EQ(won().port, std::nullopt);
}

TEST_F(ViewerConnectorTest, WithNoRouteTheCompletionRunsInsideStart) {
  make(0, false)->start();
  // The queue has not been run since start(), so the report was made synchronously; a caller must
  // have its state ready before calling start().
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error(), ViewerError(ViewerLinkError::noAddress));
  EXPECT_EQ(ViewerLinkError::describe(error(), HostSystem::mac()), "No address known for that Mac");
}

TEST_F(ViewerConnectorTest, WrongAnswersFailTheirRoute) {
  struct Case {
    const char* name;
    bool pairing;
    // What the host sends: its hello (status), then optionally a proof.
    std::uint8_t status;
    bool wrongProof;
    bool notAHello;
    ViewerError expected;
  };
  const Case cases[] = {
      {"refused", false, 1, false, false, HandshakeError::rejected(1)},
      {"wrong proof", false, 0, true, false, HandshakeError::badProof(false)},
      {"wrong code", true, 0, true, false, HandshakeError::badProof(true)},
      {"not our program", false, 0, false, true, HandshakeError::notVembarlow()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue = std::make_shared<ManualQueue>();
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    results.clear();
    make(1, false, true, 20s, c.pairing)->start();
    queue->runUntilIdle();
    auto transport = routes->dials[0]->connect();
    if (c.notAHello) {
      transport->deliver(Bytes{'H', 'T', 'T', 'P'});
    } else {
      // The pairing key is the code's, so a host keyed by the device key fails the proof.
      answerHello(*transport, c.status);
      if (c.wrongProof) transport->deliver(Bytes(32, 0));
    }
    // With a single direct route and no relay, that route's failure ends the race at once, without
    // waiting for the time-out.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(error(), c.expected);
    EXPECT_TRUE(transport->closedByOwner);
  }
}

TEST_F(ViewerConnectorTest, PickPrefersTheHostsOwnWords) {
  const ViewerError refused = HandshakeError::rejected(2);
  const ViewerError badProof = HandshakeError::badProof(false);
  const ViewerError relayClosed = RelayClosed{4001, "gone"};
  const ViewerError network = networkError(std::errc::connection_refused);
  const ViewerError timedOut = networkError(std::errc::timed_out);
  struct Case {
    const char* name;
    std::vector<ViewerError> errors;
    ViewerError expected;
  };
  // The expected error is mostly placed behind weaker ones, so rank and not position must decide.
  // A refusal beats even another handshake error; between two network errors of equal rank the
  // earlier one is kept.
  const Case cases[] = {
      {"none", {}, ViewerLinkError::unreachable},
      {"refusal over the rest", {network, badProof, relayClosed, refused}, refused},
      {"handshake over the relay", {relayClosed, network, badProof}, badProof},
      {"relay over the network", {network, relayClosed}, relayClosed},
      {"else the first", {timedOut, network}, timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewerConnector::pick(c.errors), c.expected);
  }
}

TEST_F(ViewerConnectorTest, WhenEveryRouteFailsThePickedErrorIsReported) {
  // A refusal by the host and a route that timed out connecting: the refusal.
  make(2, false)->start();
  queue->advance(200ms);
  answerHello(*routes->dials[0]->connect(), 1);
  // One failed route does not end the race while another is still connecting; its error is kept
  // until the last route fails.
  EXPECT_TRUE(results.empty());
  routes->dials[1]->fail(NetworkError{NetworkError::Category::timeout,
                                      std::make_error_code(std::errc::timed_out), "bound"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error(), ViewerError(HandshakeError::rejected(1)));

  // A close by the relay and a route refused by the network: the relay's close.
  queue = std::make_shared<ManualQueue>();
  routes = std::make_shared<ScriptedRoutes>(queue->clock());
  results.clear();
  make(1, true)->start();
  queue->runUntilIdle();
  routes->dials[0]->fail(networkError(std::errc::connection_refused));
  ASSERT_EQ(routes->relays.size(), 1u);  // at once: every direct route failed
  routes->relays[0]->transport->endFromFarSide(RelayClosed{4004, "No host in the room"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error(), ViewerError(RelayClosed{4004, "No host in the room"}));

  // A transport that ends without an error counts as closed.
  queue = std::make_shared<ManualQueue>();
  routes = std::make_shared<ScriptedRoutes>(queue->clock());
  results.clear();
  make(1, false)->start();
  queue->runUntilIdle();
  // Ending without an error still fails the route, and as it is the only one, the race ends with
  // it.
  routes->dials[0]->connect()->endFromFarSide(std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error(), ViewerError(ViewerLinkError::closed));
}

TEST_F(ViewerConnectorTest, TheTimeOutEndsTheRaceAndClosesEveryRoute) {
  make(2, true, true, 8s)->start();
  queue->advance(1600ms);
  auto connected = routes->dials[0]->connect();
  answerHello(*connected);  // keys, but never a proof
  ASSERT_EQ(routes->relays.size(), 1u);
  // 1600ms plus 6399ms is 7999ms, one short of the 8s limit; the next millisecond reaches it
  // exactly. A route that has keys but no proof does not extend the limit.
  queue->advance(6399ms);
  EXPECT_TRUE(results.empty());
  queue->advance(1ms);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error(), ViewerError(ViewerLinkError::timedOut));
  EXPECT_TRUE(connected->closedByOwner);
  EXPECT_TRUE(routes->dials[1]->cancelled);  // still connecting: its socket goes
  EXPECT_TRUE(routes->relays[0]->transport->closedByOwner);
  // A late report changes nothing.
  connected->endFromFarSide(networkError(std::errc::connection_reset));
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(ViewerConnectorTest, CancelReportsNothingAndClosesEverything) {
  make(2, true)->start();
  // Exactly the relay's head start, so the race holds a connected route, one still connecting and
  // an open relay when it is cancelled.
  queue->advance(1500ms);
  auto connected = routes->dials[0]->connect();
  connector->cancel();
  EXPECT_TRUE(connected->closedByOwner);
  EXPECT_TRUE(routes->dials[1]->cancelled);
  EXPECT_TRUE(routes->relays[0]->transport->closedByOwner);
  // Passes the default 20s time-out, which must no longer report once the race is cancelled.
  queue->advance(30s);
  EXPECT_TRUE(results.empty());
}

TEST_F(ViewerConnectorTest, ADroppedConnectorStops) {
  make(2, true)->start();
  queue->runUntilIdle();
  auto connected = routes->dials[0]->connect();
  // Nothing else may keep the connector alive: neither pending timers nor the callbacks on its
  // routes. Dropping this reference must therefore close the open transport straight away.
  connector.reset();
  EXPECT_TRUE(connected->closed);
  queue->advance(30s);
  // The second direct route was due at 200ms and the relay at 1.5s; timers that outlive the
  // connector must start neither.
  EXPECT_EQ(routes->dials.size(), 1u);
  EXPECT_TRUE(routes->relays.empty());
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace tessaranth::test
