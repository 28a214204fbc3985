/*
 * Dials loopback with TcpDialer over real sockets while the dialer's time runs on a manual clock
 * that the tests move. The fixture starts each dial on the serial queue and either waits for the
 * report in real time or lets it land in `result`, which the test reads once the queue has
 * drained. To see the dialled socket itself, helpers walk this process's descriptors and pick it
 * out by local port or TCP state. A listener that stops answering supplies the pending connects
 * that the timeout and cancel tests need.
 */
#include "wire/tcp_dialer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/pkt_sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_tcp.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "wire/tcp_options.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The list also holds the descriptor opendir used to read the folder, already closed when the list
// returns. Callers make a socket call on each number and skip those that fail, so stale entries
// and plain files do no harm.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  }
  closedir(folder);
  return fds;
}

// This process's socket connected from local port `port`: the dialled end of a connection.
int socketWithLocalPort(std::uint16_t port) {
  for (int fd : openDescriptors()) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // The accepted end of the same connection has the listener's port as its local one, so looking
    // for the client's port finds the dialled end instead. The family is checked because sockets
    // of other families answer getsockname too.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// This process's TCP sockets still waiting for the peer's answer to their connect.
std::size_t connectingSockets() {
  std::size_t count = 0;
  for (int fd : openDescriptors()) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        info.tcpi_state == TCP_SYN_SENT) {
      ++count;
    }
  }
  return count;
}

std::uint16_t peerPort(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
  return ntohs(peer.sin_port);
}

int intOption(int fd, int level, int name) {
  // Stays -1 when getsockopt fails, so an unreadable option fails its comparison instead of
  // passing as 0.
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

// A listener whose accept queue is full: a new connection's first packet is dropped, so a
// connect to it stays pending for as long as the client keeps trying.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd_.get(), 0);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    // The bind left the port at 0 for the kernel to choose; getsockname wrote the choice into
    // `address`, which the fillers below then connect to.
    port_ = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue; the first one that stays pending
    // shows that it is full.
    for (int i = 0; i < 8 && !full_; ++i) {
      UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), size);
      // poll gives 0 only when 300 ms pass with no event. A filler that connects becomes writable
      // and gives 1, so the loop goes on to the next, up to eight.
      pollfd entry{filler.get(), POLLOUT, 0};
      full_ = ::poll(&entry, 1, 300) == 0;
      fillers_.push_back(std::move(filler));
    }
  }
  std::uint16_t port() const { return port_; }
  bool full() const { return full_; }

 private:
  UniqueFd fd_;
  std::vector<UniqueFd> fillers_;
  std::uint16_t port_ = 0;
  bool full_ = false;
};

class TcpDialerTest : public ::testing::Test {
 protected:
  // Dials on the queue and waits (real time) for the report.
  TcpDialer::Result dialAndWait(TcpDialer::Target target) {
    std::promise<TcpDialer::Result> reported;
    auto future = reported.get_future();
    queue->sync([&] {
      dialer = TcpDialer::dial(std::move(target), queue, [&reported](TcpDialer::Result result) {
        reported.set_value(std::move(result));
      });
    });
    // The dialer's timeout runs on the manual clock, which stands still here, so this real limit
    // is what ends the wait if no report comes.
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no report";
      return NetworkError{};
    }
    return future.get();
  }

  // Starts a dial whose report lands in `result`, read after queue->sync.
  void dialInto(TcpDialer::Target target) {
    // sync returns once the dial has begun, so a test can look at sockets or move the clock
    // straight away. The report is written on the queue, hence the sync before `result` is read.
    queue->sync([&] {
      dialer = TcpDialer::dial(std::move(target), queue, [this](TcpDialer::Result reported) {
        result = std::move(reported);
      });
    });
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> queue = SerialQueue::make("tessaranth.test.dial", clock);
  std::shared_ptr<TcpDialer> dialer;
  // Empty means nothing was reported, which tells a silent cancel from a failure.
  std::optional<TcpDialer::Result> result;
};

TEST_F(TcpDialerTest, HandsOverAMarkedFramedConnectionAndTheAddressThatAnswered) {
  LoopbackListener listener;
  auto outcome = dialAndWait({"127.0.0.1", listener.port(), ""});
  ASSERT_TRUE(std::holds_alternative<TcpDialer::Connected>(outcome));
  auto& connected = std::get<TcpDialer::Connected>(outcome);
  EXPECT_EQ(connected.address, "127.0.0.1");
  EXPECT_EQ(connected.port, listener.port());
  UniqueFd accepted = listener.accept();

  // The accepted end's peer port is the local port of the dialled socket, whose options are the
  // ones to check.
  const int fd = socketWithLocalPort(peerPort(accepted.get()));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), kInteractiveVideoTos);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_PRIORITY), TC_PRIO_INTERACTIVE);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 2);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  // Little of a large record waits unsent in the kernel ahead of a ping or a frame.
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT), kLinkUnsentLowWater);

  // The transport owns the socket and frames what it sends.
  queue->sync([&] {
    connected.transport->start();
    connected.transport->send(Bytes{1, 2, 3});
  });
  // Three bytes of payload plus four of framing make the seven read here.
  EXPECT_EQ(readExactly(accepted.get(), 7), framed(Bytes{1, 2, 3}));
  queue->sync([&] { connected.transport->close(); });
}

TEST_F(TcpDialerTest, ANameIsResolvedAndItsAddressesTriedInTurn) {
  // "localhost" may name ::1 first, where nothing listens: the next address answers.
  LoopbackListener listener;
  auto outcome = dialAndWait({"localhost", listener.port(), ""});
  ASSERT_TRUE(std::holds_alternative<TcpDialer::Connected>(outcome));
  EXPECT_EQ(std::get<TcpDialer::Connected>(outcome).address, "127.0.0.1");
  queue->sync([&] { std::get<TcpDialer::Connected>(outcome).transport.reset(); });
}

TEST_F(TcpDialerTest, FailuresArriveAsNetworkErrors) {
  // A listener picks a free port and releases it at the end of the block, so nothing listens there
  // when the cases run.
  std::uint16_t closedPort = 0;
  {
    LoopbackListener released;
    closedPort = released.port();
  }
  struct Case {
    const char* name;
    TcpDialer::Target target;
    NetworkError::Category category;
  };
  const Case cases[] = {
      {"nothing listens", {"127.0.0.1", closedPort, ""}, NetworkError::Category::system},
      {"no such name", {"nowhere.invalid", 52701, ""}, NetworkError::Category::resolver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = dialAndWait(c.target);
    ASSERT_TRUE(std::holds_alternative<NetworkError>(outcome));
    EXPECT_EQ(std::get<NetworkError>(outcome).category, c.category)
        << std::get<NetworkError>(outcome).describe();
  }
  // The table compares categories alone; this dial also pins the code of a refused connect.
  auto refused = dialAndWait({"127.0.0.1", closedPort, ""});
  EXPECT_EQ(std::get<NetworkError>(refused).code, std::errc::connection_refused);
}

TEST_F(TcpDialerTest, GivesUpAfterThreeSecondsOnTheQueuesClock) {
  SilentListener silent;
  if (!silent.full()) GTEST_SKIP() << "the kernel accepted every connection";
  dialInto({"127.0.0.1", silent.port(), ""});
  // 2.9 s must bring no report and the next 0.1 s must bring it, which fixes the limit at 3 s from
  // both sides.
  advanceAndDrain(*clock, *queue, 2900ms);
  queue->sync([] {});
  EXPECT_FALSE(result.has_value());
  advanceAndDrain(*clock, *queue, 100ms);
  queue->sync([] {});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<NetworkError>(*result));
  EXPECT_EQ(std::get<NetworkError>(*result).category, NetworkError::Category::timeout);
}

TEST_F(TcpDialerTest, ACancelledAttemptClosesItsSocketAndReportsNothing) {
  SilentListener silent;
  if (!silent.full()) GTEST_SKIP() << "the kernel accepted every connection";
  // The listener's own waiting fillers count too.
  const auto before = connectingSockets();
  dialInto({"127.0.0.1", silent.port(), ""});
  // The connect is under way by the time dialInto returns, so the socket is counted without
  // waiting.
  EXPECT_EQ(connectingSockets(), before + 1);
  queue->sync([&] { dialer->cancel(); });
  EXPECT_EQ(connectingSockets(), before);
  // Well past the 3 s limit: a timeout left running would have reported by now.
  advanceAndDrain(*clock, *queue, 5s);
  EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace tessaranth::test
