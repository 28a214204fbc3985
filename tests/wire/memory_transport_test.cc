#include "wire/memory_transport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/manual_queue.h"

namespace tessaranth {
namespace {

using test::ManualQueue;

// What one end reported, and on which queue.
struct Seen {
  std::vector<Bytes> frames;
  std::vector<std::optional<LinkError>> closes;
  bool offQueue = false;
};

void watch(MemoryTransport& transport, const ManualQueue& queue, Seen& seen) {
  transport.onFrame = [&](Bytes frame) {
    if (!queue.isCurrent()) seen.offQueue = true;
    seen.frames.push_back(std::move(frame));
  };
  transport.onClose = [&](std::optional<LinkError> error) {
    if (!queue.isCurrent()) seen.offQueue = true;
    seen.closes.push_back(std::move(error));
  };
}

class MemoryTransportTest : public ::testing::Test {
 protected:
  MemoryTransportTest() {
    std::tie(a, b) = MemoryTransport::makePair(queueA, queueB);
    watch(*a, *queueA, seenA);
    watch(*b, *queueB, seenB);
  }
  void runBoth() {
    while (queueA->runUntilIdle() + queueB->runUntilIdle() > 0) {
    }
  }

  std::shared_ptr<ManualQueue> queueA = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> queueB = std::make_shared<ManualQueue>();
  std::shared_ptr<MemoryTransport> a, b;
  Seen seenA, seenB;
};

TEST_F(MemoryTransportTest, DeliversWholeFramesInOrderOnTheReceiversQueueOnceStarted) {
  a->send(bytesOf("first"));
  a->send(bytesOf("second"));
  EXPECT_EQ(a->pendingSendBytes(), 11u);
  queueB->runUntilIdle();
  // Held by the receiver until it starts; the sender's count falls on the sender's queue.
  EXPECT_TRUE(seenB.frames.empty());
  EXPECT_EQ(a->pendingSendBytes(), 11u);
  queueA->runUntilIdle();
  EXPECT_EQ(a->pendingSendBytes(), 0u);

  // Sent and not handed over yet: waiting to be read, as in a socket.
  EXPECT_EQ(b->unreadBytes(), 11u);
  EXPECT_EQ(b->receivedBytes(), 0u);

  b->start();
  a->send(bytesOf("third"));
  EXPECT_EQ(b->unreadBytes(), 16u);
  runBoth();
  EXPECT_EQ(b->unreadBytes(), 0u);
  EXPECT_EQ(b->receivedBytes(), 16u);
  EXPECT_EQ(seenB.frames,
            (std::vector<Bytes>{bytesOf("first"), bytesOf("second"), bytesOf("third")}));
  EXPECT_FALSE(seenB.offQueue);
  EXPECT_EQ(a->pendingSendBytes(), 0u);
  EXPECT_TRUE(seenA.closes.empty());
  EXPECT_TRUE(seenB.closes.empty());
}

TEST_F(MemoryTransportTest, CloseEndsThePeerAfterTheFramesSentBefore) {
  b->start();
  queueA->sync([&] {
    a->start();
    a->send(bytesOf("last words"));
    a->close(WireError::truncated());
    a->close();
    a->send(bytesOf("too late"));
    // The closing end hears of its own close at once, with its own error, and only once.
    ASSERT_EQ(seenA.closes.size(), 1u);
    EXPECT_EQ(seenA.closes[0], LinkError(WireError::truncated()));
    EXPECT_EQ(a->pendingSendBytes(), 10u);
  });
  runBoth();
  EXPECT_EQ(seenB.frames, std::vector<Bytes>{bytesOf("last words")});
  ASSERT_EQ(seenB.closes.size(), 1u);
  EXPECT_EQ(seenB.closes[0], std::nullopt);
  EXPECT_EQ(a->pendingSendBytes(), 0u);
  queueB->sync([&] { b->send(bytesOf("after")); });
  runBoth();
  EXPECT_TRUE(seenA.frames.empty());
  EXPECT_FALSE(seenA.offQueue || seenB.offQueue);
}

struct LimitCase {
  std::string name;
  std::size_t maxFrameLength;
  std::size_t frameLength;
  std::optional<std::string> refusal;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class MemoryTransportLimit : public MemoryTransportTest,
                             public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MemoryTransportLimit, ReceiverHoldsFramesToItsLimit) {
  const auto& c = GetParam();
  b->setMaxFrameLength(c.maxFrameLength);
  a->start();
  b->start();
  a->send(Bytes(c.frameLength, 0x5A));
  a->send(bytesOf("next"));
  runBoth();
  if (!c.refusal) {
    EXPECT_EQ(seenB.frames, (std::vector<Bytes>{Bytes(c.frameLength, 0x5A), bytesOf("next")}));
    EXPECT_TRUE(seenB.closes.empty());
    return;
  }
  // The refused frame and everything after it are dropped; the sender sees an orderly end.
  EXPECT_TRUE(seenB.frames.empty());
  ASSERT_EQ(seenB.closes.size(), 1u);
  EXPECT_EQ(seenB.closes[0], LinkError(WireError::badMessage(*c.refusal)));
  ASSERT_EQ(seenA.closes.size(), 1u);
  EXPECT_EQ(seenA.closes[0], std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryTransportLimit,
    ::testing::Values(LimitCase{"Empty", FrameTransport::kMaxFrameLength, 0, "frame size 0"},
                      LimitCase{"AtLowered", 64, 64, std::nullopt},
                      LimitCase{"AboveLowered", 64, 65, "frame size 65"},
                      LimitCase{"AboveDefault", FrameTransport::kMaxFrameLength,
                                FrameTransport::kMaxFrameLength + 1, "frame size 33554433"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MemoryTransportTest, CloseInsideOnFrameStopsDelivery) {
  b->onFrame = [&](Bytes frame) {
    seenB.frames.push_back(std::move(frame));
    b->close();
  };
  a->start();
  b->start();
  for (const char* text : {"1", "2", "3"}) a->send(bytesOf(text));
  runBoth();
  EXPECT_EQ(seenB.frames, std::vector<Bytes>{bytesOf("1")});
  EXPECT_EQ(seenB.closes, std::vector<std::optional<LinkError>>{std::nullopt});
  EXPECT_EQ(seenA.closes, std::vector<std::optional<LinkError>>{std::nullopt});
  EXPECT_EQ(a->pendingSendBytes(), 0u);
}

// Frames waiting for a receiver are handed out a turn's worth at a time: work its queue is given
// meanwhile runs between the turns, and every frame still arrives in order.
TEST_F(MemoryTransportTest, HandsOutFramesInTurns) {
  constexpr std::size_t kFrames = 3 * FrameTransport::kFramesPerTurn;
  for (std::size_t i = 0; i < kFrames; ++i) a->send(Bytes{static_cast<std::uint8_t>(i)});
  runBoth();
  std::optional<std::size_t> framesBeforeWork;
  b->onFrame = [&](Bytes frame) {
    if (seenB.frames.empty()) queueB->async([&] { framesBeforeWork = seenB.frames.size(); });
    seenB.frames.push_back(std::move(frame));
  };
  b->start();
  runBoth();
  EXPECT_EQ(framesBeforeWork, FrameTransport::kFramesPerTurn);
  ASSERT_EQ(seenB.frames.size(), kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) EXPECT_EQ(seenB.frames[i].front(), i);
}

// An end that answers every frame while its peer takes nothing: once its backlog passes the bound
// it hands out no further frame, and goes on once the peer has taken its answers.
TEST_F(MemoryTransportTest, HoldsItsPeersFramesWhileItsBacklogIsOverTheBound) {
  constexpr std::size_t kFrames = 3 * FrameTransport::kReadHoldFrames;
  b->onFrame = [&](Bytes frame) {
    seenB.frames.push_back(std::move(frame));
    b->send(bytesOf("answer"));
  };
  a->start();
  b->start();
  for (std::size_t i = 0; i < kFrames; ++i) a->send(bytesOf("question"));
  // Only the answering end's queue runs: nothing it sends is taken.
  queueB->runUntilIdle();
  EXPECT_EQ(seenB.frames.size(), FrameTransport::kReadHoldFrames + 1);
  EXPECT_EQ(b->pendingSendBytes(), (FrameTransport::kReadHoldFrames + 1) * 6);
  EXPECT_EQ(b->unreadBytes(), (kFrames - seenB.frames.size()) * 8);

  runBoth();
  EXPECT_EQ(seenB.frames.size(), kFrames);
  EXPECT_EQ(seenA.frames.size(), kFrames);
  EXPECT_EQ(b->pendingSendBytes(), 0u);
  EXPECT_TRUE(seenA.closes.empty() && seenB.closes.empty());
}

TEST_F(MemoryTransportTest, DroppingOneEndEndsTheOther) {
  b->start();
  a.reset();
  runBoth();
  EXPECT_EQ(seenB.closes, std::vector<std::optional<LinkError>>{std::nullopt});
}

}  // namespace
}  // namespace tessaranth
