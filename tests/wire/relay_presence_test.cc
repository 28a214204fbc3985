#include "wire/relay_presence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/relay_server_double.h"
#include "support/test_certificates.h"
#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::test {
namespace {

using Kind = RelayServerDouble::Kind;

TEST(RelayPresenceRulesTest, PresenceUrl) {
  const std::string room(64, 'a');
  struct Case {
    std::string relayUrl;
    std::optional<std::string> presence;
  } cases[] = {
      {"wss://relay.example.org/v1/phone/" + room, "https://relay.example.org/v1/presence/" + room},
      {"ws://127.0.0.1:8080/v1/phone/" + room, "http://127.0.0.1:8080/v1/presence/" + room},
      {"wss://relay.example.org/base/v1/phone/" + room,
       "https://relay.example.org/base/v1/presence/" + room},
      {"ws://[::1]:9/v1/phone/" + room, "http://[::1]:9/v1/presence/" + room},
      {"ftp://relay.example.org/v1/phone/" + room, std::nullopt},
      {"ws://relay.example.org:99999/v1/phone/" + room, std::nullopt},
      {"ws://user@relay.example.org/v1/phone/" + room, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relayUrl);
    EXPECT_EQ(RelayPresence::presenceUrl(c.relayUrl), c.presence);
  }
}

TEST(RelayPresenceRulesTest, ReadAnswer) {
  struct Case {
    unsigned status;
    std::string body;
    std::optional<bool> online;
  } cases[] = {
      {200, R"({"online":true})", true},
      {200, R"({"online": false, "since": 12})", false},
      {404, R"({"online":true})", std::nullopt},
      {204, "", std::nullopt},
      {200, "", std::nullopt},
      {200, "online", std::nullopt},
      {200, R"([{"online":true}])", std::nullopt},
      {200, R"({"online":1})", std::nullopt},
      {200, R"({"online":"true"})", std::nullopt},
      {200, R"({"Online":true})", std::nullopt},
      {200, std::string(100, '[') + std::string(100, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(RelayPresence::readAnswer(c.status, c.body), c.online);
  }
}

// Queries against the relay double over loopback, on a real queue whose time-out runs on a
// manual clock; the answers land on a main queue the test runs.
class RelayPresenceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (control) {
      control->close();
      controlQueue->sync([] {});
    }
    queue->sync([] {});
    main.poll();
  }

  void ask(const RelayServerDouble& relay, const std::string& host = "127.0.0.1",
           std::string anchor = {}) {
    RelayPresence::Options options;
    options.accessKey = std::string(RelayServerDouble::kAccessKey);
    options.extraTrustAnchorPem = std::move(anchor);
    RelayPresence::ask(
        relay.phoneUrl(room, host), queue, main, [this](bool online) { answers.push_back(online); },
        std::move(options));
  }

  // Waits (real time, for sockets) until the relay has seen `count` presence queries end.
  bool queriesEnded(const RelayServerDouble& relay, std::size_t count) {
    return relay.waitUntil([&](const std::vector<RelayServerDouble::Connection>& records) {
      std::size_t ended = 0;
      for (const auto& record : records) ended += record.kind == Kind::presence && record.ended;
      return ended >= count;
    });
  }

  // Waits until `count` answers have arrived, running both queues meanwhile.
  bool answered(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
      queue->sync([] {});
      main.runFor(std::chrono::milliseconds(2));
    }
    return answers.size() >= count;
  }

  // Everything a query that ended has sent to the main queue has arrived there.
  void settle() {
    queue->sync([] {});
    main.runFor(std::chrono::milliseconds(20));
  }

  // The host's control channel in the room, as its relay client holds it.
  void hostOnline(RelayServerDouble& relay) {
    control =
        WebSocketConnection::make(relay.controlUrl(room),
                                  {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
                                   {"X-Room-Secret", hex(secret)}},
                                  controlQueue, "relay control", false);
    controlQueue->async([c = control] { c->start(); });
    controlId = relay.waitForOpen(Kind::control, room);
  }

  Bytes secret = Bytes(32, 7);
  std::string room = RelayServerDouble::roomFor(secret);
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> queue = SerialQueue::make("tessaranth.viewer.presence", clock);
  std::shared_ptr<SerialQueue> controlQueue = SerialQueue::make("tessaranth.relay");
  MainQueue main;
  std::shared_ptr<WebSocketConnection> control;
  int controlId = -1;
  std::vector<bool> answers;
};

// Online while the host's control channel holds the room, offline once it is gone, and a query
// that times out afterwards says nothing, so the last answer stands.
TEST_F(RelayPresenceTest, FollowsTheHostsControlChannel) {
  RelayServerDouble relay;
  hostOnline(relay);
  ask(relay);
  ASSERT_TRUE(answered(1));
  EXPECT_EQ(answers, std::vector<bool>{true});
  const auto query = relay.connections().back();
  EXPECT_EQ(query.kind, Kind::presence);
  EXPECT_EQ(query.target, "/v1/presence/" + room);
  EXPECT_EQ(query.header("X-Tessaranth-Key"), std::string(RelayServerDouble::kAccessKey));
  EXPECT_EQ(query.header("X-Room-Secret"), std::nullopt);

  relay.drop(controlId);
  relay.waitForEnd(controlId);
  ask(relay);
  ASSERT_TRUE(answered(2));
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));

  relay.scriptPresence(
      RelayServerDouble::PresenceAnswer{.status = 200, .body = {}, .silent = true});
  ask(relay);
  relay.waitUntil([](const std::vector<RelayServerDouble::Connection>& records) {
    return records.back().kind == Kind::presence && !records.back().ended;
  });
  // The query waits 5 s for its answer, then gives the connection up.
  advanceAndDrain(*clock, *queue, std::chrono::milliseconds(4999));
  settle();
  EXPECT_FALSE(relay.connections().back().ended) << "given up before 5 s";
  advanceAndDrain(*clock, *queue, std::chrono::milliseconds(1));
  ASSERT_TRUE(queriesEnded(relay, 3));
  settle();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// Answers that do not count are dropped without a word.
TEST_F(RelayPresenceTest, AnswersThatDoNotCountChangeNothing) {
  RelayServerDouble relay;
  const std::string big = R"({"online":true,"pad":")" + std::string(70 * 1024, 'x') + "\"}";
  const RelayServerDouble::PresenceAnswer cases[] = {
      {404, R"({"online":true})"},
      {200, "<html>online</html>"},
      {200, R"({"online":"yes"})"},
      {500, ""},
      {200, big},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    relay.scriptPresence(c);
    ask(relay);
    ASSERT_TRUE(queriesEnded(relay, ++count));
  }
  // A wrong access key is refused by the relay, and that is not an answer either.
  RelayPresence::Options wrongKey;
  wrongKey.accessKey = "ts-relay-v1-ffffffffffffffff";
  relay.scriptPresence(std::nullopt);
  RelayPresence::ask(
      relay.phoneUrl(room), queue, main, [this](bool online) { answers.push_back(online); },
      wrongKey);
  ASSERT_TRUE(queriesEnded(relay, ++count));
  EXPECT_EQ(relay.connections().back().refusedStatus, 401);
  settle();
  EXPECT_TRUE(answers.empty());
}

// "https" verifies the relay's certificate and its name: a certificate for "localhost" answers
// when asked as "localhost" and not when asked by address.
TEST_F(RelayPresenceTest, SecureQueriesCheckTheRelaysName) {
  TestCertificateAuthority authority;
  auto certificate = authority.issue({"localhost"});
  RelayServerDouble relay(
      {.tls = RelayServerDouble::Tls{certificate.certificatePem, certificate.privateKeyPem}});
  ask(relay, "127.0.0.1", authority.certificatePem());
  relay.waitUntil([](const std::vector<RelayServerDouble::Connection>& records) {
    return !records.empty() && records.back().ended;
  });
  settle();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(relay.connections().back().target, "");

  ask(relay, "localhost", authority.certificatePem());
  ASSERT_TRUE(answered(1));
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(relay.connections().back().serverName, "localhost");
}

// A query with no valid presence address is never sent.
TEST_F(RelayPresenceTest, InvalidAddressSendsNothing) {
  RelayServerDouble relay;
  RelayPresence::ask("relay.example.org/v1/phone/" + room, queue, main,
                     [this](bool online) { answers.push_back(online); }, {});
  settle();
  EXPECT_TRUE(relay.connections().empty());
  EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace tessaranth::test
