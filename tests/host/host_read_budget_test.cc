// The host's read budget against paired devices that try to keep it: records of one device never
// keep another device's records out. The host is this program's own in the test's process, with
// real sockets, real link threads and the listener's one budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/framed_connection.h"
#include "wire/msg_type.h"
#include "wire/pairing_store.h"
#include "wire/record_pieces.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kPing = byteOf(MsgType::ping);
constexpr std::uint8_t kPong = byteOf(MsgType::pong);

// A ping of `size` bytes: its value first, then filler the host reads past.
Bytes bigPing(std::uint64_t value, std::size_t size) {
  Bytes payload = ByteWriter().u64(value).data();
  payload.resize(size, 0x5A);
  return payload;
}

// The piece at `offset` of a record of `type` and payload `whole`, `count` bytes of it.
Bytes piece(std::uint8_t type, const Bytes& whole, std::size_t offset, std::size_t count) {
  Bytes into;
  RecordPieces::writePiece(into, type, whole, offset, count);
  return into;
}

class HostReadBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }

  // A paired device of its own.
  PairedDevice device(const std::string& name) {
    return host.store().addDevice(randomBytes(16), name);
  }
  // A link of `device`, established.
  std::shared_ptr<TestPeer> link(const PairedDevice& device) {
    auto queue = SerialQueue::make("tessaranth.test.device");
    auto peer = TestPeer::make(
        FramedConnection::make(connectLoopback(host.port()).release(), queue), queue);
    TestPeer::Options options;
    options.deviceId = fromHex(device.id).value_or(Bytes{});
    peer->resume(device.key, host.store().hostId(), options);
    EXPECT_TRUE(host.eventually([&] { return peer->state().established; }))
        << peer->state().failure();
    peers.push_back(peer);
    return peer;
  }
  static std::size_t pongs(const TestPeer& peer) {
    const auto records = peer.state().records;
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                  [](const auto& r) { return r.type == kPong; }));
  }
  void TearDown() override {
    for (auto& peer : peers) peer->close();
  }

  InProcessHost host;
  std::vector<std::shared_ptr<TestPeer>> peers;
};

// One device's two links each send the first piece of a record at the frame limit as one frame
// of 30 MiB: the host ends both (a piece takes no room of its own) instead of holding the room of
// both frames while each asks for its record's, and another device's 2 MiB record is answered.
TEST_F(HostReadBudgetTest, TwoLargeFirstPiecesOfOneDeviceKeepNoOneOut) {
  const PairedDevice greedy = device("Greedy");
  const PairedDevice other = device("Other");
  // The live device first: the greedy one's two links stay beside it.
  auto live = link(other);
  auto first = link(greedy);
  auto second = link(greedy);
  ASSERT_FALSE(first->state().closed);
  {
    const Bytes whole(FrameTransport::kMaxFrameLength, 1);
    first->sendRecord(RecordPieces::kType, piece(kPing, whole, 0, 30 << 20));
    second->sendRecord(RecordPieces::kType, piece(kPing, whole, 0, 30 << 20));
  }
  ASSERT_TRUE(host.eventually([&] { return first->state().closed && second->state().closed; }));
  live->sendRecord(MsgType::ping, bigPing(1, 2 << 20));
  EXPECT_TRUE(host.eventually([&] { return pongs(*live) == 1; }));
  EXPECT_FALSE(live->state().closed);
}

// One device's two links each hold a record at the frame limit under way, in pieces that keep
// coming a second apart: the device holds one record's room, its second record waits for the
// device's own room, and the largest records of another device (16,777,216 bytes whole, 20 MB in
// pieces) and a third device's 2 MiB record are answered, the last within 5 s.
TEST_F(HostReadBudgetTest, ADeviceHoldingTwoRecordsLeavesRoomForTheLargestOfOthers) {
  const PairedDevice greedy = device("Greedy");
  const PairedDevice other = device("Other");
  const PairedDevice third = device("Third");
  auto live = link(other);
  auto first = link(greedy);
  auto second = link(greedy);
  auto late = link(third);
  ASSERT_FALSE(first->state().closed);
  const Bytes whole(FrameTransport::kMaxFrameLength, 1);
  constexpr std::size_t kPiece = 64 << 10;
  std::size_t at = 0;
  auto last = std::chrono::steady_clock::now();
  const auto sendPieces = [&] {
    for (const auto& greedyLink : {first, second}) {
      greedyLink->sendRecord(RecordPieces::kType, piece(kPing, whole, at, kPiece));
    }
    at += kPiece;
    last = std::chrono::steady_clock::now();
  };
  // The greedy device's records keep arriving, a piece a second: neither stops arriving.
  const auto trickling = [&](const std::function<bool()>& done) {
    return [&, done] {
      if (std::chrono::steady_clock::now() - last >= 1s) sendPieces();
      return done();
    };
  };
  sendPieces();
  first->sendRecord(MsgType::ping, bigPing(1, 8));
  second->sendRecord(MsgType::ping, bigPing(1, 8));
  // The first that took its room is read on (its ping is answered); the other waits.
  ASSERT_TRUE(host.eventually(trickling([&] { return pongs(*first) + pongs(*second) >= 1; })));

  live->sendRecord(MsgType::ping, bigPing(2, 16'777'216));
  {
    const Bytes text = bigPing(3, 20'000'000);
    for (std::size_t offset = 0; offset < text.size(); offset += kPiece) {
      live->sendRecord(RecordPieces::kType,
                       piece(kPing, text, offset, std::min(kPiece, text.size() - offset)));
    }
  }
  EXPECT_TRUE(host.eventually(trickling([&] { return pongs(*live) == 2; }), 20s));
  EXPECT_FALSE(live->state().closed);
  const auto asked = std::chrono::steady_clock::now();
  late->sendRecord(MsgType::ping, bigPing(4, 2 << 20));
  EXPECT_TRUE(host.eventually(trickling([&] { return pongs(*late) == 1; }), 5s));
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_FALSE(late->state().closed);
  // Of the greedy device, the link whose record holds the room is read on all along.
  EXPECT_TRUE(!first->state().closed || !second->state().closed);
}

}  // namespace
}  // namespace tessaranth::test
