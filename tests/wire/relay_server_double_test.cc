/*
 * Connects a host and a phone as real WebSocket clients to a relay double and checks how it pairs
 * them, carries messages, passes on an ending and replaces a control channel. The fixture's one
 * serial queue carries the connections: open() builds and starts them there, and the tests send,
 * close and release through onQueue(). What a client saw is read from its TransportProbe, what the
 * relay saw from the relay object by connection id. Both sides run asynchronously, so a test waits
 * for an event before it asserts what follows from it.
 */
#include "support/relay_server_double.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "support/manual_clock.h"
#include "support/transport_probe.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::test {
namespace {

using Kind = RelayServerDouble::Kind;
using Record = TransportProbe::Record;

// The relay's routing, seen from real WebSocket clients: a host (control and data channels)
// and a phone in one room.
class RelayServerDoubleTest : public ::testing::Test {
 protected:
  // The room secret travels as hex text, and the room in the URLs is roomFor() of the same bytes,
  // so header and URL must stay derived from one value. A phone sends only the access key.
  WebSocketConnection::Headers hostHeaders() const {
    return {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
            {"X-Room-Secret", hex(secret)}};
  }
  WebSocketConnection::Headers phoneHeaders() const {
    return {{"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)}};
  }

  std::shared_ptr<WebSocketConnection> open(TransportProbe& probe, std::string url,
                                            WebSocketConnection::Headers headers) {
    std::shared_ptr<WebSocketConnection> connection;
    queue->sync([&] {
      connection =
          WebSocketConnection::make(std::move(url), std::move(headers), queue, "relay", true);
      // Attached before start(), so the probe is in place for the first thing the connection
      // reports.
      probe.attach(*connection);
      connection->start();
    });
    // The fixture's copy keeps a connection alive when a test ignores the returned pointer, as it
    // does for control channels.
    connections.push_back(connection);
    return connection;
  }

  // Returns once the work has run, so a lambda may capture the test's locals by reference.
  void onQueue(const std::function<void()>& work) { queue->sync(work); }

  // The channel named by the newest "open" message on a control channel.
  static std::string openedChannel(const Record& record) {
    const std::string prefix = "{\"open\":\"";
    for (auto it = record.texts.rbegin(); it != record.texts.rend(); ++it) {
      // The length is 9 for the prefix, 32 for the name and 2 for the closing quote and brace.
      // With no match the result is empty, which the callers poll for.
      if (it->starts_with(prefix) && it->size() == prefix.size() + 32 + 2) {
        return it->substr(prefix.size(), 32);
      }
    }
    return {};
  }

  RelayServerDouble relay;
  std::shared_ptr<SerialQueue> queue =
      SerialQueue::make("tessaranth.test", std::make_shared<ManualClock>());
  Bytes secret = Bytes(32, 0x17);
  // Computed from secret, so it has to stay declared after it.
  std::string room = RelayServerDouble::roomFor(secret);
  std::vector<std::shared_ptr<WebSocketConnection>> connections;

  // Releases the connections on their queue while queue and relay still exist; members are
  // destroyed only after this body.
  ~RelayServerDoubleTest() override {
    queue->sync([&] { connections.clear(); });
  }
};

TEST_F(RelayServerDoubleTest, JoinsPhoneAndDataChannelWhicheverComesFirst) {
  for (const bool phoneFirst : {true, false}) {
    SCOPED_TRACE(phoneFirst ? "phone first" : "data channel first");
    TransportProbe control, phone, data;
    std::shared_ptr<WebSocketConnection> phoneLink, dataLink;
    std::string channel;
    if (phoneFirst) {
      open(control, relay.controlUrl(room), hostHeaders());
      ASSERT_TRUE(control.waitForReady());
      phoneLink = open(phone, relay.phoneUrl(room), phoneHeaders());
      ASSERT_TRUE(phone.waitForReady());
      // Sent before the host has its data channel: it waits in the relay.
      onQueue([&] { phoneLink->send(bytesOf("client hello")); });
      ASSERT_TRUE(control.waitUntil([](const Record& r) { return !openedChannel(r).empty(); }));
      channel = openedChannel(control.record());
      dataLink = open(data, relay.dataUrl(room, channel), hostHeaders());
      ASSERT_TRUE(data.waitForReady());
    } else {
      // No control channel is open in this order, so the test names the channel itself: 32 hex
      // digits in mixed case, expected back unchanged below.
      channel = "0123456789abcdef0123456789ABCDEF";
      dataLink = open(data, relay.dataUrl(room, channel), hostHeaders());
      ASSERT_TRUE(data.waitForReady());
      // The client being ready does not show that the relay has registered the channel; waiting
      // here makes the phone surely the second to come.
      relay.waitForOpen(Kind::data, room);
      phoneLink = open(phone, relay.phoneUrl(room), phoneHeaders());
      ASSERT_TRUE(phone.waitForReady());
      onQueue([&] { phoneLink->send(bytesOf("client hello")); });
    }
    ASSERT_TRUE(data.waitForFrames(1));
    EXPECT_EQ(data.record().frames[0], bytesOf("client hello"));

    // The text goes last, so once the phone has it the binary frame must have arrived too,
    // provided the relay keeps the order.
    onQueue([&] {
      dataLink->send(bytesOf("server hello"));
      dataLink->sendText("text too");
    });
    ASSERT_TRUE(phone.waitUntil([](const Record& r) { return !r.texts.empty(); }));
    EXPECT_EQ(phone.record().frames, std::vector<Bytes>{bytesOf("server hello")});
    EXPECT_EQ(phone.record().texts, std::vector<std::string>{"text too"});

    const int phoneId = relay.waitForOpen(Kind::phone, room);
    const int dataId = relay.waitForOpen(Kind::data, room);
    EXPECT_EQ(relay.connection(phoneId).partner, dataId);
    EXPECT_EQ(relay.connection(phoneId).channel, channel);
    // Each connection has a holder in the fixture's list as well as any local one, so both must
    // let go before it can end.
    onQueue([&] {
      phoneLink.reset();
      dataLink.reset();
      connections.clear();
    });
    // The next pass asks waitForOpen() for the same kinds in the same room, so these two must be
    // over first.
    relay.waitForEnd(phoneId);
    relay.waitForEnd(dataId);
  }
}

TEST_F(RelayServerDoubleTest, PassesTheEndOfOneSideToTheOther) {
  struct Case {
    const char* name;
    bool phoneCloses;  // else the relay loses the phone's TCP connection
    // The error the data channel records when it closes; nullopt means it closed without one.
    std::optional<LinkError> dataSees;
  };
  // A phone that closes shows up as WebSocket's normal closure, code 1000 with an empty reason; a
  // lost TCP connection leaves no error.
  const Case cases[] = {
      {"close message", true, LinkError(RelayClosed{1000, ""})},
      {"dropped connection", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportProbe phone, data;
    auto dataLink = open(data, relay.dataUrl(room, std::string(32, 'e')), hostHeaders());
    ASSERT_TRUE(data.waitForReady());
    relay.waitForOpen(Kind::data, room);
    auto phoneLink = open(phone, relay.phoneUrl(room), phoneHeaders());
    ASSERT_TRUE(phone.waitForReady());
    const int phoneId = relay.waitForOpen(Kind::phone, room);
    // Until the two are paired, the phone's end has no other side to reach.
    ASSERT_TRUE(
        relay.waitFor(phoneId, [&](const auto& record) { return record.partner.has_value(); }));
    if (c.phoneCloses) {
      onQueue([&] { phoneLink->close(); });
    } else {
      relay.drop(phoneId);
    }
    ASSERT_TRUE(data.waitForClose());
    EXPECT_EQ(data.record().closeError, c.dataSees);
    onQueue([&] { connections.clear(); });
  }
}

TEST_F(RelayServerDoubleTest, AnswersPingUntilSwitchedOff) {
  TransportProbe control;
  auto link = open(control, relay.controlUrl(room), hostHeaders());
  ASSERT_TRUE(control.waitForReady());
  const int id = relay.waitForOpen(Kind::control, room);

  onQueue([&] { link->sendText("ping"); });
  ASSERT_TRUE(control.waitUntil([](const Record& r) { return r.texts.size() == 1; }));
  EXPECT_EQ(control.record().texts[0], "pong");

  relay.setPingReplies(false);
  onQueue([&] { link->sendText("ping"); });
  // Waits until the relay has taken in both pings; otherwise the marker could go out before the
  // second was handled.
  ASSERT_TRUE(relay.waitFor(id, [&](const auto& record) { return record.received.size() == 2; }));
  // Whatever the relay would answer is queued before this marker.
  relay.sendText(id, "marker");
  // Comparing the whole list exposes an unwanted reply: it would read pong, pong, marker, or stop
  // at two pongs.
  ASSERT_TRUE(control.waitUntil([](const Record& r) { return r.texts.size() >= 2; }));
  EXPECT_EQ(control.record().texts, (std::vector<std::string>{"pong", "marker"}));
}

TEST_F(RelayServerDoubleTest, NewerControlChannelEvictsTheOlder) {
  TransportProbe older, newer;
  open(older, relay.controlUrl(room), hostHeaders());
  ASSERT_TRUE(older.waitForReady());
  open(newer, relay.controlUrl(room), hostHeaders());
  ASSERT_TRUE(newer.waitForReady());
  ASSERT_TRUE(older.waitForClose());
  // Code 4000 lies in the range WebSocket leaves to applications, so a replaced host can tell this
  // from an ordinary close.
  EXPECT_EQ(older.record().closeError,
            LinkError(RelayClosed{4000, std::string(RelayServerDouble::kReplacedReason)}));

  // The newer one is the room's control channel now: it hears of arriving phones.
  TransportProbe phone;
  open(phone, relay.phoneUrl(room), phoneHeaders());
  ASSERT_TRUE(newer.waitUntil([](const Record& r) { return !openedChannel(r).empty(); }));
  // Checked after the phone was announced, when the eviction is long done: it must have closed the
  // older channel alone.
  EXPECT_EQ(newer.record().closeCalls, 0);
}

}  // namespace
}  // namespace tessaranth::test
