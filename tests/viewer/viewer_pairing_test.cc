/*
 * Drives one pairing attempt at a time through scripted routes in virtual time, with the test
 * playing the host. pair() starts the attempt, win() connects the first dial and answers the
 * handshake, and the host then sends its information and the paired record, whose contents decide
 * the outcome. Outcomes come back on a second queue, so settle() has to drain the pairing queue
 * before the main one. Tests that loop over cases finish the old attempt and then build new queues
 * and routes for the next.
 */
#include "viewer/viewer_pairing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_queue.h"
#include "support/scripted_host_link.h"
#include "support/scripted_routes.h"
#include "wire/json.h"
#include "wire/pairing_code.h"
#include "wire/session_keys.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

const Bytes kDeviceId = Bytes(16, 0x11);
const Bytes kHostId = Bytes(16, 0xab);
const Bytes kKey = Bytes(32, 0x5c);
// Given to pair() as typed, while win() derives its key from the normalised form, so the handshake
// succeeds only if the pairing normalises the code too.
const std::string kCode = "7k3m-q9xz";
const std::string kRoom = std::string(64, 'e');
const std::string kCallerRelay = "wss://relay.example.com/v1/phone/" + std::string(64, 'c');
constexpr std::uint8_t kHostInfo = 1;
constexpr std::uint8_t kPaired = 2;

// The paired record is the raw key followed directly by JSON text, with no length between them, so
// the reader has to know the key's size.
Bytes pairedPayload(const Bytes& key, const std::string& json) {
  Bytes payload = key;
  const Bytes text = bytesOf(json);
  payload.insert(payload.end(), text.begin(), text.end());
  return payload;
}

// One pairing attempt on a ManualQueue over scripted routes; the main queue is a second one, so a
// test sees when the completion is handed over.
class ViewerPairingTest : public ::testing::Test {
 protected:
  // An attempt lives until its wait is over: let it end, so that nothing it holds is left.
  void TearDown() override {
    // The two limits added together outlast an attempt that uses up the race and then the wait for
    // records. Draining main last runs a completion still queued there while the fixture it
    // captured exists.
    queue->advance(ViewerPairing::kRecordWait + ViewerPairing::kRaceTimeout);
    main->runUntilIdle();
  }

  void pair(std::size_t directCount = 1, std::optional<std::string> relay = std::nullopt) {
    std::vector<DirectEndpoint> endpoints;
    for (std::size_t i = 0; i < directCount; ++i) {
      endpoints.push_back(DirectEndpoint::from("192.168.1." + std::to_string(20 + i), 52701));
    }
    ViewerPairing::Dependencies deps;
    deps.main = main;
    deps.makeContext = [this] { return ViewerPairing::Context{queue, routes}; };
    ViewerPairing::pair(
        std::move(endpoints), std::move(relay), 52799, kCode, kDeviceId, Bytes(),
        JsonValue{{"client", "linux"}, {"name", "Desk"}},
        [this](ViewerPairing::Outcome outcome) { outcomes.push_back(std::move(outcome)); }, deps);
    queue->runUntilIdle();
  }

  // The direct route connects as `address` and the host proves itself with the typed code.
  ScriptedHostLink win(std::optional<std::string> address = std::string("192.168.1.20"),
                       std::optional<std::uint16_t> port = 52701) {
    auto transport = routes->dials.at(0)->connect(std::move(address), port);
    return ScriptedHostLink(transport, SessionKeys::pairingPSK(PairingCode::normalize(kCode)),
                            kHostId);
  }

  // The pairing queue goes first because running it is what posts the completion to main.
  void settle() {
    queue->runUntilIdle();
    main->runUntilIdle();
  }

  // Throws on a missing outcome or one of the other kind, which is why the tests assert the count
  // first.
  const ViewerPairing::Result& result() const {
    return std::get<ViewerPairing::Result>(outcomes.at(0));
  }
  const ViewerError& error() const { return std::get<ViewerError>(outcomes.at(0)); }

  // Declared first because the initialisers of main and routes take their clock from it. With one
  // shared clock, advancing this queue also moves the time main sees.
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(queue->sharedClock());
  std::shared_ptr<ScriptedRoutes> routes = std::make_shared<ScriptedRoutes>(queue->clock());
  std::vector<ViewerPairing::Outcome> outcomes;
};

TEST_F(ViewerPairingTest, AWrongCodeFailsWithThePairingsBadProof) {
  pair();
  auto transport = routes->dials.at(0)->connect();
  // The answer is built from the client's own first message but with another code's key, so only
  // the proof can be wrong.
  const auto answer =
      HostAnswer::to(transport->sent.at(0), SessionKeys::pairingPSK("ZZZZZZZZ"), kHostId);
  transport->deliver(answer.serverHello);
  transport->deliver(answer.serverFinished);
  settle();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(error(), ViewerError(HandshakeError::badProof(true)));
}

TEST_F(ViewerPairingTest, CompletesWhenBothRecordsArrivedInEitherOrder) {
  for (bool pairedFirst : {false, true}) {
    SCOPED_TRACE(pairedFirst ? "paired first" : "host information first");
    outcomes.clear();
    // Ends the previous round's attempt on its own queue before that queue is replaced; main and
    // routes are then rebuilt from the new one's clock.
    TearDown();
    queue = std::make_shared<ManualQueue>();
    main = std::make_shared<ManualQueue>(queue->sharedClock());
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    pair();
    auto host = win();
    const std::string info =
        R"({"hostId":"x","name":"Studio","os":"linux","desktop":"gnome","caps":[]})";
    const Bytes paired = pairedPayload(kKey, R"({"hostId":"x","name":"Studio"})");
    if (pairedFirst) {
      host.send(kPaired, paired);
    } else {
      host.send(kHostInfo, info);
    }
    settle();
    EXPECT_TRUE(outcomes.empty());
    if (pairedFirst) {
      host.send(kHostInfo, info);
    } else {
      host.send(kPaired, paired);
    }
    // Handed to the main queue, not called on the pairing queue.
    queue->runUntilIdle();
    EXPECT_TRUE(outcomes.empty());
    main->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    const auto& got = result();
    EXPECT_EQ(got.key, kKey);
    // The id is the hex form of kHostId from the handshake; the hostId "x" in the JSON is not
    // used.
    EXPECT_EQ(got.host.id, "abababababababababababababababab");
    EXPECT_EQ(got.host.name, "Studio");
    EXPECT_EQ(got.host.port, 52701);
    EXPECT_EQ(got.host.addresses, std::vector<std::string>{"192.168.1.20"});
    EXPECT_EQ(got.host.lastAddress, "192.168.1.20");
    EXPECT_EQ(got.host.relayUrl, std::nullopt);
    EXPECT_EQ(got.host.lastLinked, std::nullopt);
    EXPECT_EQ(got.host.pairedAt, queue->clock().wallNow());
    EXPECT_EQ(got.host.os, "linux");
    EXPECT_EQ(got.host.desktop, "gnome");
  }
}

// The attempt completes only once a key and a name are known. An empty name in the information
// does not count by itself, yet an empty name in the paired record does. Information that is not
// an object or exceeds 64 KiB is passed over, so the name must then come from the paired record. A
// paired record of 31 bytes cannot hold the 32-byte key and does not complete the attempt.
TEST_F(ViewerPairingTest, TheNameDecidesWhetherTheRecordsAreComplete) {
  struct Case {
    const char* name;
    std::string info;
    Bytes paired;
    std::optional<std::string> hostName;  // nothing: the wait runs out
  };
  const Case cases[] = {
      {"empty name, paired without one", R"({"name":""})", pairedPayload(kKey, "{}"), std::nullopt},
      {"empty name, paired with an empty one", R"({"name":""})",
       pairedPayload(kKey, R"({"name":""})"), ""},
      {"no name, paired names it", "{}", pairedPayload(kKey, R"({"name":"Den"})"), "Den"},
      {"paired of 31 bytes", R"({"name":"Den"})", Bytes(31, 0x5c), std::nullopt},
      {"information that is no object", "[1,2]", pairedPayload(kKey, R"({"name":"Den"})"), "Den"},
      {"information over 64 KiB", R"({"name":"Big","pad":")" + std::string(70'000, 'x') + "\"}",
       pairedPayload(kKey, "{}"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    TearDown();
    queue = std::make_shared<ManualQueue>();
    main = std::make_shared<ManualQueue>(queue->sharedClock());
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    pair();
    auto host = win();
    host.send(kHostInfo, c.info);
    host.send(kPaired, c.paired);
    settle();
    if (c.hostName) {
      ASSERT_EQ(outcomes.size(), 1u);
      EXPECT_EQ(result().host.name, *c.hostName);
      continue;
    }
    EXPECT_TRUE(outcomes.empty());
    // The wait for records is 5 s: one millisecond short of it nothing may arrive, and the last
    // one brings timedOut and closes the transport.
    queue->advance(4999ms);
    main->runUntilIdle();
    EXPECT_TRUE(outcomes.empty());
    queue->advance(1ms);
    main->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(error(), ViewerError(ViewerLinkError::timedOut));
    EXPECT_TRUE(host.transport()->closedByOwner);
  }
}

// Blanks around the host's address are trimmed and ws or wss is required, with /v1/phone/ and 64
// lower-case hex digits at the end. Otherwise the relay given by the caller stays; a bad address
// does not fail the pairing.
TEST_F(ViewerPairingTest, OnlyAWellFormedRoomAddressReplacesTheCallersRelay) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::string good = "wss://relay.example.com/v1/phone/" + kRoom;
  const Case cases[] = {
      {" " + good, good},
      {"\t" + good + "  ", good},
      {"ws://127.0.0.1:8080/base/v1/phone/" + kRoom, "ws://127.0.0.1:8080/base/v1/phone/" + kRoom},
      {"https://relay.example.com/v1/phone/" + kRoom, kCallerRelay},
      {"wss://relay.example.com/v1/phone/" + std::string(64, 'E'), kCallerRelay},
      {"wss://relay.example.com/v1/phone/" + std::string(63, 'e'), kCallerRelay},
      {"wss://relay.example.com/v1/host/" + kRoom, kCallerRelay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    outcomes.clear();
    TearDown();
    queue = std::make_shared<ManualQueue>();
    main = std::make_shared<ManualQueue>(queue->sharedClock());
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    pair(1, kCallerRelay);
    auto host = win();
    host.send(kHostInfo, jsonText(JsonValue{{"name", "Den"}, {"relay", {{"url", c.url}}}}));
    host.send(kPaired, pairedPayload(kKey, "{}"));
    settle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(result().host.relayUrl, c.expected);
  }
}

// When the winning route reports no address, the host record gets none either, and its port falls
// back to 52799, the one passed to pair(), not the dialled 52701.
TEST_F(ViewerPairingTest, ARouteWithoutAnAddressLeavesTheHostWithoutOne) {
  struct Case {
    const char* name;
    bool relay;
  };
  for (const Case c : {Case{"relay", true}, Case{"question mark", false}}) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    TearDown();
    queue = std::make_shared<ManualQueue>();
    main = std::make_shared<ManualQueue>(queue->sharedClock());
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    std::optional<ScriptedHostLink> host;
    const Bytes psk = SessionKeys::pairingPSK(PairingCode::normalize(kCode));
    if (c.relay) {
      pair(0, kCallerRelay);
      auto transport = routes->relays.at(0)->transport;
      transport->deliverText(R"({"ready":true})");
      host.emplace(transport, psk, kHostId);
    } else {
      pair();
      host.emplace(routes->dials.at(0)->connect(std::nullopt, std::nullopt), psk, kHostId);
    }
    host->send(kHostInfo, R"({"name":"Den"})");
    host->send(kPaired, pairedPayload(kKey, "{}"));
    settle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(result().host.addresses.empty());
    EXPECT_EQ(result().host.lastAddress, std::nullopt);
    EXPECT_EQ(result().host.port, 52799);
    EXPECT_EQ(result().host.relayUrl, c.relay ? std::optional(kCallerRelay) : std::nullopt);
  }
}

// On success the client information given to pair() goes out as a record of type 64, with pairOnly
// added by the pairing itself.
TEST_F(ViewerPairingTest, TellsTheHostWhoItIsAndClosesALittleLater) {
  pair();
  auto host = win();
  host.send(kHostInfo, R"({"name":"Den"})");
  host.send(kPaired, pairedPayload(kKey, "{}"));
  settle();
  const auto records = host.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, 64);
  const auto sent = parseJson(records[0].second);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (JsonValue{{"client", "linux"}, {"name", "Desk"}, {"pairOnly", true}}));

  // The host closing right away changes nothing: the result was decided first.
  host.transport()->endFromFarSide(std::nullopt);
  queue->advance(199ms);
  main->runUntilIdle();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ViewerPairing::Result>(outcomes[0]));
  queue->advance(10s);
  main->runUntilIdle();
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(ViewerPairingTest, TheClientInformationLeavesBeforeTheClose) {
  pair();
  auto host = win();
  host.send(kHostInfo, R"({"name":"Den"})");
  host.send(kPaired, pairedPayload(kKey, "{}"));
  // The link stays open for 200 ms after success so that the record can leave. Main is not drained
  // here: the close does not wait for the completion to run.
  queue->advance(199ms);
  EXPECT_FALSE(host.transport()->closed);
  queue->advance(1ms);
  EXPECT_TRUE(host.transport()->closedByOwner);
  EXPECT_EQ(host.records().size(), 1u);
}

// Only the host information has been sent when the link ends. An orderly end is reported as
// closed, while a relay's close keeps its code and reason.
TEST_F(ViewerPairingTest, ALinkThatClosesBeforeTheRecordsReportsItsClose) {
  struct Case {
    const char* name;
    std::optional<LinkError> error;
    ViewerError expected;
  };
  const Case cases[] = {
      {"orderly", std::nullopt, ViewerLinkError::closed},
      {"relay close", LinkError(RelayClosed{1001, "gone"}), RelayClosed{1001, "gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    TearDown();
    queue = std::make_shared<ManualQueue>();
    main = std::make_shared<ManualQueue>(queue->sharedClock());
    routes = std::make_shared<ScriptedRoutes>(queue->clock());
    pair();
    auto host = win();
    host.send(kHostInfo, R"({"name":"Den"})");
    host.transport()->endFromFarSide(c.error);
    queue->advance(10s);
    main->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(error(), c.expected);
  }
}

TEST_F(ViewerPairingTest, NoRouteAtAllFailsWithNoAddress) {
  pair(0);
  settle();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(error(), ViewerError(ViewerLinkError::noAddress));
}

// A route that neither connects nor fails holds the attempt for 8 s, then it fails.
TEST_F(ViewerPairingTest, ARaceWithNoAnswerGivesUpAfterEightSeconds) {
  pair();
  // The limit is pinned from both sides, with nothing at 7999 ms and an outcome at 8000; the test
  // accepts any error here.
  queue->advance(7999ms);
  settle();
  EXPECT_TRUE(outcomes.empty());
  queue->advance(1ms);
  settle();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ViewerError>(outcomes.at(0)));
}

}  // namespace
}  // namespace tessaranth::test
