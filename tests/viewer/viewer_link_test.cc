/*
 * Drives a viewer link from start to stop against a rig that stands in for the routes, the host
 * store, the keyring, the work queue and the clock. Calls on the link take effect when the rig
 * settles or time is advanced, so a test acts, settles, then reads what was published, dialled or
 * sent. Winning a route yields the scripted host's end, through which records are exchanged and
 * the transport is inspected. The closing tests fill and drain that transport by hand to check how
 * a large clipboard picture shares the link with keys and pointer moves.
 */
#include "viewer/viewer_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/viewer_link_rig.h"
#include "wire/json.h"
#include "wire/record_cipher.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;
using State = ViewerLinkState;

const State kConnecting = State::connecting();

// Endpoints are compared in their text form, so the expected lists below can be written as plain
// "host:port" strings.
std::vector<std::string> texts(const std::vector<DirectEndpoint>& endpoints) {
  std::vector<std::string> out;
  for (const auto& endpoint : endpoints) out.push_back(endpoint.text());
  return out;
}

// Both starts are queued before the rig settles, so the second arrives while the first has
// published nothing yet. The recorded states are the whole history: a one-element list shows that
// connecting was not published twice.
TEST(ViewerLinkTest, StartingTwicePublishesConnectingOnceAndRacesOnce) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.link->start();
  rig.settle();
  EXPECT_EQ(rig.states, std::vector<State>{kConnecting});
  EXPECT_EQ(rig.routes->dials.size(), 1u);
  EXPECT_EQ(rig.routes->dials[0]->endpoint.text(), "192.168.1.20:52701");
}

TEST(ViewerLinkTest, TheForcedPathChoosesTheRoutes) {
  struct Case {
    std::optional<std::string> force;
    std::size_t dials;
    std::size_t relays;
  };
  // Only the exact words "relay" and "direct" narrow the race. An unset value, an empty one and
  // the wrongly capitalised "Relay" all leave both routes in play, so a misspelt setting does not
  // cut the link off.
  const Case cases[] = {
      {std::nullopt, 1, 1}, {"relay", 0, 1}, {"direct", 1, 0}, {"Relay", 1, 1}, {"", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.force.value_or("(unset)"));
    ViewerLinkRig rig(c.force);
    rig.link->start();
    rig.advance(3s);
    EXPECT_EQ(rig.routes->dials.size(), c.dials);
    // What the window says of the routes is what the race tried.
    EXPECT_EQ(rig.link->triesRelay(), c.relays > 0);
    // Asserted rather than expected, since the next lines index the first relay.
    ASSERT_EQ(rig.routes->relays.size(), c.relays);
    if (c.relays) {
      EXPECT_EQ(rig.routes->relays[0]->url, ViewerLinkRig::kRelayUrl);
    }
  }
}

TEST(ViewerLinkTest, OnlyAWellFormedStoredRoomAddressIsARelayRoute) {
  const std::string room(64, 'e');
  struct Case {
    std::string stored;
    std::optional<std::string> used;
  };
  // Blanks around the stored address are trimmed, and both ws and wss are taken. The room must
  // follow /v1/phone/ and be 64 characters in lower case: 64 capitals, a missing path or 63
  // characters give no relay route at all, not a repaired one.
  const Case cases[] = {
      {"wss://relay.example.com/v1/phone/" + room, "wss://relay.example.com/v1/phone/" + room},
      {"  ws://10.0.0.1:9000/v1/phone/" + room + " ", "ws://10.0.0.1:9000/v1/phone/" + room},
      {"wss://relay.example.com/v1/phone/" + std::string(64, 'E'), std::nullopt},
      {"wss://relay.example.com/" + room, std::nullopt},
      {"wss://relay.example.com/v1/phone/" + std::string(63, 'e'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ViewerHost host = ViewerLinkRig::storedHost();
    // Without the stored addresses the case turns on the relay address alone.
    host.addresses.clear();
    host.relayUrl = c.stored;
    ViewerLinkRig rig(host, std::nullopt);
    rig.link->start();
    rig.settle();
    EXPECT_EQ(rig.link->triesRelay(), c.used.has_value());
    if (c.used) {
      ASSERT_EQ(rig.routes->relays.size(), 1u);
      EXPECT_EQ(rig.routes->relays[0]->url, *c.used);
    } else {
      EXPECT_TRUE(rig.routes->relays.empty());
    }
  }
}

TEST(ViewerLinkTest, CandidatesComeOnceEachInTheirOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> last;
    std::vector<std::string> addresses;
    std::optional<DirectEndpoint> nearby;
    std::uint16_t port;
    std::vector<std::string> expected;
  };
  // The order is last address, nearby service, stored addresses, and a repeat keeps its first
  // place. Endpoints are compared after normalising: FE80::0001%eth0 and fe80::1%eth0 both become
  // [fe80::1%eth0]:52701 and count once. With port 0 the list is empty even though addresses are
  // known.
  const Case cases[] = {
      {"last equals the first stored",
       "192.168.1.20",
       {"192.168.1.20", "10.0.0.5"},
       std::nullopt,
       52701,
       {"192.168.1.20:52701", "10.0.0.5:52701"}},
      {"the nearby service second",
       "10.0.0.5",
       {"192.168.1.20"},
       DirectEndpoint::from("studio.local", 52701),
       52701,
       {"10.0.0.5:52701", "studio.local:52701", "192.168.1.20:52701"}},
      {"equal IPv6 forms once",
       std::nullopt,
       {"FE80::0001%eth0", "fe80::1%eth0"},
       std::nullopt,
       52701,
       {"[fe80::1%eth0]:52701"}},
      {"no usable port", "192.168.1.20", {"192.168.1.20"}, std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerHost host = ViewerLinkRig::storedHost();
    host.lastAddress = c.last;
    host.addresses = c.addresses;
    host.port = c.port;
    NearbyCache nearby;
    if (c.nearby) {
      NearbyComputer computer;
      computer.id = host.id;
      computer.endpoint = *c.nearby;
      nearby.set({computer});
    }
    EXPECT_EQ(texts(ViewerLink::candidates(host, nearby)), c.expected);
  }
}

TEST(ViewerLinkTest, AdoptingARouteRecordsTheLinkAndGoesOnline) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect("10.1.2.3");
  EXPECT_EQ(rig.state(), State::online(false, "10.1.2.3"));
  EXPECT_EQ(rig.onlines, std::vector<bool>{false});
  const auto stored = rig.store->host(hex(ViewerLinkRig::kHostId));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->lastAddress, "10.1.2.3");
  EXPECT_EQ(stored->addresses.front(), "10.1.2.3");
  EXPECT_TRUE(stored->lastLinked);
}

TEST(ViewerLinkTest, ARelayedRouteIsOnlineViaTheRelay) {
  ViewerLinkRig rig("relay");
  rig.link->start();
  rig.settle();
  auto host = rig.winRelay();
  EXPECT_EQ(rig.state(), State::online(true, "relay"));
  EXPECT_EQ(rig.onlines, std::vector<bool>{true});
  // A relayed link leaves no last address: "relay" is a label for the state, not something that
  // could be dialled next time.
  EXPECT_EQ(rig.store->host(hex(ViewerLinkRig::kHostId))->lastAddress, std::nullopt);
}

TEST(ViewerLinkTest, RecordsGoOutSealedWithTheirTypeByte) {
  ViewerLinkRig rig;
  rig.link->send(MsgType::key, Bytes{1, 2, 3});  // no transport yet: dropped
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  rig.link->send(MsgType::key, Bytes{1, 2, 3});
  // A plain number is a file operation and is offset by 0x70, so 5 goes out as 0x75, while a
  // MsgType goes out as its own byte, 0x54 for a key. Two records in all show that the send before
  // the start was not kept for later.
  rig.link->send(std::uint8_t{5}, Bytes{9});
  rig.settle();
  const auto records = host.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (std::pair<std::uint8_t, Bytes>{0x54, Bytes{1, 2, 3}}));
  EXPECT_EQ(records[1], (std::pair<std::uint8_t, Bytes>{0x75, Bytes{9}}));
}

TEST(ViewerLinkTest, TheHostsByeEndsTheLinkOnlyWithText) {
  struct Case {
    std::string status;
    std::optional<std::string> ended;
  };
  // Only a non-empty string under "bye" ends the link. An empty string, a number, a missing key
  // and text that is not JSON leave it online.
  const Case cases[] = {
      {R"({"bye":""})", std::nullopt},
      {R"({"bye":3})", std::nullopt},
      {R"({"message":null,"locked":false})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"bye":"Taken over by Pixel 8"})", "Taken over by Pixel 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ViewerLinkRig rig;
    rig.link->start();
    rig.settle();
    auto host = rig.winDirect();
    host.send(9, c.status);
    rig.settle();
    // The status reaches the listener byte for byte in every case, including the one that ends the
    // link, so acting on a bye does not swallow the record.
    ASSERT_EQ(rig.records.size(), 1u);
    EXPECT_EQ(rig.records[0].first, 9);
    EXPECT_EQ(rig.records[0].second, bytesOf(c.status));
    if (!c.ended) {
      EXPECT_TRUE(rig.state().isOnline());
      continue;
    }
    EXPECT_EQ(rig.state(), State::ended(*c.ended));
    EXPECT_TRUE(host.transport()->closedByOwner);
    rig.advance(60s);
    EXPECT_EQ(rig.routes->dials.size(), 1u);  // nothing reconnects
    EXPECT_EQ(rig.state(), State::ended(*c.ended));
  }
}

TEST(ViewerLinkTest, EveryOtherRecordIsPassedOnUnchanged) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  // An empty body and a high type byte such as 0x99 are passed on like the rest, in the order they
  // were sent.
  host.send(3, Bytes{1, 0, 0, 0, 4});
  host.send(0x30, Bytes{});
  host.send(0x99, Bytes{7});
  rig.settle();
  const std::vector<std::pair<std::uint8_t, Bytes>> expected = {
      {3, Bytes{1, 0, 0, 0, 4}}, {0x30, Bytes{}}, {0x99, Bytes{7}}};
  EXPECT_EQ(rig.records, expected);
}

TEST(ViewerLinkTest, ARecordThatDoesNotOpenDropsTheLink) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  // Delivered straight to the transport, these bytes skip the host's sealing, so they cannot be
  // opened with the session's keys.
  host.transport()->deliver(Bytes(40, 0x01));
  rig.settle();
  EXPECT_TRUE(host.transport()->closedByOwner);
  EXPECT_EQ(rig.state(), State::relinking("Reconnecting…"));
  EXPECT_EQ(rig.offlines, 1);
  EXPECT_EQ(rig.routes->dials.size(), 2u);  // reconnected at once
}

TEST(ViewerLinkTest, StopWithEndTellsTheHostBeforeTheClose) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  // Ending sends record 71 with an empty body, then holds the transport open for 150 ms so the
  // record can leave before the close. The checks at 149 ms and one millisecond later pin that
  // delay.
  rig.link->stop(true);
  rig.settle();
  const auto records = host.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (std::pair<std::uint8_t, Bytes>{71, Bytes{}}));
  EXPECT_FALSE(host.transport()->closed);
  rig.advance(149ms);
  EXPECT_FALSE(host.transport()->closed);
  rig.advance(1ms);
  EXPECT_TRUE(host.transport()->closedByOwner);
  EXPECT_EQ(rig.state(), State::relinking("Disconnected"));
  EXPECT_EQ(rig.offlines, 1);
  // Long enough for a reconnect to show itself; the single dial means a stop is final, unlike a
  // dropped link.
  rig.advance(30s);
  EXPECT_EQ(rig.routes->dials.size(), 1u);
}

TEST(ViewerLinkTest, StopWithoutEndClosesAtOnceAndSendsNothing) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  rig.link->stop(false);
  rig.settle();
  EXPECT_TRUE(host.transport()->closedByOwner);
  EXPECT_TRUE(host.records().empty());
  EXPECT_EQ(rig.state(), State::relinking("Disconnected"));
}

TEST(ViewerLinkTest, ARaceAfterStopAdoptsNothing) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  // The dial has connected and sent its hello, but the handshake is unfinished when the stop
  // comes. The answer is built from that hello, so it is a valid one, and only the stop can be why
  // it is not adopted.
  auto transport = rig.routes->dials[0]->connect("192.168.1.20", 52701);
  rig.link->stop(false);
  rig.settle();
  // The host's answers arrive after the stop.
  const auto answer =
      HostAnswer::to(transport->sent.at(0), ViewerLinkRig::kKey, ViewerLinkRig::kHostId);
  transport->deliver(answer.serverHello);
  transport->deliver(answer.serverFinished);
  rig.advance(30s);
  EXPECT_TRUE(transport->closedByOwner);
  // A link stopped before it was ever online does not publish "Disconnected"; connecting remains
  // its only state.
  EXPECT_EQ(rig.states, std::vector<State>{kConnecting});
  EXPECT_TRUE(rig.onlines.empty());
}

TEST(ViewerLinkTest, AForgottenHostFailsForGood) {
  ViewerLinkRig rig;
  rig.store->remove(hex(ViewerLinkRig::kHostId));
  // The removal has to settle before the start, or the link could still find the host in the
  // store.
  rig.settle();
  rig.link->start();
  rig.advance(30s);
  EXPECT_EQ(rig.state(), State::failed("It was forgotten here. Pair it again.", true));
  EXPECT_TRUE(rig.routes->dials.empty());
}

TEST(ViewerLinkTest, AKeyringThatCannotBeReadFailsWithoutAskingToPairAgain) {
  // With the key not cached, the link has to ask the keyring, which is what brings the failure
  // out.
  ViewerLinkRig rig(ViewerLinkRig::storedHost(), std::nullopt, {}, /*keyCached=*/false);
  rig.keyring->makeUnreachable("the keyring is locked");
  rig.link->start();
  rig.advance(30s);
  EXPECT_EQ(rig.state(), State::keyringUnreachable("This computer's keyring can't be reached."));
  EXPECT_FALSE(rig.state().repair);
  EXPECT_TRUE(rig.routes->dials.empty());

  // With the keyring back, trying again links with the key that was there all along.
  rig.keyring->makeUnreachable(std::nullopt);
  // A failed link can be started again, unlike one that is still connecting, where a second start
  // is ignored. One dial in total shows the failed attempt never reached the network.
  rig.link->start();
  rig.settle();
  ASSERT_EQ(rig.routes->dials.size(), 1u);
  rig.winDirect();
  EXPECT_TRUE(rig.state().isOnline());
}

TEST(ViewerLinkFileLinkTest, TheHostsFilesHelloIsNotedAndPassedOn) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  EXPECT_FALSE(rig.link->filesHello());
  host.send(42, Bytes{1});
  rig.settle();
  EXPECT_TRUE(rig.link->filesHello());
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0].first, 42);
  // A new transport starts without it.
  rig.link->dropForTest();
  rig.settle();
  // Checked before a new route is won, so the note is cleared by the drop itself. It stays false
  // after the next win until that host sends its own record 42.
  EXPECT_FALSE(rig.link->filesHello());
  auto next = rig.winDirect();
  EXPECT_TRUE(rig.state().isOnline());
  EXPECT_FALSE(rig.link->filesHello());
}

TEST(ViewerLinkFileLinkTest, FileRecordsGoOutAsClientOperations) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  // Operations 0 to 11 map to 0x70 to 0x7B, in the order sent.
  for (std::uint8_t op = 0; op < 12; ++op) rig.link->send(op, Bytes{op});
  rig.settle();
  const auto records = host.records();
  ASSERT_EQ(records.size(), 12u);
  for (std::uint8_t op = 0; op < 12; ++op) {
    EXPECT_EQ(records[op].first, 0x70 + op);
    EXPECT_EQ(records[op].second, Bytes{op});
  }
}

TEST(ViewerLinkFileLinkTest, PressureAndNameAreReadWithoutTheQueue) {
  ViewerLinkRig rig;
  // These reads come with no settle in between, so each must answer from what the link already
  // holds; the empty queue below confirms that nothing was posted.
  EXPECT_EQ(rig.link->filePressure().pending, 0);
  EXPECT_TRUE(rig.link->filePressure().video);
  rig.link->setVideoOnScreen(false);
  EXPECT_FALSE(rig.link->filePressure().video);
  // No queue work was needed for any of these.
  EXPECT_EQ(rig.queue->pending(), 0u);
  EXPECT_EQ(rig.link->fileLinkName(), "Studio");
  rig.store->remove(hex(ViewerLinkRig::kHostId));
  rig.settle();
  // A host gone from the store still gets a usable name, so callers need not handle a missing one.
  EXPECT_EQ(rig.link->fileLinkName(), "the other computer");
}

}  // namespace
}  // namespace tessaranth::test

namespace tessaranth::test {
namespace {

constexpr std::uint8_t kPiece = 0xF0;
constexpr std::uint8_t kKeyType = byteOf(MsgType::key);
constexpr std::uint8_t kMoveType = byteOf(MsgType::mouseAbs);
constexpr std::uint32_t kControlFlag = 0x40000;

// A key record: u16 code, u8 state (1 down, 0 up), u32 flags.
Bytes keyRecord(std::uint16_t code, std::uint8_t state, std::uint32_t flags) {
  // Numbers go high byte first, seven bytes in all. Code 0x09 pressed with the Control flag
  // 0x40000 becomes 00 09 01 00 04 00 00.
  return Bytes{static_cast<std::uint8_t>(code >> 8),
               static_cast<std::uint8_t>(code),
               state,
               static_cast<std::uint8_t>(flags >> 24),
               static_cast<std::uint8_t>(flags >> 16),
               static_cast<std::uint8_t>(flags >> 8),
               static_cast<std::uint8_t>(flags)};
}

// The record types the host was sent, pieces of one record as one kPiece each.
std::vector<std::uint8_t> typesSent(ScriptedHostLink& host) {
  std::vector<std::uint8_t> types;
  // The host's list holds everything received since the link came up, not just what is new, so the
  // tests compare growing totals.
  for (const auto& record : host.records()) types.push_back(record.first);
  return types;
}

// This computer's picture goes to the host in pieces over a link that takes it slowly. What the
// person does meanwhile goes beside it: a key and a pointer move reach the transport before the
// picture's last piece. A paste (Control+V) pressed while the picture is on its way, and what
// follows it, wait behind the picture's last piece, so the host pastes the new picture; once the
// picture is handed over, input goes beside what waits again.
TEST(ViewerLinkTest, InputGoesBesideTheClipboardAndAPasteBehindIt) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  rig.link->setHostTakesPieces(true);
  const auto& transport = host.transport();
  // The transport is full: what is sent now waits in the link's own queue.
  transport->waitToSend(1'000'000);
  rig.link->sendWatched(MsgType::clipboardImageIn, Bytes(1'000'000, 0x5A), [](bool) {});
  rig.link->send(MsgType::key, keyRecord(0x00, 1, 0));  // A
  rig.link->send(MsgType::mouseAbs, Bytes(8, 1));
  rig.settle();
  EXPECT_EQ(typesSent(host), (std::vector<std::uint8_t>{kKeyType, kMoveType}));

  rig.link->send(MsgType::key, keyRecord(0x09, 1, kControlFlag));  // Control+V
  rig.link->send(MsgType::mouseAbs, Bytes(8, 2));
  // The release waits with its press. If it overtook the press, the host would see V go up before
  // it went down.
  rig.link->send(MsgType::key, keyRecord(0x09, 0, kControlFlag));
  rig.settle();
  EXPECT_EQ(typesSent(host).size(), 2u) << "the paste went ahead of the picture";

  // The network takes it all.
  transport->waitToSend(0);
  // Emptying the transport is not enough by itself; this callback is its signal that the link may
  // send on.
  transport->onWritten();
  rig.settle();
  auto types = typesSent(host);
  // Two records went early and three were held back, so more than five means at least one piece
  // lies between. Without this, the check below would pass on an empty range.
  ASSERT_GT(types.size(), 5u);
  EXPECT_TRUE(std::all_of(types.begin() + 2, types.end() - 3,
                          [](std::uint8_t type) { return type == kPiece; }));
  EXPECT_EQ(std::vector<std::uint8_t>(types.end() - 3, types.end()),
            (std::vector<std::uint8_t>{kKeyType, kMoveType, kKeyType}));
  const auto records = host.records();
  // The press and the release share one type byte, so the body is compared to show that the press
  // comes first.
  EXPECT_EQ(records[records.size() - 3].second, keyRecord(0x09, 1, kControlFlag));

  // Nothing of the clipboard waits: a paste and input go at once, beside a new picture.
  transport->waitToSend(1'000'000);
  rig.link->send(MsgType::key, keyRecord(0x09, 1, kControlFlag));
  rig.settle();
  EXPECT_EQ(host.records().back().first, kKeyType);
  // The paste just sent was not behind any picture, so it holds nothing back: the move that
  // follows still passes this new one.
  rig.link->sendWatched(MsgType::clipboardImageIn, Bytes(1'000'000, 0x33), [](bool) {});
  rig.link->send(MsgType::mouseAbs, Bytes(8, 3));
  rig.settle();
  EXPECT_EQ(host.records().back(), (std::pair<std::uint8_t, Bytes>{kMoveType, Bytes(8, 3)}));
}

// The picture on its way shows how far the host has acknowledged it, tick by tick. Stopped
// before it began, it is dropped and the link stays; stopped halfway through its pieces, the link
// starts again without it (the host takes no other record between a record's pieces). Either way
// it is settled as not reached.
TEST(ViewerLinkTest, AClipboardOnItsWayShowsItsProgressAndStops) {
  ViewerLinkRig rig;
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  rig.link->setHostTakesPieces(true);
  const auto& transport = host.transport();
  transport->waitToSend(1'000'000);
  std::vector<bool> settled;
  rig.link->sendWatched(MsgType::clipboardImageIn, Bytes(600'000, 1),
                        [&](bool reached) { settled.push_back(reached); });
  rig.settle();
  rig.advance(1s);
  EXPECT_EQ(rig.link->upload(), (SessionLink::Upload{0, 600'000}));
  // What waited ahead of it goes first.
  transport->acknowledge(1'150'000);
  rig.advance(1s);
  // Of the 1,150,000 bytes acknowledged, the first 1,000,000 were waiting before the picture,
  // which leaves 150,000 of its 600,000. The figure is read after a second has passed because it
  // is refreshed by the tick.
  EXPECT_EQ(rig.link->upload(), (SessionLink::Upload{150'000, 600'000}));

  // Not begun (the transport is full): dropped, the link stays.
  rig.link->stopWatched();
  rig.settle();
  // The callback runs once, with false, and the upload is gone, so whoever watches it is not left
  // waiting.
  EXPECT_EQ(settled, std::vector<bool>{false});
  EXPECT_FALSE(transport->closed);
  EXPECT_EQ(rig.link->upload(), std::nullopt);

  // Halfway through its pieces: the link starts again.
  rig.link->sendWatched(MsgType::clipboardImageIn, Bytes(600'000, 2),
                        [&](bool reached) { settled.push_back(reached); });
  rig.settle();
  // Sent bytes now stay counted as waiting, so the link reaches its bound with the picture only
  // partly sent. Otherwise the whole picture would go at once and there would be no halfway to
  // stop at.
  transport->keepSends(true);
  transport->waitToSend(0);
  transport->onWritten();  // a piece goes: the rest waits behind the bound
  rig.settle();
  // Makes sure the stop really falls between pieces; before the first piece it would take the
  // gentler path tested above.
  ASSERT_EQ(host.records().back().first, kPiece);
  rig.link->stopWatched();
  rig.settle();
  EXPECT_EQ(settled, (std::vector<bool>{false, false}));
  EXPECT_TRUE(transport->closedByOwner);
  EXPECT_EQ(rig.state(), State::relinking("Reconnecting…"));
}

}  // namespace
}  // namespace tessaranth::test
