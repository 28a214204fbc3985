// What a session hands to other queues for its peer's records (input to the injector's queue,
// file records to the file centre's) is bounded: a peer that sends faster than those queues get
// through it is not read until they have caught up, and nothing it sent is lost. Virtual time,
// with the other queue stepped apart from the session's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "session/hand_off_count.h"
#include "session/input_backlog.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/fake_stream_pipeline.h"
#include "support/manual_queue.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

struct HandOffCase {
  const char* name;
  bool fileRecords;       // else input for the injector: key presses and releases
  bool withMoves;         // input: a pointer move before each press and each release
  std::size_t payload;    // bytes of each record's payload
  std::size_t heldAfter;  // records handed on when reading stops
};

void PrintTo(const HandOffCase& c, std::ostream* out) { *out << c.name; }

struct Linked {
  LinkEnds ends;
  std::shared_ptr<Session> session;
  std::shared_ptr<TestPeer> peer;
};

// A session over a memory link that its peer has paired, holding the input; the injector's
// queue (`other`) has run and what it posted is taken.
Linked establish(const std::shared_ptr<ManualQueue>& queue, ManualQueue& other, FakeHost& host) {
  LinkEnds ends = memoryLink(queue, queue);
  auto session = Session::make(ends.host, queue, host, host.dependencies());
  session->onEstablished = [](const auto& established) { established->claimInput(); };
  session->start();
  auto peer = TestPeer::make(ends.peer, queue);
  peer->pair(host.store().currentCode().code);
  queue->runUntilIdle();
  other.runUntilIdle();
  host.sink().take();
  return {std::move(ends), std::move(session), std::move(peer)};
}

class SessionHandOffTest : public ::testing::TestWithParam<HandOffCase> {
 protected:
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> other =
      std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.other");
  FakeHost host{other};
  RecordingFileReceiver files{other};
};

TEST_P(SessionHandOffTest, APeerIsNotReadWhileWhatItSentWaitsPastTheBound) {
  const HandOffCase& c = GetParam();
  host.fileReceiver = &files;
  auto [ends, session, peer] = establish(queue, *other, host);
  ASSERT_EQ(session->phase(), Session::Phase::established);
  const std::size_t before = peer->state().records.size();

  const std::size_t count = 2 * c.heldAfter + 7;
  for (std::size_t i = 0; i < count; ++i) {
    if (c.fileRecords) {
      peer->sendRecord(std::uint8_t{0x70 + 3}, Bytes(c.payload, static_cast<std::uint8_t>(i)));
    } else if (c.withMoves && i % 3 == 0) {
      const float at = static_cast<float>(i) / static_cast<float>(count);
      peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(at).f32(at).data());
    } else {
      peer->sendRecord(MsgType::key, ByteWriter().u16(0).u8(i % 2 == 0 ? 1 : 0).u32(0).data());
    }
  }
  peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
  queue->runUntilIdle();
  // Handed on up to the record that passed the bound, its count riding on it; the rest, and the
  // ping behind them, wait. File records are a task each; input waits in the session's backlog,
  // with one turn of it on the injector's queue.
  EXPECT_EQ(other->pending(), c.fileRecords ? c.heldAfter : 1u);
  EXPECT_EQ(peer->state().records.size(), before);
  // Input goes out with pointer moves a move's time apart at least (InputBacklog).
  const auto runInput = [&](std::size_t events) {
    for (int step = 0; step < 100'000; ++step) {
      const std::size_t ran = queue->runUntilIdle() + other->runUntilIdle();
      if (ran == 0 && host.sink().events().size() >= events) return;
      if (ran == 0) other->advance(InputBacklog::kMoveInterval);
    }
  };
  if (!c.fileRecords) {
    // Everything handed on is applied while the peer is still not read.
    for (int step = 0; step < 1000 && host.sink().events().size() < c.heldAfter; ++step) {
      other->advance(InputBacklog::kMoveInterval);
    }
    EXPECT_EQ(host.sink().events().size(), c.heldAfter);
    EXPECT_EQ(peer->state().records.size(), before);
  }

  runInput(c.fileRecords ? 0 : count);
  if (c.fileRecords) {
    const auto records = files.records();
    ASSERT_EQ(records.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(records[i].payload.front(), static_cast<std::uint8_t>(i)) << "record " << i;
    }
  } else {
    EXPECT_EQ(host.sink().take().size(), count);
  }
  const auto records = peer->state().records;
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back().type, byteOf(MsgType::pong));
  EXPECT_NE(session->phase(), Session::Phase::closed);
  session->close("test over");
  queue->runUntilIdle();
  other->runUntilIdle();
}

// Reading held for the session's own hand-off (the injector's queue does not get through the
// button presses for 12 s, longer than the silence limit) is no silence of the peer's, which sent
// all it had and waits: the link stays. Once the hand-off is done and reading resumes, a peer that
// says nothing more is found silent at the usual limit, counted from the first look after the hold.
TEST(SessionHandOff, AHoldForTheSessionsOwnHandOffIsNotThePeersSilence) {
  auto queue = std::make_shared<ManualQueue>();
  auto other = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.other");
  FakeHost host{other};
  auto [ends, session, peer] = establish(queue, *other, host);
  ASSERT_EQ(session->phase(), Session::Phase::established);

  // Buttons: they go as fast as the injector's queue takes them (keys would wait for the key
  // pace as well, which is virtual time this test keeps for the silence limit).
  const std::size_t count = HandOffCount::kMaxRecords + 20;
  for (std::size_t i = 0; i < count; ++i) {
    peer->sendRecord(MsgType::mouseButton, ByteWriter().u8(0).u8(i % 2 == 0 ? 1 : 0).u8(1).data());
  }
  queue->runUntilIdle();
  ASSERT_GT(other->pending(), 0u);
  queue->advance(std::chrono::seconds(12));
  EXPECT_NE(session->phase(), Session::Phase::closed);

  while (queue->runUntilIdle() + other->runUntilIdle() > 0) {
  }
  EXPECT_EQ(host.sink().take().size(), count);
  // The look at which the hold was over charges none of the interval it ended in.
  queue->advance(std::chrono::seconds(9));
  EXPECT_NE(session->phase(), Session::Phase::closed);
  queue->advance(std::chrono::seconds(1));
  EXPECT_EQ(session->phase(), Session::Phase::closed);
  other->runUntilIdle();
}

// A paste goes to the host's main queue and counts against the input bound until that queue has
// run it: a peer flooding pastes while main does not come to them leaves at most the bound
// waiting there, is not read (its ping waits) and is not found silent meanwhile; once main runs,
// every paste is done in order and the peer is read again.
TEST(SessionHandOff, PastesCountUntilTheMainQueueHasRunThem) {
  auto queue = std::make_shared<ManualQueue>();
  auto other = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.other");
  auto main = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.main");
  FakeHost host{other};
  host.mainQueue = main;
  auto [ends, session, peer] = establish(queue, *other, host);
  ASSERT_EQ(session->phase(), Session::Phase::established);
  const std::size_t before = peer->state().records.size();

  const std::size_t count = 3 * HandOffCount::kMaxInputRecords;
  for (std::size_t i = 0; i < count; ++i) {
    peer->sendRecord(MsgType::paste, ByteWriter().u8(0).bytes(bytesOf(std::to_string(i))).data());
  }
  peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
  queue->runUntilIdle();
  other->runUntilIdle();
  queue->runUntilIdle();
  EXPECT_EQ(main->pending(), HandOffCount::kMaxInputRecords + 1);
  EXPECT_EQ(peer->state().records.size(), before) << "read on while the pastes wait";
  queue->advance(std::chrono::seconds(12));
  EXPECT_NE(session->phase(), Session::Phase::closed);

  while (queue->runUntilIdle() + other->runUntilIdle() + main->runUntilIdle() > 0) {
  }
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], "paste " + std::to_string(i));
  ASSERT_EQ(peer->state().records.size(), before + 1);
  EXPECT_EQ(peer->state().records.back().type, byteOf(MsgType::pong));
  session->close("test over");
  queue->runUntilIdle();
  other->runUntilIdle();
}

// A file record's size is its payload and the type byte.
constexpr std::size_t kLargeFileRecord = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Records, SessionHandOffTest,
    ::testing::Values(
        HandOffCase{"keysToTheInjector", false, false, 7, HandOffCount::kMaxInputRecords + 1},
        HandOffCase{"movesBetweenKeysToTheInjector", false, true, 7,
                    HandOffCount::kMaxInputRecords + 1},
        HandOffCase{"smallFileRecords", true, false, 16, HandOffCount::kMaxRecords + 1},
        HandOffCase{"largeFileRecords", true, false, kLargeFileRecord,
                    HandOffCount::kMaxBytes / (kLargeFileRecord + 1) + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Pointer moves that wait merge into one: a peer that only moves the pointer, however fast, is
// read on (its pings answered) while the injector's queue stands still, and once that queue runs,
// the pointer goes straight to the last position sent.
TEST_F(SessionHandOffTest, APeerMovingThePointerIsReadOnAndThePointerEndsWhereItLastSaid) {
  auto [ends, session, peer] = establish(queue, *other, host);
  ASSERT_EQ(session->phase(), Session::Phase::established);
  const std::size_t before = peer->state().records.size();

  const std::size_t moves = 3 * HandOffCount::kMaxRecords;
  for (std::size_t i = 0; i < moves; ++i) {
    const float at = static_cast<float>(i) / static_cast<float>(moves);
    peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(at).f32(1 - at).data());
  }
  peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(0.5f).f32(0.25f).data());
  peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
  queue->runUntilIdle();
  ASSERT_EQ(peer->state().records.size(), before + 1) << "the ping behind the moves was read";
  EXPECT_EQ(peer->state().records.back().type, byteOf(MsgType::pong));
  EXPECT_EQ(other->pending(), 1u);

  other->runUntilIdle();
  const Monitor main = host.sink().monitors().front();
  EXPECT_THAT(host.sink().take(),
              ::testing::ElementsAre(
                  Motion(static_cast<int>(std::lround(main.x + 0.5 * (main.width - 1))),
                         static_cast<int>(std::lround(main.y + 0.25 * (main.height - 1))))));
  session->close("test over");
  queue->runUntilIdle();
  other->runUntilIdle();
}

// A peer that goes on sending keys faster than a keyboard types is held back by the key pace at
// first; once its keys have overflowed the pace for InputBacklog::kKeyOverflow, its key presses
// are dropped as they are read, so what it sends after them (a move, a ping) is handled at once
// instead of after every key waiting in its socket, and no key is left down.
TEST_F(SessionHandOffTest, APeerFloodingKeysIsReadOnOnceTheyOverflowThePace) {
  auto [ends, session, peer] = establish(queue, *other, host);
  ASSERT_EQ(session->phase(), Session::Phase::established);
  ManualClock& clock = queue->manualClock();
  const auto advance = [&](Duration d) {
    const MonoTime target = clock.now() + d;
    while (queue->runUntilIdle() + other->runUntilIdle() > 0) {
    }
    while (clock.fireNext(target)) {
      while (queue->runUntilIdle() + other->runUntilIdle() > 0) {
      }
    }
    clock.advanceTo(target);
    while (queue->runUntilIdle() + other->runUntilIdle() > 0) {
    }
  };
  // 2,000 key records a second for 3 s, 20 every 10 ms.
  std::size_t sent = 0;
  for (int step = 0; step < 300; ++step) {
    for (int i = 0; i < 20; ++i, ++sent) {
      peer->sendRecord(MsgType::key, ByteWriter().u16(0).u8(sent % 2 == 0 ? 1 : 0).u32(0).data());
    }
    advance(std::chrono::milliseconds(10));
  }
  const std::size_t before = peer->state().records.size();
  peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(0.5f).f32(0.25f).data());
  peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
  advance(std::chrono::milliseconds(100));
  ASSERT_EQ(peer->state().records.size(), before + 1) << "the ping behind the keys was read";
  EXPECT_EQ(peer->state().records.back().type, byteOf(MsgType::pong));
  const Monitor main = host.sink().monitors().front();
  const auto posted = host.sink().take();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(),
            Motion(static_cast<int>(std::lround(main.x + 0.5 * (main.width - 1))),
                   static_cast<int>(std::lround(main.y + 0.25 * (main.height - 1)))));
  EXPECT_THAT(host.sink().keysDown(), ::testing::IsEmpty());
  session->close("test over");
  queue->runUntilIdle();
  other->runUntilIdle();
}

}  // namespace
}  // namespace tessaranth::test
