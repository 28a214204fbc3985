// Links let go by their owner on another thread (a session released on the main queue, a viewer
// dropping a route) while a record is still arriving. The socket's own completions run on the
// link's queue meanwhile; nothing they touch may be gone. Meant for the sanitizer build, where a
// freed socket or buffer still in use stops the test with a report.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "support/loopback_tcp.h"
#include "support/manual_clock.h"
#include "support/relay_server_double.h"
#include "support/test_certificates.h"
#include "wire/framed_connection.h"
#include "wire/tcp_dialer.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
// Record sizes: within one socket read, just past the staging buffer, and up to the frame limit.
const std::vector<std::size_t> kSizes = {
    1, 100, 16 * 1024 + 1, kMiB - 4, kMiB + 1, 5 * kMiB, FrameTransport::kMaxFrameLength};

// The owner's side of one link: counts what the transport reports, from its queue.
struct Counts {
  std::atomic<int> frames{0};
  std::atomic<int> closes{0};
};

template <typename Transport>
void watch(Transport& transport, const std::shared_ptr<Counts>& counts) {
  transport.onFrame = [counts](Bytes) { ++counts->frames; };
  transport.onClose = [counts](std::optional<LinkError>) { ++counts->closes; };
}

// Writes frames of every size, starting with kSizes[first], to a blocking socket until the
// other end goes away. `midway` is set once the first frame's header and part of its body are
// out; the rest keeps coming in pieces of varying size, so the link is busy reading when it is
// dropped. Returns the errno that ended the writing (EAGAIN: the other end never closed).
int writeUntilGone(int fd, std::size_t first, std::uint32_t seed, std::promise<void>& midway) {
  std::mt19937 random(seed);
  static const Bytes body(FrameTransport::kMaxFrameLength, 0x3c);
  bool told = false;
  for (std::size_t i = first;; ++i) {
    const std::size_t size = kSizes[i % kSizes.size()];
    Bytes head = frameHeader(static_cast<std::uint32_t>(size));
    std::size_t sent = 0;
    const std::size_t total = head.size() + size;
    // Where the first frame stops for a moment: somewhere inside its body.
    const std::size_t pause = told ? total : head.size() + random() % size;
    while (sent < total) {
      const std::size_t limit = sent < pause ? pause : total;
      const std::size_t piece = std::min<std::size_t>(limit - sent, 1 + random() % (256 * 1024));
      const std::uint8_t* from =
          sent < head.size() ? head.data() + sent : body.data() + (sent - head.size());
      const std::size_t span = sent < head.size() ? std::min(piece, head.size() - sent) : piece;
      const ssize_t n = ::send(fd, from, span, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!told) midway.set_value();
        return n < 0 ? errno : EPIPE;
      }
      sent += static_cast<std::size_t>(n);
      if (!told && sent == pause) {
        told = true;
        midway.set_value();
      }
    }
  }
}

// One round: the link is started on `queue`, the peer writes, and at a moment chosen by `seed`
// after the first record is midway the test's thread lets go of the link. The peer must then see
// the connection end: the link closed its socket rather than keeping it, or leaking it.
void dropMidway(std::shared_ptr<FrameTransport> link, UniqueFd peer,
                const std::shared_ptr<SerialQueue>& queue, std::size_t first, std::uint32_t seed) {
  timeval limit{10, 0};
  ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  auto counts = std::make_shared<Counts>();
  queue->sync([&] {
    watch(*link, counts);
    link->start();
  });
  std::promise<void> midway;
  auto reached = midway.get_future();
  auto writer = std::async(std::launch::async,
                           [&] { return writeUntilGone(peer.get(), first, seed, midway); });
  reached.wait();
  std::this_thread::sleep_for(std::chrono::microseconds(seed % 3000));
  link.reset();  // on this thread, not the link's queue
  const int ended = writer.get();
  EXPECT_TRUE(ended == EPIPE || ended == ECONNRESET)
      << "round " << seed << ": the peer's writes ended with " << ended;
  EXPECT_EQ(counts->closes, 0) << "a link let go reports nothing";
}

TEST(DroppedLinkTest, TcpLinksOfHostAndViewerLetGoWhileARecordArrives) {
  auto queue = SerialQueue::make("tessaranth.test");
  LoopbackListener listener;
  // Every size first in a round, once for each side.
  for (std::uint32_t round = 0; round < 2 * kSizes.size(); ++round) {
    const std::size_t first = round % kSizes.size();
    if (round % 2 == 0) {
      // The host's: a connection its listener accepted.
      auto pair = makeLoopbackPair();
      dropMidway(FramedConnection::make(pair.accepted.release(), queue), std::move(pair.connected),
                 queue, first, round);
    } else {
      // The viewer's: a connection it dialed.
      std::promise<std::shared_ptr<FrameTransport>> dialed;
      std::shared_ptr<TcpDialer> dialer;
      queue->sync([&] {
        dialer = TcpDialer::dial({"127.0.0.1", listener.port(), ""}, queue,
                                 [&](TcpDialer::Result result) {
                                   auto* connected = std::get_if<TcpDialer::Connected>(&result);
                                   dialed.set_value(connected ? connected->transport : nullptr);
                                 });
      });
      UniqueFd peer = listener.accept();
      auto transport = dialed.get_future().get();
      queue->sync([&] { dialer.reset(); });
      ASSERT_TRUE(transport);
      dropMidway(std::move(transport), std::move(peer), queue, first, round);
    }
  }
  queue->sync([] {});
}

// The relay's links: rounds alternate between a host's data channel and a viewer's (phone)
// route; the relay sends two messages (every size comes first in some round, for each side), and
// the link is let go from the test's thread a moment after the first started to arrive.
void dropRelayLinksMidway(RelayServerDouble& relay, const std::string& urlHost,
                          const std::string& anchorPem, int rounds) {
  auto queue = SerialQueue::make("tessaranth.test", std::make_shared<ManualClock>());
  const Bytes secret(32, 0x42);
  const std::string room = RelayServerDouble::roomFor(secret);
  const WebSocketConnection::Headers headers = {
      {"X-Tessaranth-Key", std::string(RelayServerDouble::kAccessKey)},
      {"X-Room-Secret", hex(secret)}};
  static const Bytes body(FrameTransport::kMaxFrameLength, 0x3c);
  for (int round = 0; round < rounds; ++round) {
    const bool host = round % 2 == 0;
    const std::string channel(32, static_cast<char>('a' + round % 6));
    const std::string url =
        host ? relay.dataUrl(room, channel, urlHost) : relay.phoneUrl(room, urlHost);
    auto counts = std::make_shared<Counts>();
    auto ready = std::make_shared<std::promise<void>>();
    std::shared_ptr<WebSocketConnection> link;
    queue->sync([&] {
      link = WebSocketConnection::make(url, headers, queue, "relay", true, anchorPem);
      watch(*link, counts);
      link->onReady = [ready] { ready->set_value(); };
      link->start();
    });
    ASSERT_EQ(ready->get_future().wait_for(10s), std::future_status::ready) << round;
    const int id = relay.waitForOpen(
        host ? RelayServerDouble::Kind::data : RelayServerDouble::Kind::phone, room);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::size_t size = kSizes[(round + i) % kSizes.size()];
      relay.sendBinary(id, Bytes(body.begin(), body.begin() + static_cast<long>(size)));
    }
    // Some rounds let go before anything arrived, most while a message is under way.
    std::this_thread::sleep_for(std::chrono::microseconds((round * 7919) % 20000));
    link.reset();  // on this thread, not the link's queue
    EXPECT_TRUE(relay.waitForEnd(id)) << "round " << round << ": the relay's link stayed open";
    EXPECT_EQ(counts->closes, 0);
  }
  queue->sync([] {});
}

TEST(DroppedLinkTest, RelayLinksLetGoWhileAMessageArrives) {
  RelayServerDouble::Options options;
  options.keepMessages = false;
  RelayServerDouble relay(options);
  dropRelayLinksMidway(relay, "127.0.0.1", {}, 2 * static_cast<int>(kSizes.size()));
}

TEST(DroppedLinkTest, TlsRelayLinksLetGoWhileAMessageArrives) {
  TestCertificateAuthority authority;
  const auto certificate = authority.issue({"localhost"});
  RelayServerDouble::Options options;
  options.keepMessages = false;
  options.tls = RelayServerDouble::Tls{certificate.certificatePem, certificate.privateKeyPem};
  RelayServerDouble relay(options);
  dropRelayLinksMidway(relay, "localhost", authority.certificatePem(),
                       2 * static_cast<int>(kSizes.size()));
}

}  // namespace
}  // namespace tessaranth::test
