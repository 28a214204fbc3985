#include "wire/link_sender.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_queue.h"
#include "support/scripted_routes.h"
#include "wire/memory_transport.h"
#include "wire/record_pieces.h"

namespace tessaranth {
namespace {

using test::ManualQueue;
using Lane = LinkSender::Lane;
using Sent = LinkSender::Sent;

constexpr std::uint8_t kPing = 0x42;
constexpr std::uint8_t kFrame = 0x04;
constexpr std::uint8_t kImage = 0x5C;
constexpr std::uint8_t kKey = 0x54;

const Bytes kKeyBytes(32, 0x11);

// A sender on one end of an in-memory link; the far end opens what arrives, in order, with the
// same key, and puts pieces back together.
class LinkSenderTest : public ::testing::Test {
 protected:
  LinkSenderTest() {
    std::tie(near, far) = MemoryTransport::makePair(queue, queue);
    far->onFrame = [this](Bytes frame) {
      Bytes plain = opener.open(frame);
      if (plain.front() == RecordPieces::kType) {
        auto whole = pieces.add(ByteView(plain).subspan(1));
        if (!whole) return;
        plain = std::move(whole->plain);
      }
      records.push_back(std::move(plain));
    };
    far->onClose = [this](std::optional<LinkError> error) { farClosed = error; };
    near->onWritten = [this] { sender.pump(); };
    near->start();
    far->start();
    sender.start(near, kKeyBytes, [this](const CryptoError&) { ++failures; });
  }
  ~LinkSenderTest() override {
    // What is still on its way goes with the link.
    sender.stop();
    near->close();
    run();
  }
  void run() { queue->runUntilIdle(); }
  std::vector<std::uint8_t> types() const {
    std::vector<std::uint8_t> seen;
    for (const auto& record : records) seen.push_back(record.front());
    return seen;
  }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<MemoryTransport> near, far;
  LinkSender sender{"test"};
  RecordCipher opener{kKeyBytes};
  RecordPieces pieces;
  std::vector<Bytes> records;
  std::optional<std::optional<LinkError>> farClosed;
  int failures = 0;
};

// Sealed as handed over: a ping sent after a large record and a video frame still opens at the
// far end, where it arrives ahead of the record's rest, and the key pressed after the record
// stays behind it.
TEST_F(LinkSenderTest, RecordsAreSealedInTheOrderTheyLeave) {
  sender.setPieces(true);
  const Bytes image(1'000'000, 0x33);
  EXPECT_EQ(sender.send(kImage, image, Lane::ordered), Sent::accepted);
  EXPECT_EQ(sender.send(kKey, Bytes{4, 1}, Lane::ordered), Sent::accepted);
  EXPECT_EQ(sender.send(kFrame, Bytes(1000, 9), Lane::stream), Sent::accepted);
  EXPECT_EQ(sender.send(kPing, Bytes(8, 7), Lane::control), Sent::accepted);
  EXPECT_GT(sender.waitingBytes(), 0u);
  // What a video frame waits behind: not the record's rest.
  EXPECT_LT(sender.aheadOfStream(), 200'000u);
  EXPECT_GT(sender.queuedBytes(), 900'000u);
  run();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(farClosed);
  EXPECT_EQ(sender.waitingBytes(), 0u);
  ASSERT_EQ(types(), (std::vector<std::uint8_t>{kPing, kFrame, kImage, kKey}));
  EXPECT_EQ(records[2].size(), 1 + image.size());
}

// A record no frame (or no record in pieces) could carry is refused, and the link goes on: the
// peer would have ended it on the frame's size. (Its log line: the session's test.)
TEST_F(LinkSenderTest, ARecordLargerThanAFrameIsRefusedAndTheLinkGoesOn) {
  struct Case {
    const char* name;
    bool pieces;
    std::size_t size;
    Sent sent;
  };
  const Case cases[] = {
      {"wholeAtTheLimit", false, LinkSender::kMaxWholePayload, Sent::accepted},
      {"wholeOverTheLimit", false, LinkSender::kMaxWholePayload + 1, Sent::tooLarge},
      {"inPiecesOverAFrame", true, LinkSender::kMaxWholePayload + 1, Sent::accepted},
      {"inPiecesOverTheirLimit", true, FrameTransport::kMaxFrameLength + 1, Sent::tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records.clear();
    sender.setPieces(c.pieces);
    std::optional<bool> handed;
    const Bytes big(c.size, 0x5A);
    EXPECT_EQ(sender.send(kImage, big, Lane::ordered, [&](bool was) { handed = was; }), c.sent);
    sender.send(kKey, Bytes{4, 1}, Lane::ordered);
    run();
    EXPECT_FALSE(farClosed);
    EXPECT_EQ(handed, std::optional<bool>(c.sent == Sent::accepted));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().front(), kKey);
    if (c.sent == Sent::tooLarge) {
      EXPECT_EQ(records.size(), 1u);
    } else {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0].size(), 1 + c.size);
    }
  }
}

// Once stopped, nothing is sent and what waited is told it was not handed over.
TEST_F(LinkSenderTest, AStoppedSenderDropsWhatWaits) {
  sender.setPieces(true);
  std::optional<bool> handed;
  sender.send(kImage, Bytes(1'000'000, 1), Lane::ordered, [&](bool was) { handed = was; });
  sender.stop();
  EXPECT_EQ(handed, std::optional<bool>(false));
  EXPECT_FALSE(sender.started());
  EXPECT_EQ(sender.send(kKey, Bytes{4, 1}, Lane::ordered), Sent::notLinked);
  EXPECT_FALSE(sender.pieces());
  EXPECT_EQ(sender.waitingBytes(), 0u);
}

// What the sender keeps ahead of a control record follows the rate the peer acknowledges at: a
// quarter of a second of sending, here (the transport's bound, a piece's size) and in the kernel
// (the socket's unsent bound), within 2 KiB and the fast link's bounds; on a slow link the
// socket's whole send buffer holds two seconds of it, at least 8 KiB, where a fast one keeps the
// kernel's sizing. A link starts at the smallest bounds; one with nothing waiting says nothing of
// its rate and keeps them.
TEST(LinkSenderRateTest, WhatWaitsAheadFollowsThePeersRate) {
  struct Case {
    const char* name;
    std::uint64_t acknowledgedEachSecond;
    bool backlogged;
    std::size_t ahead;
    std::vector<std::size_t> lowWaters;
    std::vector<std::size_t> sendBuffers;
  };
  const Case cases[] = {
      {"uplinkOf2kB", 2'000, true, 2'048, {2'048}, {8'192}},
      {"uplinkOf200kB", 200'000, true, 50'000, {2'048, 50'000}, {400'000}},
      {"fastLink", 10'000'000, true, RecordOutbox::kHandOver, {2'048, 131'072}, {}},
      {"nothingWaits", 2'000, false, RecordOutbox::kMinAhead, {2'048}, {}},
  };
  using namespace std::chrono_literals;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<test::ScriptedTransport>(false);
    LinkSender sender("test");
    sender.start(transport, kKeyBytes, {});
    sender.setPieces(true);
    // The network holds as much as it takes: what is sent now waits here.
    transport->waitToSend(c.backlogged ? 1'000'000 : 0);
    const Bytes image(600'000, 0x5A);
    if (c.backlogged) sender.send(kImage, image, Lane::ordered);
    MonoTime now{};
    for (int second = 0; second < 4; ++second) {
      sender.tick(now);
      transport->acknowledge(c.acknowledgedEachSecond);
      now += 1s;
    }
    sender.tick(now);
    EXPECT_EQ(sender.ahead(), c.ahead);
    EXPECT_EQ(transport->lowWaters, c.lowWaters);
    EXPECT_EQ(transport->sendBuffers, c.sendBuffers);
    // An owner that sizes the send buffer from the start (the viewer) begins small and follows
    // the rate on a fast link too.
    if (c.acknowledgedEachSecond == 10'000'000 && c.backlogged) {
      auto again = std::make_shared<test::ScriptedTransport>(false);
      LinkSender fromStart("test");
      fromStart.sizeSendBufferFromStart(true);
      fromStart.start(again, kKeyBytes, {});
      again->waitToSend(1'000'000);
      fromStart.send(kImage, image, Lane::ordered);
      MonoTime at{};
      for (int second = 0; second < 4; ++second) {
        fromStart.tick(at);
        again->acknowledge(c.acknowledgedEachSecond);
        at += 1s;
      }
      fromStart.tick(at);
      EXPECT_EQ(again->sendBuffers, (std::vector<std::size_t>{LinkSender::kStartSendBuffer,
                                                              LinkSender::kMaxSendBuffer}));
    }
    if (!c.backlogged) continue;
    // The network takes it all now: the picture goes in pieces of the bound's size, whole.
    transport->waitToSend(0);
    sender.pump();
    RecordCipher opener(kKeyBytes);
    RecordPieces pieces;
    std::optional<RecordPieces::Whole> whole;
    for (const Bytes& frame : transport->sent) {
      const Bytes plain = opener.open(frame);
      ASSERT_EQ(plain.front(), RecordPieces::kType);
      EXPECT_LE(plain.size(), 1 + RecordPieces::kHeaderSize + std::min(c.ahead, image.size()));
      whole = pieces.add(ByteView(plain).subspan(1));
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->plain.size(), 1 + image.size());
    EXPECT_GE(transport->sent.size(), image.size() / c.ahead);
  }
}

}  // namespace
}  // namespace tessaranth
