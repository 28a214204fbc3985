#include "platform/tcp_send_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "support/loopback_tcp.h"

namespace tessaranth {
namespace {

// Asks the kernel until `done` holds for what it says of `fd`, for at most 20 s.
template <typename Condition>
std::optional<TcpSendQueue> waitFor(int fd, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    auto queue = tcpSendQueue(fd);
    if (!queue || done(*queue) || std::chrono::steady_clock::now() > deadline) return queue;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Of every byte written, the kernel counts each either as acknowledged or as waiting: a peer
// that reads nothing leaves its share waiting once its window is shut, and what it then reads is
// acknowledged.
TEST(TcpSendQueueTest, EveryByteWrittenIsAcknowledgedOrWaitsUntilThePeerTakesIt) {
  test::LoopbackPair pair = test::makeLoopbackPair();
  const int sender = pair.accepted.get();
  const auto fresh = tcpSendQueue(sender);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->acknowledged, 0u);
  EXPECT_EQ(fresh->unacknowledged, 0u);

  // Written until the socket takes nothing more: its send buffer is full, the peer reads nothing.
  ASSERT_EQ(::fcntl(sender, F_SETFL, ::fcntl(sender, F_GETFL) | O_NONBLOCK), 0);
  const Bytes chunk(64 * 1024, 0x5a);
  std::uint64_t written = 0;
  while (true) {
    const ssize_t count = ::send(sender, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
      break;
    }
    written += static_cast<std::uint64_t>(count);
  }
  // Two questions to the kernel: acknowledgements that come between them make one answer's sum
  // fall short; they stop once the peer's window is shut.
  const auto full = waitFor(sender, [&](const TcpSendQueue& queue) {
    return queue.acknowledged + queue.unacknowledged == written;
  });
  ASSERT_TRUE(full);
  EXPECT_EQ(full->acknowledged + full->unacknowledged, written);
  EXPECT_GT(full->unacknowledged, 0u);

  // The peer reads half a megabyte: its window opens again, and more is acknowledged.
  test::readExactly(pair.connected.get(), 512 * 1024);
  const auto after = waitFor(sender, [&](const TcpSendQueue& queue) {
    return queue.acknowledged >= 512u * 1024u &&
           queue.acknowledged + queue.unacknowledged == written;
  });
  ASSERT_TRUE(after);
  EXPECT_GT(after->acknowledged, full->acknowledged);
  EXPECT_GE(after->acknowledged, 512u * 1024u);
  EXPECT_EQ(after->acknowledged + after->unacknowledged, written);
}

TEST(TcpSendQueueTest, WhatIsNoTcpSocketHasNoSendQueue) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_FALSE(tcpSendQueue(ends[1]));
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_FALSE(tcpSendQueue(-1));
}

}  // namespace
}  // namespace tessaranth
