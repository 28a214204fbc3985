#include "wire/web_socket_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/pkt_sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/asio_access.h"
#include "base/serial_queue.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/relay_server_double.h"
#include "support/test_certificates.h"
#include "support/transport_probe.h"
#include "wire/tcp_options.h"

namespace tessaranth::test {
namespace {

using Kind = RelayServerDouble::Kind;
using Record = TransportProbe::Record;

constexpr std::size_t kMiB = 1024 * 1024;

Bytes filled(std::size_t size, std::uint8_t value = 0x5a) { return Bytes(size, value); }

std::string networkCategory(const std::optional<LinkError>& error) {
  if (!error) return "none";
  const auto* network = error->network();
  if (!network) return "not a network error: " + error->describe();
  switch (network->category) {
    case NetworkError::Category::system:
      return "system";
    case NetworkError::Category::resolver:
      return "resolver";
    case NetworkError::Category::tls:
      return "tls";
    case NetworkError::Category::timeout:
      return "timeout";
    case NetworkError::Category::other:
      return "other";
  }
  return "?";
}

// A connection under test on a real queue whose timers run on a manual clock, against a relay
// double on loopback.
class WebSocketConnectionTest : public ::testing::Test {
 protected:
  WebSocketConnectionTest() : WebSocketConnectionTest(RelayServerDouble::Options()) {}
  explicit WebSocketConnectionTest(RelayServerDouble::Options options)
      : relay(std::move(options)) {}

  WebSocketConnection::Headers headers() const {
    return {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
            {"X-Room-Secret", hex(secret)}};
  }

  // Made, probed and started on the queue.
  std::shared_ptr<WebSocketConnection> open(
      TransportProbe& probe, std::string url = {}, bool interactive = false,
      std::optional<std::size_t> limit = std::nullopt, std::string anchor = {},
      std::optional<WebSocketConnection::Headers> extra = {}) {
    if (url.empty()) url = relay.controlUrl(room);
    std::shared_ptr<WebSocketConnection> connection;
    queue->sync([&] {
      connection = WebSocketConnection::make(url, extra.value_or(headers()), queue, "relay control",
                                             interactive, anchor);
      probe.attach(*connection);
      if (limit) connection->setMaxFrameLength(*limit);
      connection->start();
    });
    return connection;
  }

  // Opens a control channel and waits until both ends have it.
  std::pair<std::shared_ptr<WebSocketConnection>, int> openReady(TransportProbe& probe) {
    auto connection = open(probe);
    EXPECT_TRUE(probe.waitForReady());
    return {connection, relay.waitForOpen(Kind::control, room)};
  }

  std::size_t pending(const std::shared_ptr<WebSocketConnection>& connection) {
    return queue->syncValue([&] { return connection->pendingSendBytes(); });
  }

  // Whether every byte handed to send has been taken by the network within a few seconds.
  bool drained(const std::shared_ptr<WebSocketConnection>& connection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending(connection) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void advance(double secondsOfVirtualTime) {
    advanceAndDrain(*clock, *queue, seconds(secondsOfVirtualTime));
  }

  RelayServerDouble relay;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> queue = SerialQueue::make("tessaranth.test", clock);
  Bytes secret = Bytes(32, 0x42);
  std::string room = RelayServerDouble::roomFor(secret);
};

TEST_F(WebSocketConnectionTest, CarriesBinaryAndTextMessagesBothWays) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;

  // An empty message is no frame and no text; the ones after it still arrive.
  relay.sendBinary(id, {});
  relay.sendBinary(id, bytesOf("frame"));
  relay.sendText(id, "");
  relay.sendText(id, "{\"standby\":[]}");
  relay.sendText(id, "h\xc3\xa9llo");
  ASSERT_TRUE(probe.waitUntil([](const Record& r) { return r.texts.size() == 2; }));
  EXPECT_EQ(probe.record().frames, std::vector<Bytes>{bytesOf("frame")});
  EXPECT_EQ(probe.record().texts, (std::vector<std::string>{"{\"standby\":[]}", "h\xc3\xa9llo"}));

  queue->sync([&] {
    connection->send(Bytes{0, 1, 2, 0xff});
    connection->sendText("{\"wake\":\"x\"}");
  });
  ASSERT_TRUE(relay.waitFor(id, [&](const auto& record) { return record.received.size() == 2; }));
  EXPECT_EQ(relay.connection(id).received,
            (std::vector<RelayServerDouble::Message>{{false, std::string("\0\1\2\xff", 4)},
                                                     {true, "{\"wake\":\"x\"}"}}));
  EXPECT_EQ(probe.record().closeCalls, 0);
}

// Bytes that differ from one offset to the next and from one message to the next, so that a
// wrong masking key or offset, or two messages mixed up, cannot go unnoticed.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// Messages of every length encoding go out whole and in order while the relay's pings are
// answered in between: a pong written by the WebSocket layer never lands inside a message.
TEST_F(WebSocketConnectionTest, MessagesOfEveryLengthArriveWholeWithPongsBetweenThem) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;

  const std::size_t sizes[] = {0, 1, 125, 126, 65535, 65536, kMiB + 3, 7};
  std::vector<RelayServerDouble::Message> expected;
  auto burst = [&](std::uint8_t seed) {
    queue->sync([&] {
      for (const auto size : sizes) {
        Bytes message = patterned(size, static_cast<std::uint8_t>(seed + size));
        expected.push_back({false, std::string(message.begin(), message.end())});
        connection->send(std::move(message));
        const std::string text = "text " + std::to_string(size) + " \xc3\xa9";
        expected.push_back({true, text});
        connection->sendText(text);
      }
    });
  };
  for (std::uint8_t round = 0; round < 4; ++round) {
    relay.sendRaw(id, {0x89, 0x02, 'p', round});
    burst(round);
  }
  ASSERT_TRUE(relay.waitFor(
      id, [&](const auto& record) { return record.received.size() == expected.size(); }));
  const auto record = relay.connection(id);
  ASSERT_EQ(record.received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.received[i].text, expected[i].text);
    EXPECT_TRUE(record.received[i].data == expected[i].data)
        << "message of " << expected[i].data.size() << " bytes differs";
  }
  ASSERT_TRUE(relay.waitFor(id, [](const auto& r) { return r.pongsReceived.size() == 4; }));
  EXPECT_EQ(relay.connection(id).pongsReceived,
            (std::vector<std::string>{std::string("p\0", 2), "p\1", "p\2", "p\3"}));
  EXPECT_EQ(probe.record().closeCalls, 0);
  EXPECT_TRUE(drained(connection));
}

TEST_F(WebSocketConnectionTest, SendsTheHeadersItWasGivenInOrder) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  const auto record = relay.connection(id);
  std::vector<std::string> names;
  for (const auto& [name, value] : record.headers) {
    if (name.starts_with("X-")) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"X-Tessaranth-Key", "X-Room-Secret"}));
  EXPECT_EQ(record.header("X-Room-Secret"), hex(secret));
}

struct CloseCase {
  const char* name;
  std::optional<std::uint16_t> sentCode;
  std::string sentReason;
  RelayClosed expected;
  const char* description;
};

TEST_F(WebSocketConnectionTest, CloseMessagesFromTheRelayBecomeRelayClosed) {
  const CloseCase cases[] = {
      {"normal with reason", 1000, "bye", {1000, "bye"}, "relay closed (1000): bye"},
      {"no payload", std::nullopt, "", {1005, ""}, "relay closed (1005)"},
      {"replaced", 4000, "gone", {4000, "gone"}, "relay closed (4000): gone"},
      {"private code", 4001, "some text", {4001, "some text"}, "relay closed (4001): some text"},
      {"going away without reason", 1001, "", {1001, ""}, "relay closed (1001)"},
      {"bad gateway", 1014, "upstream", {1014, "upstream"}, "relay closed (1014): upstream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportProbe probe;
    auto ready = openReady(probe);
    auto connection = std::move(ready.first);
    const int id = ready.second;
    relay.close(id, c.sentCode, c.sentReason);
    ASSERT_TRUE(probe.waitForClose());
    const auto record = probe.record();
    ASSERT_TRUE(record.closeError && record.closeError->relayClosed());
    EXPECT_EQ(*record.closeError->relayClosed(), c.expected);
    EXPECT_EQ(record.closeError->describe(), c.description);
    // The close is answered: the relay's side ends without any clock moving.
    EXPECT_TRUE(relay.waitForEnd(id));
    EXPECT_EQ(probe.record().closeCalls, 1);
  }
}

// Every code a relay may send reaches the owner as it was sent.
TEST_F(WebSocketConnectionTest, EveryCodeTheRelayMaySendReachesTheOwner) {
  std::vector<std::uint16_t> codes = {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010,
                                      1011, 1012, 1013, 1014, 3000, 3999, 4000, 4999};
  for (const auto code : codes) {
    SCOPED_TRACE(code);
    TransportProbe probe;
    auto ready = openReady(probe);
    auto connection = std::move(ready.first);
    const int id = ready.second;
    relay.close(id, code, "why");
    ASSERT_TRUE(probe.waitForClose());
    const auto record = probe.record();
    ASSERT_TRUE(record.closeError && record.closeError->relayClosed())
        << (record.closeError ? record.closeError->describe() : "no error");
    EXPECT_EQ(*record.closeError->relayClosed(), (RelayClosed{code, "why"}));
    EXPECT_TRUE(relay.waitForEnd(id));
  }
}

TEST_F(WebSocketConnectionTest, ConnectionEndWithoutCloseMessageIsAnOrderlyEnd) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  relay.drop(id);
  ASSERT_TRUE(probe.waitForClose());
  EXPECT_EQ(probe.record().closeError, std::nullopt);
}

struct MalformedCase {
  const char* name;
  Bytes rawFrame;  // unmasked server frame
  std::uint16_t codeSentBack;
};

// What the WebSocket layer refuses fails the link with a network error and a close code that
// names the fault; nothing half-decoded reaches the owner.
TEST_F(WebSocketConnectionTest, MalformedMessagesFailTheLink) {
  const MalformedCase cases[] = {
      {"close payload of one byte", {0x88, 0x01, 0x0f}, 1002},
      {"close code 1005 on the wire", {0x88, 0x02, 0x03, 0xed}, 1002},
      {"close code 1006 on the wire", {0x88, 0x02, 0x03, 0xee}, 1002},
      {"close code 1015 on the wire", {0x88, 0x02, 0x03, 0xf7}, 1002},
      {"close code 1004 on the wire", {0x88, 0x02, 0x03, 0xec}, 1002},
      {"close code 2999 on the wire", {0x88, 0x02, 0x0b, 0xb7}, 1002},
      {"close code 999 on the wire", {0x88, 0x02, 0x03, 0xe7}, 1002},
      // "p" and half of a two-byte sequence, then an empty last fragment.
      {"text ending inside a sequence", {0x01, 0x02, 0x70, 0xd8, 0x80, 0x00}, 1007},
      {"text that is not UTF-8", {0x81, 0x02, 0xff, 0xfe}, 1007},
      {"close reason that is not UTF-8", {0x88, 0x04, 0x0f, 0xa1, 0xc3, 0x28}, 1002},
      {"masked frame from the server", {0x82, 0x81, 1, 2, 3, 4, 0x41}, 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportProbe probe;
    auto ready = openReady(probe);
    auto connection = std::move(ready.first);
    const int id = ready.second;
    relay.sendRaw(id, c.rawFrame);
    ASSERT_TRUE(probe.waitForClose());
    EXPECT_EQ(networkCategory(probe.record().closeError), "other");
    EXPECT_TRUE(probe.record().texts.empty());
    EXPECT_TRUE(probe.record().frames.empty());
    ASSERT_TRUE(
        relay.waitFor(id, [&](const auto& record) { return record.closeReceived.has_value(); }));
    EXPECT_EQ(relay.connection(id).closeReceived->code, c.codeSentBack);
  }
}

TEST_F(WebSocketConnectionTest, CloseBeforeReadyCutsAtOnceAndReportsOnce) {
  relay.holdUpgrades();
  TransportProbe probe;
  auto connection = open(probe);
  const int id = relay.waitForOpen(Kind::control, room, /*held=*/true);
  queue->sync([&] {
    connection->close();
    connection->close(WireError::truncated());
  });
  EXPECT_TRUE(relay.waitForEnd(id));
  const auto record = probe.record();
  EXPECT_EQ(record.closeCalls, 1);
  EXPECT_EQ(record.closeError, std::nullopt);
  EXPECT_EQ(record.readyCalls, 0);
}

TEST_F(WebSocketConnectionTest, CloseBeforeStartReportsOnceAndStartsNothing) {
  TransportProbe probe;
  std::shared_ptr<WebSocketConnection> connection;
  queue->sync([&] {
    connection =
        WebSocketConnection::make(relay.controlUrl(room), headers(), queue, "relay control", false);
    probe.attach(*connection);
    connection->close();
    connection->start();
  });
  queue->sync([] {});
  EXPECT_EQ(probe.record().closeCalls, 1);
  EXPECT_TRUE(relay.connections().empty());
}

TEST_F(WebSocketConnectionTest, ConnectTimesOutAfterTenSecondsOnTheQueueClock) {
  relay.holdUpgrades();
  TransportProbe probe;
  auto connection = open(probe);
  const int id = relay.waitForOpen(Kind::control, room, /*held=*/true);
  advance(9.9);
  EXPECT_EQ(probe.record().closeCalls, 0);
  advance(0.1);
  ASSERT_EQ(probe.record().closeCalls, 1);
  EXPECT_EQ(networkCategory(probe.record().closeError), "timeout");
  EXPECT_TRUE(relay.waitForEnd(id));
}

TEST_F(WebSocketConnectionTest, ReadyConnectionOutlivesTheConnectTimeout) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  advance(30);
  EXPECT_EQ(probe.record().closeCalls, 0);
  relay.sendBinary(id, bytesOf("still here"));
  EXPECT_TRUE(probe.waitForFrames(1));
}

struct RefusalCase {
  const char* name;
  std::optional<int> refuseAll;
  std::string path;
  WebSocketConnection::Headers headers;
  int status;
};

TEST_F(WebSocketConnectionTest, RefusedUpgradeIsANetworkError) {
  const std::string key(RelayServerDouble::kAccessKey);
  const std::string goodSecret = hex(secret);
  const std::string otherSecret = hex(Bytes(32, 0x43));
  const std::string hostPath = "/v1/host/" + room;
  const RefusalCase cases[] = {
      {"refused by the relay",
       503,
       hostPath,
       {{"X-Tessaranth-Key", key}, {"X-Room-Secret", goodSecret}},
       503},
      {"no access key", std::nullopt, hostPath, {{"X-Room-Secret", goodSecret}}, 401},
      {"wrong access key",
       std::nullopt,
       hostPath,
       {{"X-Tessaranth-Key", "ts-relay-v1-ffffffffffffffff"}, {"X-Room-Secret", goodSecret}},
       401},
      {"no room secret", std::nullopt, hostPath, {{"X-Tessaranth-Key", key}}, 403},
      {"secret of another room",
       std::nullopt,
       hostPath,
       {{"X-Tessaranth-Key", key}, {"X-Room-Secret", otherSecret}},
       403},
      {"secret on a data channel",
       std::nullopt,
       hostPath + "/" + std::string(32, 'a'),
       {{"X-Tessaranth-Key", key}, {"X-Room-Secret", otherSecret}},
       403},
      {"phone room without key", std::nullopt, "/v1/phone/" + room, {}, 401},
      {"unknown path",
       std::nullopt,
       "/v2/host/" + room,
       {{"X-Tessaranth-Key", key}, {"X-Room-Secret", goodSecret}},
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.refuseUpgrades(c.refuseAll);
    const auto before = relay.connections().size();
    TransportProbe probe;
    auto connection = open(probe, relay.base() + c.path, false, std::nullopt, {}, c.headers);
    ASSERT_TRUE(probe.waitForClose());
    const auto record = probe.record();
    EXPECT_EQ(record.readyCalls, 0);
    EXPECT_EQ(networkCategory(record.closeError), "other");
    if (record.closeError && record.closeError->network()) {
      EXPECT_NE(record.closeError->describe().find(std::to_string(c.status)), std::string::npos)
          << record.closeError->describe();
    }
    const auto records = relay.connections();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().refusedStatus, c.status);
  }
}

TEST_F(WebSocketConnectionTest, PhoneRoomNeedsOnlyTheAccessKey) {
  TransportProbe probe;
  auto connection = open(probe, relay.phoneUrl(room), true, std::nullopt, {},
                         WebSocketConnection::Headers{
                             {"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)}});
  EXPECT_TRUE(probe.waitForReady());
}

TEST_F(WebSocketConnectionTest, OwnerCloseSendsWhatIsQueuedThenNormalClosure) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  queue->sync([&] {
    connection->send(filled(200'000, 1));
    connection->send(filled(10, 2));
    connection->close();
  });
  EXPECT_EQ(probe.record().closeCalls, 1);
  EXPECT_EQ(probe.record().closeError, std::nullopt);
  ASSERT_TRUE(relay.waitForEnd(id));
  const auto record = relay.connection(id);
  ASSERT_EQ(record.received.size(), 2u);
  EXPECT_EQ(record.received[0].data.size(), 200'000u);
  EXPECT_EQ(record.received[1].data, std::string(10, '\2'));
  ASSERT_TRUE(record.closeReceived);
  EXPECT_EQ(record.closeReceived->code, 1000);
  EXPECT_EQ(pending(connection), 0u);
}

TEST_F(WebSocketConnectionTest, UnansweredCloseIsCutOneSecondLater) {
  relay.setRawReading(true);
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  queue->sync([&] { connection->close(); });
  // The close message went out (masked, as from every client) ...
  ASSERT_TRUE(
      relay.waitFor(id, [&](const auto& record) { return record.rawReceived.size() >= 8; }));
  const Bytes raw = relay.connection(id).rawReceived;
  EXPECT_EQ(raw[0], 0x88);
  EXPECT_EQ(raw[1], 0x82);
  EXPECT_EQ(raw[6] ^ raw[2], 0x03);  // 1000, unmasked
  EXPECT_EQ(raw[7] ^ raw[3], 0xe8);
  // ... and nobody answers it: the connection stays until the limit.
  advance(0.9);
  EXPECT_FALSE(relay.connection(id).ended);
  advance(0.1);
  EXPECT_TRUE(relay.waitForEnd(id));
  EXPECT_EQ(probe.record().closeCalls, 1);
}

TEST_F(WebSocketConnectionTest, DroppedTransportCutsTheConnectionSilently) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  queue->sync([&] { connection.reset(); });
  EXPECT_TRUE(relay.waitForEnd(id));
  EXPECT_EQ(probe.record().closeCalls, 0);
}

// The close limit's timer lives on the clock, which may outlive a queue that owns its thread
// (and the socket's I/O context with it); the timer must not keep the socket.
TEST_F(WebSocketConnectionTest, QueueWithItsOwnThreadMayEndBeforeTheCloseLimit) {
  auto ownClock = std::make_shared<ManualClock>();
  auto ownQueue =
      SerialQueue::make("tessaranth.test.own", ownClock, SerialQueue::Threading::dedicatedThread);
  TransportProbe probe;
  std::shared_ptr<WebSocketConnection> connection;
  ownQueue->sync([&] {
    connection = WebSocketConnection::make(relay.controlUrl(room), headers(), ownQueue,
                                           "relay control", false);
    probe.attach(*connection);
    connection->start();
  });
  ASSERT_TRUE(probe.waitForReady());
  const int id = relay.waitForOpen(Kind::control, room);
  ownQueue->sync([&] {
    connection->close();
    connection.reset();
  });
  EXPECT_TRUE(relay.waitForEnd(id));
  ownQueue.reset();
  ownClock.reset();  // drops the pending close timer
  EXPECT_EQ(probe.record().closeCalls, 1);
}

TEST_F(WebSocketConnectionTest, SendAfterCloseDoesNothing) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  queue->sync([&] {
    connection->close();
    connection->send(filled(100));
    connection->sendText("ping");
    EXPECT_EQ(connection->pendingSendBytes(), 0u);
  });
  ASSERT_TRUE(relay.waitForEnd(id));
  EXPECT_TRUE(relay.connection(id).received.empty());
}

TEST_F(WebSocketConnectionTest, SendsBeforeReadyWaitAndGoOutInOrder) {
  relay.holdUpgrades();
  TransportProbe probe;
  auto connection = open(probe);
  const int id = relay.waitForOpen(Kind::control, room, /*held=*/true);
  queue->sync([&] {
    connection->send(bytesOf("one"));
    connection->sendText("two");
    connection->send(filled(1000));
    EXPECT_EQ(connection->pendingSendBytes(), 3u + 3u + 1000u);
  });
  relay.releaseUpgrades();
  ASSERT_TRUE(relay.waitFor(id, [&](const auto& record) { return record.received.size() == 3; }));
  const auto received = relay.connection(id).received;
  EXPECT_EQ(received[0], (RelayServerDouble::Message{false, "one"}));
  EXPECT_EQ(received[1], (RelayServerDouble::Message{true, "two"}));
  EXPECT_EQ(received[2].data.size(), 1000u);
  // The relay may see the last message before the write's completion reaches the queue.
  EXPECT_TRUE(drained(connection));
  EXPECT_EQ(probe.record().readyCalls, 1);
}

TEST_F(WebSocketConnectionTest, CloseFromInsideOnFrameStopsDelivery) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  int frames = 0;
  queue->sync([&, c = connection.get()] {
    auto record = std::move(c->onFrame);
    c->onFrame = [&, c, record](Bytes frame) {
      ++frames;
      record(std::move(frame));
      c->close();
    };
  });
  for (const char* text : {"a", "b", "c"}) relay.sendBinary(id, bytesOf(text));
  ASSERT_TRUE(probe.waitForClose());
  ASSERT_TRUE(relay.waitForEnd(id));
  queue->sync([] {});
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(probe.record().frames.size(), 1u);
  EXPECT_EQ(probe.record().closeCalls, 1);
}

struct LimitCase {
  const char* name;
  std::optional<std::size_t> limitBeforeStart;
  std::optional<std::size_t> limitWhenReady;
  std::size_t messageSize;
  bool delivered;
};

TEST_F(WebSocketConnectionTest, MessageLimitHoldsAndCanBeRaised) {
  const LimitCase cases[] = {
      {"32 MiB by default", std::nullopt, std::nullopt, 32 * kMiB, true},
      {"one byte above 32 MiB", std::nullopt, std::nullopt, 32 * kMiB + 1, false},
      {"small limit, at it", 1024, std::nullopt, 1024, true},
      {"small limit, above it", 1024, std::nullopt, 1025, false},
      {"raised after the handshake", 1024, kMiB, kMiB, true},
      {"asked above the ceiling", 64 * kMiB, std::nullopt, 32 * kMiB + 1, false},
      {"zero means one byte, not unlimited", 0, std::nullopt, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportProbe probe;
    auto connection = open(probe, {}, false, c.limitBeforeStart);
    ASSERT_TRUE(probe.waitForReady());
    const int id = relay.waitForOpen(Kind::control, room);
    if (c.limitWhenReady) {
      queue->sync([&] { connection->setMaxFrameLength(*c.limitWhenReady); });
    }
    relay.sendBinary(id, filled(c.messageSize));
    relay.sendBinary(id, bytesOf("after"));
    if (c.delivered) {
      ASSERT_TRUE(probe.waitForFrames(2));
      EXPECT_EQ(probe.record().frames[0].size(), c.messageSize);
      EXPECT_EQ(probe.record().closeCalls, 0);
      queue->sync([&] { connection->close(); });
    } else {
      ASSERT_TRUE(probe.waitForClose());
      EXPECT_EQ(networkCategory(probe.record().closeError), "other");
      EXPECT_TRUE(probe.record().frames.empty());
      ASSERT_TRUE(probe.record().closeError);
      EXPECT_NE(probe.record().closeError->describe().find("limit"), std::string::npos)
          << probe.record().closeError->describe();
    }
    relay.waitForEnd(id);
  }
}

// The socket of this process bound to `port` on loopback: the client end of a connection.
int socketWithLocalPort(std::uint16_t port) {
  DIR* fds = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port) {
      found = fd;
    }
  }
  closedir(fds);
  return found;
}

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

TEST_F(WebSocketConnectionTest, SocketOptionsFollowTheTrafficClass) {
  struct Case {
    const char* name;
    bool interactive;
    int tos;
    int priority;
  };
  const Case cases[] = {
      {"data channel: interactive video", true, 0x88, TC_PRIO_INTERACTIVE},
      {"control channel: default class", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportProbe probe;
    auto connection = open(probe, {}, c.interactive);
    ASSERT_TRUE(probe.waitForReady());
    const int id = relay.waitForOpen(Kind::control, room);
    const int fd = socketWithLocalPort(relay.connection(id).clientPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), c.tos);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_PRIORITY), c.priority);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Little of a large record waits unsent in the kernel ahead of a ping or a frame.
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT), kLinkUnsentLowWater);
    queue->sync([&] { connection->close(); });
    relay.waitForEnd(id);
    queue->sync([&] { connection.reset(); });
  }
}

TEST(WebSocketConnectionAddressTest, AcceptsOnlyWebSocketAddressesItCanOpen) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:52700/v1/host/abc", true},
      {"wss://relay.vembarlow.invalid", true},
      {"wss://relay.vembarlow.invalid/v1/phone/ab?x=1#part", true},
      {"ws://[::1]:8080/x", true},
      {"ws://host:65535", true},
      {"http://relay.vembarlow.invalid/", false},
      {"WSS://relay.vembarlow.invalid/", false},
      {"ws://", false},
      {"ws://:80/", false},
      {"ws://host:0/", false},
      {"ws://host:65536/", false},
      {"ws://host:/", false},
      {"ws://host:8a/", false},
      {"ws://user@host/", false},
      {"ws://host/a b", false},
      {"ws://host/a\r\nX-Injected: 1", false},
      {"ws://[fe80::1%eth0]/", true},
      {"ws://[fe80::1%eth0\r\nX-Injected: 1]/", false},
      {"ws://[fe80::1%\n]/", false},
      {"ws://host/#part\r\n", false},
      {"ws://host/\x7f", false},
      {"ws://[::1/", false},
      {"ws://[nothost]/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebSocketConnection::isValidUrl(c.url), c.valid) << c.url;
  }
}

TEST_F(WebSocketConnectionTest, InvalidAddressFailsOnceStarted) {
  TransportProbe probe;
  auto connection = open(probe, "http://127.0.0.1/");
  ASSERT_TRUE(probe.waitForClose());
  EXPECT_EQ(networkCategory(probe.record().closeError), "other");
  EXPECT_EQ(probe.record().closeCalls, 1);
}

struct TlsCase {
  const char* name;
  std::vector<std::string> certificateNames;
  std::string urlHost;
  bool trustedAuthority;
  bool connects;
  std::string serverName;  // server name indication the relay saw
};

// A relay double with TLS and a certificate for `names` from `authority`, and a control channel
// to it at `urlHost` that trusts `anchorPem`, started (on a queue of its own).
struct TlsRelayLink {
  TlsRelayLink(const TestCertificateAuthority& authority, const std::vector<std::string>& names,
               const std::string& urlHost, const std::string& anchorPem)
      : relay(optionsFor(authority.issue(names))) {
    queue->sync([&] {
      connection = WebSocketConnection::make(
          relay.controlUrl(room, urlHost),
          {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
           {"X-Room-Secret", hex(secret)}},
          queue, "relay control", false, anchorPem);
      probe.attach(*connection);
      connection->start();
    });
  }
  ~TlsRelayLink() {
    queue->sync([&] { connection.reset(); });
  }

  static RelayServerDouble::Options optionsFor(const TestCertificate& certificate) {
    RelayServerDouble::Options options;
    options.tls = RelayServerDouble::Tls{certificate.certificatePem, certificate.privateKeyPem};
    return options;
  }

  RelayServerDouble relay;
  std::shared_ptr<SerialQueue> queue =
      SerialQueue::make("tessaranth.test", std::make_shared<ManualClock>());
  Bytes secret = Bytes(32, 1);
  std::string room = RelayServerDouble::roomFor(secret);
  TransportProbe probe;
  std::shared_ptr<WebSocketConnection> connection;
};

TEST(WebSocketConnectionTlsTest, VerifiesTheChainAndTheHostName) {
  TestCertificateAuthority authority;
  TestCertificateAuthority stranger("Somebody Else");
  const TlsCase cases[] = {
      {"name in the certificate", {"localhost"}, "localhost", true, true, "localhost"},
      {"IP literal in the certificate", {"127.0.0.1"}, "127.0.0.1", true, true, ""},
      {"another host name", {"relay.vembarlow.invalid"}, "localhost", true, false, "localhost"},
      {"IP literal not in the certificate", {"localhost"}, "127.0.0.1", true, false, ""},
      {"unknown authority", {"localhost"}, "localhost", false, false, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsRelayLink link(authority, c.certificateNames, c.urlHost,
                      c.trustedAuthority ? authority.certificatePem() : stranger.certificatePem());
    auto& [relay, queue, secret, room, probe, connection] = link;
    if (c.connects) {
      ASSERT_TRUE(probe.waitForReady());
      const int id = relay.waitForOpen(Kind::control, room);
      EXPECT_EQ(relay.connection(id).serverName, c.serverName);
      relay.sendBinary(id, bytesOf("sealed"));
      ASSERT_TRUE(probe.waitForFrames(1));
      EXPECT_EQ(probe.record().frames[0], bytesOf("sealed"));
      // Header and payload go down together; a large message crosses many TLS records. (Lambdas
      // name link.connection: clang 14 cannot capture a structured binding.)
      queue->sync([&] {
        link.connection->send(filled(300'000, 7));
        link.connection->sendText("ping");
      });
      ASSERT_TRUE(
          relay.waitFor(id, [&](const auto& record) { return record.received.size() == 2; }));
      EXPECT_EQ(relay.connection(id).received[0].data, std::string(300'000, '\7'));
      EXPECT_EQ(relay.connection(id).received[1], (RelayServerDouble::Message{true, "ping"}));
      queue->sync([&] { link.connection->close(); });
      EXPECT_TRUE(relay.waitForEnd(id));
    } else {
      ASSERT_TRUE(probe.waitForClose());
      EXPECT_EQ(networkCategory(probe.record().closeError), "tls");
      EXPECT_EQ(probe.record().readyCalls, 0);
      ASSERT_TRUE(relay.waitUntil(
          [](const auto& records) { return !records.empty() && records.back().ended; }));
      EXPECT_EQ(relay.connections().back().serverName, c.serverName);
      EXPECT_TRUE(relay.connections().back().target.empty());  // no request was ever sent
    }
  }
}

// Received messages come in pooled buffers: a receiver that keeps some frames and gives others
// back sees every frame whole and in order; a kept frame is never reused, a given-back one is.
// A written message's storage comes back as a spare buffer, and a message built in it leaves
// whole.
TEST_F(WebSocketConnectionTest, HeldAndReturnedFramesStayWholeAndWrittenOnesBecomeSpare) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  const std::vector<Bytes> bodies = {filled(70'000, 1), filled(1, 2),      filled(70'000, 3),
                                     filled(3000, 4),   filled(70'000, 5), filled(1, 6)};
  std::vector<Bytes> kept;
  std::vector<const std::uint8_t*> storage;
  std::promise<void> all;
  queue->sync([&] {
    connection->onFrame = [&](Bytes frame) {
      storage.push_back(frame.data());
      if (kept.size() % 2 == 0) {
        kept.push_back(frame);
        connection->recycle(std::move(frame));
      } else {
        kept.push_back(std::move(frame));
      }
      if (kept.size() == bodies.size()) all.set_value();
    };
  });
  for (const auto& body : bodies) relay.sendBinary(id, body);
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  queue->sync([&] {
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_TRUE(kept[i] == bodies[i]) << "frame " << i << " differs";
    }
    // The 70,000-byte frames were given back, and each was read into the storage of the one
    // before; the small frames, kept, did not take it.
    EXPECT_EQ(storage[2], storage[0]);
    EXPECT_EQ(storage[4], storage[0]);
  });

  const Bytes first = filled(200'000, 7);
  queue->sync([&] { connection->send(first); });
  ASSERT_TRUE(drained(connection));
  const Bytes second = filled(500, 8);
  queue->sync([&] {
    // The longest spare: the message just written.
    Bytes spare = connection->spareBuffer();
    EXPECT_EQ(spare.size(), first.size());
    spare.assign(second.begin(), second.end());
    connection->send(std::move(spare));
  });
  ASSERT_TRUE(relay.waitFor(id, [&](const auto& record) { return record.received.size() == 2; }));
  const auto received = relay.connection(id).received;
  EXPECT_EQ(received[0].data, std::string(first.begin(), first.end()));
  EXPECT_EQ(received[1].data, std::string(second.begin(), second.end()));
  EXPECT_EQ(probe.record().closeCalls, 0);
}

// Over wss, messages of every size arrive whole and in order both ways while the other direction
// is just as busy: empty (the relay gets it; the owner is handed none), one byte, a record and a
// byte, a megabyte, and a burst of all of them sent back to back.
TEST(WebSocketConnectionTlsTest, CarriesMessagesOfEverySizeWholeBothWaysAtOnce) {
  TestCertificateAuthority authority;
  TlsRelayLink link(authority, {"localhost"}, "localhost", authority.certificatePem());
  auto& [relay, queue, secret, room, probe, connection] = link;
  ASSERT_TRUE(probe.waitForReady());
  const int id = relay.waitForOpen(Kind::control, room);

  std::vector<Bytes> bodies;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{16 * 1024 + 1}, kMiB}) {
      bodies.push_back(filled(size, static_cast<std::uint8_t>(bodies.size() + 1)));
    }
  }
  queue->sync([&] {
    for (const auto& body : bodies) link.connection->send(body);
  });
  for (const auto& body : bodies) relay.sendBinary(id, body);

  std::vector<Bytes> delivered;
  for (const auto& body : bodies) {
    if (!body.empty()) delivered.push_back(body);
  }
  ASSERT_TRUE(probe.waitForFrames(delivered.size()));
  ASSERT_TRUE(relay.waitFor(
      id, [&](const auto& record) { return record.received.size() == bodies.size(); }));
  const auto frames = probe.record().frames;
  ASSERT_EQ(frames.size(), delivered.size());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_TRUE(frames[i] == delivered[i]) << "frame " << i << " reached the owner changed";
  }
  const auto received = relay.connection(id).received;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(received[i],
              (RelayServerDouble::Message{false, std::string(bodies[i].begin(), bodies[i].end())}))
        << "message " << i << " reached the relay changed";
  }
  queue->sync([&] { link.connection->close(); });
  EXPECT_TRUE(relay.waitForEnd(id));
  EXPECT_EQ(probe.record().closeError, std::nullopt);
}

// Bytes of the peer's side of the connection that wait in the client's socket, unread.
std::size_t unreadIn(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
}

// Waits (real time, for sockets) until `done` holds; false after 10 s.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The header of an unmasked frame, as a relay sends it: `first` is FIN and the opcode.
Bytes serverFrameHeader(std::uint8_t first, std::size_t length) {
  Bytes header{first};
  const int lengthBytes = length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
  header.push_back(lengthBytes == 0   ? static_cast<std::uint8_t>(length)
                   : lengthBytes == 2 ? std::uint8_t{126}
                                      : std::uint8_t{127});
  for (int i = lengthBytes - 1; i >= 0; --i) {
    header.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  }
  return header;
}

Bytes joined(std::initializer_list<ByteView> parts) {
  Bytes all;
  for (const auto part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr std::uint8_t kFinalBinary = 0x82;
constexpr std::uint8_t kFirstBinaryFragment = 0x02;
constexpr std::uint8_t kFinalContinuation = 0x80;
constexpr std::uint8_t kPing = 0x89;
constexpr std::uint8_t kPong = 0x8A;

// What a relay says on its own (pings and pongs, its text messages, the TLS records around them)
// is no sign of the peer behind it, which may have gone while the relay keeps talking: the
// arrived count moves only with the payload of binary messages, piece by piece as it comes in.
// Nor do the relay's bytes count while they wait in the socket because the queue is busy.
void onlyThePeersMessagesArrive(RelayServerDouble& relay, SerialQueue& queue,
                                const std::shared_ptr<WebSocketConnection>& connection,
                                const TransportProbe& probe, int id) {
  auto arrived = [&] { return queue.syncValue([&] { return connection->arrivedBytes(); }); };
  EXPECT_EQ(arrived(), 0u) << "the upgrade's response is no message of the peer";

  // More unsolicited pongs than the socket's reader takes in one go (the TLS layer reads up to a
  // quarter of a megabyte), so that some wait in the socket while the queue is busy.
  const int fd = socketWithLocalPort(relay.connection(id).clientPort);
  ASSERT_GE(fd, 0);
  const Bytes pongBody(125, 'p');
  Bytes pongs;
  for (int i = 0; i < 3000; ++i) {
    const Bytes pong = joined({serverFrameHeader(kPong, pongBody.size()), pongBody});
    pongs.insert(pongs.end(), pong.begin(), pong.end());
  }
  constexpr std::size_t kWaiting = 16 * 1024;
  std::promise<void> busy;
  std::promise<std::pair<std::size_t, std::uint64_t>> whileBusy;
  queue.async([&] {
    busy.set_value();
    eventually([&] { return unreadIn(fd) >= kWaiting; });
    whileBusy.set_value({unreadIn(fd), connection->arrivedBytes()});
  });
  busy.get_future().wait();
  relay.sendRaw(id, pongs);
  const auto [waiting, arrivedWhileBusy] = whileBusy.get_future().get();
  ASSERT_GE(waiting, kWaiting);
  EXPECT_EQ(arrivedWhileBusy, 0u) << "the relay's bytes in the socket counted as the peer's";

  // Pings (answered, so surely read), and the relay's own text messages.
  for (std::uint8_t i = 0; i < 3; ++i) relay.sendRaw(id, {kPing, 0x02, 'p', i});
  relay.sendText(id, "{\"standby\":[]}");
  ASSERT_TRUE(
      relay.waitFor(id, [](const auto& record) { return record.pongsReceived.size() == 3; }));
  ASSERT_TRUE(probe.waitUntil([](const Record& r) { return r.texts.size() == 1; }));
  EXPECT_EQ(arrived(), 0u) << "the relay's pings, pongs or text counted as the peer's";

  relay.sendBinary(id, patterned(1000, 1));
  ASSERT_TRUE(probe.waitForFrames(1));
  EXPECT_EQ(arrived(), 1000u);

  // A message in two fragments with a ping between them, the first fragment stopping halfway for
  // a while: each piece counts as soon as it is in, long before the message is whole.
  const Bytes body = patterned(150'000, 2);
  const ByteView firstFragment(body.data(), 100'000);
  const ByteView secondFragment(body.data() + 100'000, 50'000);
  relay.sendRaw(id, joined({serverFrameHeader(kFirstBinaryFragment, firstFragment.size()),
                            firstFragment.subspan(0, 40'000)}));
  EXPECT_TRUE(eventually([&] { return arrived() == 1000u + 40'000u; })) << arrived();
  EXPECT_EQ(probe.record().frames.size(), 1u);
  relay.sendRaw(
      id, joined({firstFragment.subspan(40'000), Bytes{kPing, 0x01, 'q'},
                  serverFrameHeader(kFinalContinuation, secondFragment.size()), secondFragment}));
  ASSERT_TRUE(probe.waitForFrames(2));
  EXPECT_TRUE(probe.record().frames[1] == body);
  EXPECT_EQ(arrived(), 1000u + 150'000u);
  EXPECT_EQ(probe.record().closeCalls, 0);
}

TEST_F(WebSocketConnectionTest, OnlyThePeersMessagesArrive) {
  TransportProbe probe;
  auto ready = openReady(probe);
  onlyThePeersMessagesArrive(relay, *queue, ready.first, probe, ready.second);
}

TEST(WebSocketConnectionTlsTest, OnlyThePeersMessagesArrive) {
  TestCertificateAuthority authority;
  TlsRelayLink link(authority, {"localhost"}, "localhost", authority.certificatePem());
  ASSERT_TRUE(link.probe.waitForReady());
  const int id = link.relay.waitForOpen(Kind::control, link.room);
  onlyThePeersMessagesArrive(link.relay, *link.queue, link.connection, link.probe, id);
}

void limitSendBuffer(int fd, int size) {
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
}

// A relay that reads a large message slowly: what left counts piece by piece as the socket (or
// the TLS layer, a megabyte at most per write) takes it, while the message as a whole still waits
// to be sent.
void whatLeavesCountsPieceByPiece(RelayServerDouble& relay, SerialQueue& queue,
                                  const std::shared_ptr<WebSocketConnection>& connection, int id) {
  constexpr std::size_t kMessage = 8 * kMiB;
  constexpr std::size_t kPiece = 512 * 1024;
  // What may have left without its write having completed yet: a TLS write's share.
  constexpr std::size_t kUnfinishedWrite = kMiB + 64 * 1024;
  const int fd = socketWithLocalPort(relay.connection(id).clientPort);
  ASSERT_GE(fd, 0);
  limitSendBuffer(fd, 128 * 1024);
  relay.limitReadingBytes(id, 0);
  const std::size_t readBefore = relay.connection(id).piecesRead;
  const auto look = [&] {
    return queue.syncValue([&] {
      return std::pair{connection->sentBytes(), connection->pendingSendBytes()};
    });
  };
  const std::uint64_t sentBefore = look().first;
  queue.sync([&] { connection->send(filled(kMessage, 3)); });
  int movesWhileWaiting = 0;
  std::uint64_t lastSent = sentBefore;
  for (std::size_t granted = 0; granted < kMessage; granted += kPiece) {
    relay.limitReadingBytes(id, kPiece);
    ASSERT_TRUE(relay.waitFor(id, [&](const RelayServerDouble::Connection& record) {
      return record.piecesRead >= readBefore + granted + kPiece;
    }));
    std::uint64_t sent = 0;
    std::size_t pending = 0;
    std::tie(sent, pending) = look();
    const std::size_t read = granted + kPiece;
    const std::uint64_t least =
        sentBefore + (read > kUnfinishedWrite ? read - kUnfinishedWrite : 0);
    EXPECT_TRUE(eventually([&] {
      std::tie(sent, pending) = look();
      return sent >= least;
    })) << "after "
        << granted + kPiece << " bytes read: " << sent - sentBefore;
    if (pending != 0) {
      EXPECT_EQ(pending, kMessage);
      if (sent != lastSent) ++movesWhileWaiting;
    }
    lastSent = sent;
  }
  EXPECT_GE(movesWhileWaiting, 4);
  relay.limitReadingBytes(id, std::nullopt);
  EXPECT_TRUE(eventually([&] { return look().second == 0; }));
}

TEST_F(WebSocketConnectionTest, WhatLeavesCountsPieceByPiece) {
  TransportProbe probe;
  auto ready = openReady(probe);
  whatLeavesCountsPieceByPiece(relay, *queue, ready.first, ready.second);
}

TEST(WebSocketConnectionTlsTest, WhatLeavesCountsPieceByPiece) {
  TestCertificateAuthority authority;
  TlsRelayLink link(authority, {"localhost"}, "localhost", authority.certificatePem());
  ASSERT_TRUE(link.probe.waitForReady());
  const int id = link.relay.waitForOpen(Kind::control, link.room);
  whatLeavesCountsPieceByPiece(link.relay, *link.queue, link.connection, id);
}

// A relay that reads a large message slowly: its TCP acknowledges what it read (and what its
// socket holds besides) as it reads, TLS records and framing included, and once it reads on
// nothing waits, in the transport's queue or unacknowledged in the network. How much the relay's
// socket takes before it reads is the kernel's choice (its receive buffer grows to tens of MiB on
// loopback), so nothing is said of what waits meanwhile.
void whatTheRelayReadsIsAcknowledged(RelayServerDouble& relay, SerialQueue& queue,
                                     const std::shared_ptr<WebSocketConnection>& connection,
                                     int id) {
  constexpr std::size_t kMessage = 8 * kMiB;
  constexpr std::size_t kPiece = 512 * 1024;
  relay.limitReadingBytes(id, 0);
  const std::size_t readBefore = relay.connection(id).piecesRead;
  const auto look = [&] {
    return queue.syncValue([&] {
      return std::pair{connection->sendProgress(), connection->pendingSendBytes()};
    });
  };
  const std::uint64_t before = look().first.acknowledged;
  queue.sync([&] { connection->send(filled(kMessage, 3)); });
  for (std::size_t granted = kPiece; granted <= kMessage / 2; granted += kPiece) {
    relay.limitReadingBytes(id, kPiece);
    ASSERT_TRUE(relay.waitFor(id, [&](const RelayServerDouble::Connection& record) {
      return record.piecesRead >= readBefore + granted;
    }));
    EXPECT_TRUE(eventually([&] { return look().first.acknowledged >= before + granted; }))
        << "after " << granted << " bytes read: " << look().first.acknowledged - before;
  }
  relay.limitReadingBytes(id, std::nullopt);
  EXPECT_TRUE(eventually([&] {
    const auto [progress, pending] = look();
    return pending == 0 && progress.unacknowledged == 0;
  }));
}

TEST_F(WebSocketConnectionTest, WhatTheRelayReadsIsAcknowledged) {
  TransportProbe probe;
  auto ready = openReady(probe);
  whatTheRelayReadsIsAcknowledged(relay, *queue, ready.first, ready.second);
}

TEST(WebSocketConnectionTlsTest, WhatTheRelayReadsIsAcknowledged) {
  TestCertificateAuthority authority;
  TlsRelayLink link(authority, {"localhost"}, "localhost", authority.certificatePem());
  ASSERT_TRUE(link.probe.waitForReady());
  const int id = link.relay.waitForOpen(Kind::control, link.room);
  whatTheRelayReadsIsAcknowledged(link.relay, *link.queue, link.connection, id);
}

// Another queue whose strand runs on the same link thread as `queue`'s; null when none turns up.
std::shared_ptr<SerialQueue> onTheSameThreadAs(SerialQueue& queue) {
  auto& context = strandOf(queue).get_inner_executor().context();
  for (int i = 0; i < 64; ++i) {
    auto other = SerialQueue::make("tessaranth.test.neighbour", Clock::system(),
                                   SerialQueue::Threading::linkThread);
    if (&strandOf(*other).get_inner_executor().context() == &context) return other;
  }
  return nullptr;
}

// A flood of small messages already waiting in the socket is handed over a few at a time: work
// given to the link's own queue, and to another queue on the same link thread, while the first
// message is handed over runs long before the last one is.
TEST_F(WebSocketConnectionTest, AFloodOfSmallMessagesTakesTurnsWithOtherWork) {
  auto linkQueue =
      SerialQueue::make("tessaranth.test.link", clock, SerialQueue::Threading::linkThread);
  auto neighbour = onTheSameThreadAs(*linkQueue);
  ASSERT_NE(neighbour, nullptr);
  constexpr std::size_t kFlood = 2000;
  std::atomic<std::size_t> frames{0};
  std::atomic<std::size_t> ownWorkAt{0};
  std::atomic<std::size_t> neighbourWorkAt{0};
  std::promise<void> all;
  TransportProbe probe;
  std::shared_ptr<WebSocketConnection> connection;
  linkQueue->sync([&] {
    connection = WebSocketConnection::make(relay.controlUrl(room), headers(), linkQueue,
                                           "relay control", false);
    probe.attach(*connection);
    connection->onFrame = [&](Bytes) {
      if (++frames == 1) {
        linkQueue->async([&] { ownWorkAt = frames.load(); });
        neighbour->async([&] { neighbourWorkAt = frames.load(); });
      }
      if (frames == kFlood) all.set_value();
    };
    connection->start();
  });
  ASSERT_TRUE(probe.waitForReady());
  const int id = relay.waitForOpen(Kind::control, room);
  const int fd = socketWithLocalPort(relay.connection(id).clientPort);
  ASSERT_GE(fd, 0);

  Bytes flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    const Bytes message = joined({serverFrameHeader(kFinalBinary, 8), filled(8)});
    flood.insert(flood.end(), message.begin(), message.end());
  }
  // The thread is held until the whole flood waits in the socket.
  std::promise<bool> arrived;
  std::promise<void> holding;
  neighbour->async([&] {
    holding.set_value();
    arrived.set_value(eventually([&] { return unreadIn(fd) == flood.size(); }));
  });
  holding.get_future().wait();
  relay.sendRaw(id, flood);
  ASSERT_TRUE(arrived.get_future().get());
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(ownWorkAt.load(), 1u);
  EXPECT_LE(ownWorkAt.load(), FrameTransport::kFramesPerTurn);
  EXPECT_GE(neighbourWorkAt.load(), 1u);
  EXPECT_LE(neighbourWorkAt.load(), FrameTransport::kFramesPerTurn);
  linkQueue->sync([&] {
    connection->close();
    connection.reset();
  });
  relay.waitForEnd(id);
}

struct HoldCase {
  const char* name;
  std::size_t first;  // a message the relay leaves in the network until told to read it
  std::size_t behind;
  std::size_t behindSize;
  // Taking the first message leaves the backlog under the bound but above half of it.
  bool checkHalf;
};

// A relay (or the peer behind it) that does not read what it is sent is itself not read while
// the backlog is above either bound: its messages are not handed over and wait in the network.
// Reading resumes once the backlog is down to half of both bounds, and then everything arrives
// whole and in order.
TEST_F(WebSocketConnectionTest, APeerThatDoesNotReadIsNotReadUntilTheBacklogHalves) {
  const HoldCase cases[] = {
      // 9 MiB waiting; 5 MiB once the first message is taken.
      {"bytes", 4 * kMiB, 5, kMiB, true},
      // 1101 messages, about 3 MiB.
      {"messages", 3 * kMiB, FrameTransport::kReadHoldFrames + 76, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportProbe probe;
    auto ready = openReady(probe);
    auto connection = std::move(ready.first);
    const int id = ready.second;
    const int fd = socketWithLocalPort(relay.connection(id).clientPort);
    ASSERT_GE(fd, 0);
    // Little room in the network, so the first message cannot leave unread.
    limitSendBuffer(fd, 128 * 1024);
    relay.limitReading(id, 0);
    queue->sync([&] {
      connection->send(filled(c.first, 1));
      for (std::size_t i = 0; i < c.behind; ++i) connection->send(filled(c.behindSize, 2));
    });

    std::vector<Bytes> bodies;
    for (std::uint8_t i = 0; i < 3; ++i) {
      bodies.push_back(patterned(100'000, i));
      relay.sendBinary(id, bodies.back());
    }
    ASSERT_TRUE(
        eventually([&] { return unreadIn(fd) >= 32 * 1024 || !probe.record().frames.empty(); }));
    EXPECT_TRUE(probe.record().frames.empty()) << "a message was handed over";

    if (c.checkHalf) {
      relay.limitReading(id, 1);
      ASSERT_TRUE(eventually([&] { return pending(connection) == c.behind * c.behindSize; }));
      queue->sync([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(probe.record().frames.empty()) << "reading resumed above half the bound";
    }

    relay.limitReading(id, std::nullopt);
    ASSERT_TRUE(probe.waitForFrames(bodies.size()));
    EXPECT_TRUE(probe.record().frames == bodies);
    EXPECT_TRUE(relay.waitFor(
        id, [&](const auto& record) { return record.messagesReceived == 1 + c.behind; }));
    EXPECT_TRUE(drained(connection));
    EXPECT_EQ(probe.record().closeCalls, 0);
    queue->sync([&] { connection->close(); });
    EXPECT_TRUE(relay.waitForEnd(id));
  }
}

// The owner's hold (work it handed on for the peer's records is not done yet) holds reading like
// a backlog does: nothing is handed over until the owner lets go, then everything, in order.
TEST_F(WebSocketConnectionTest, TheOwnersHoldHoldsReadingUntilItLetsGo) {
  TransportProbe probe;
  auto ready = openReady(probe);
  auto connection = std::move(ready.first);
  const int id = ready.second;
  queue->sync([&] { connection->holdReading(true); });
  std::vector<Bytes> bodies;
  for (std::uint8_t i = 0; i < 3; ++i) {
    bodies.push_back(patterned(1'000, i));
    relay.sendBinary(id, bodies.back());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue->sync([] {});
  EXPECT_TRUE(probe.record().frames.empty()) << "a message was handed over while held";

  queue->sync([&] { connection->holdReading(false); });
  ASSERT_TRUE(probe.waitForFrames(bodies.size()));
  EXPECT_TRUE(probe.record().frames == bodies);
  queue->sync([&] { connection->close(); });
  EXPECT_TRUE(relay.waitForEnd(id));
}

}  // namespace
}  // namespace tessaranth::test
