#include "wire/framed_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/loopback_tcp.h"
#include "support/wait_until.h"
#include "wire/frame_pool.h"
#include "wire/tcp_options.h"

namespace tessaranth {
namespace {

using test::framed;
using test::frameHeader;
using test::UniqueFd;

constexpr auto kWait = std::chrono::seconds(30);

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Network errors carry the library's message text; a test names only the cause.
bool sameCause(const std::optional<LinkError>& actual, const std::optional<LinkError>& expected) {
  if (!actual || !expected) return actual.has_value() == expected.has_value();
  if (auto* network = expected->network()) {
    return actual->network() && actual->network()->category == network->category &&
           actual->network()->code == network->code;
  }
  return *actual == *expected;
}

std::string show(const std::optional<LinkError>& error) {
  if (!error) return "orderly end";
  if (auto* network = error->network()) return "network error " + network->code.message();
  if (auto* wire = error->wire()) return "wire error " + wire->text();
  return "relay closed";
}

NetworkError systemError(std::errc code) {
  return NetworkError{NetworkError::Category::system,
                      std::error_code(static_cast<int>(code), std::system_category()),
                      {}};
}

// True once the peer's side of the connection has ended. A close with unread incoming data
// ends the connection with a reset rather than a FIN; either counts.
bool peerSeesEnd(int fd) {
  std::uint8_t byte;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// One FramedConnection on a real queue, over a loopback connection whose other end the test
// drives by hand. Records what the transport reports, from whichever thread it runs on.
class TcpLink {
 public:
  // `socketBuffers`: when set, the send and receive buffers of both sockets, so that a test
  // reaches the transport's own backlog after little traffic.
  // `budget`: the room for large frames it shares with other links.
  explicit TcpLink(std::shared_ptr<SerialQueue> on = SerialQueue::make("tessaranth.test"),
                   std::optional<int> socketBuffers = std::nullopt,
                   std::shared_ptr<ReadBudget> budget = nullptr)
      : queue(std::move(on)) {
    auto pair = test::makeLoopbackPair();
    if (socketBuffers) {
      for (int fd : {pair.accepted.get(), pair.connected.get()}) {
        for (int option : {SO_SNDBUF, SO_RCVBUF}) {
          EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, option, &*socketBuffers, sizeof(int)), 0);
        }
        // As links are: small frames through small buffers otherwise wait on delayed acks.
        EXPECT_FALSE(applyTcpOptions(fd));
      }
    }
    peer = std::move(pair.connected);
    transport = FramedConnection::make(pair.accepted.release(), queue, std::move(budget));
    attach();
  }
  ~TcpLink() {
    queue->sync([&] {
      transport->close();
      transport.reset();
    });
  }

  void onQueue(std::function<void()> work) { queue->sync(std::move(work)); }
  void start() {
    onQueue([&] { transport->start(); });
  }

  bool waitClosed() {
    return waitUntil([&] { return closes > 0; });
  }
  // Waits until `done` holds (it runs under the lock) or the link closes.
  bool waitUntil(std::function<bool()> done) {
    std::unique_lock lock(mutex);
    return changed_.wait_for(lock, kWait, [&] { return done() || closes > 0; });
  }
  std::vector<Bytes> framesSeen() {
    std::lock_guard lock(mutex);
    return frames;
  }

  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<FramedConnection> transport;
  UniqueFd peer;

  // Guarded by `mutex`.
  std::mutex mutex;
  std::vector<Bytes> frames;
  std::optional<LinkError> closeError;
  int closes = 0;
  bool offQueue = false;
  std::function<void(const Bytes&)> alsoOnFrame;

 private:
  void attach() {
    transport->onFrame = [this](Bytes frame) {
      std::function<void(const Bytes&)> extra;
      {
        std::lock_guard lock(mutex);
        if (!queue->isCurrent()) offQueue = true;
        frames.push_back(frame);
        extra = alsoOnFrame;
        changed_.notify_all();
      }
      if (extra) extra(frame);
    };
    transport->onClose = [this](std::optional<LinkError> error) {
      std::lock_guard lock(mutex);
      if (!queue->isCurrent()) offQueue = true;
      closeError = std::move(error);
      ++closes;
      changed_.notify_all();
    };
  }

  std::condition_variable changed_;
};

enum class PeerEnd { keepOpen, endStream, reset };

struct IncomingCase {
  std::string name;
  Bytes bytes;  // written in one go by the peer
  PeerEnd end;
  std::vector<std::size_t> maxLengths;  // set in this order before start
  std::vector<Bytes> frames;
  std::optional<LinkError> close;
};

// Built when the parameterised tests are registered, in every process of this binary: keep
// large payloads out of it (the largest frame has its own test below).
std::vector<IncomingCase> incomingCases() {
  const Bytes sixteen = pattern(16);
  const Bytes seventeen = pattern(17);
  const std::vector<Bytes> around = {pattern(65'532), pattern(65'533), pattern(3),
                                     pattern(65'536 * 2 + 1), pattern(65'531)};
  return {
      {"LengthOne", framed(bytesOf("x")), PeerEnd::endStream, {}, {bytesOf("x")}, std::nullopt},
      {"LengthZero",
       frameHeader(0),
       PeerEnd::keepOpen,
       {},
       {},
       WireError::badMessage("frame size 0")},
      {"OneAboveLargest",
       frameHeader(33'554'433),
       PeerEnd::keepOpen,
       {},
       {},
       WireError::badMessage("frame size 33554433")},
      {"LargestLengthByteValue",
       frameHeader(0xFFFFFFFF),
       PeerEnd::keepOpen,
       {},
       {},
       WireError::badMessage("frame size 4294967295")},
      {"EndAfterTwoHeaderBytes", Bytes{0, 0}, PeerEnd::endStream, {}, {}, std::nullopt},
      {"EndInsideBody",
       concat({frameHeader(10), pattern(5)}),
       PeerEnd::endStream,
       {},
       {},
       std::nullopt},
      {"EndBetweenFrames",
       concat({framed(sixteen), framed(seventeen)}),
       PeerEnd::endStream,
       {},
       {sixteen, seventeen},
       std::nullopt},
      {"EndInsideLargeBody",
       concat({frameHeader(1 << 20), pattern(100'000)}),
       PeerEnd::endStream,
       {},
       {},
       std::nullopt},
      // Sizes around the transport's 64 KiB read buffer, back to back in one write.
      {"FramesAroundTheReadBuffer",
       concat({framed(around[0]), framed(around[1]), framed(around[2]), framed(around[3]),
               framed(around[4])}),
       PeerEnd::endStream,
       {},
       around,
       std::nullopt},
      {"TwoFramesOneWrite",
       concat({framed(bytesOf("ab")), framed(bytesOf("cde"))}),
       PeerEnd::keepOpen,
       {},
       {bytesOf("ab"), bytesOf("cde")},
       std::nullopt},
      {"LoweredLimitHolds",
       concat({framed(sixteen), framed(seventeen)}),
       PeerEnd::keepOpen,
       {16},
       {sixteen},
       WireError::badMessage("frame size 17")},
      {"RaisedLimitAcceptsAgain",
       framed(seventeen),
       PeerEnd::endStream,
       {16, FrameTransport::kMaxFrameLength},
       {seventeen},
       std::nullopt},
      {"PeerReset", {}, PeerEnd::reset, {}, {}, systemError(std::errc::connection_reset)},
  };
}

void PrintTo(const IncomingCase& c, std::ostream* out) { *out << c.name; }

void deliversFramesAndEndsAsTheBytesSay(const IncomingCase& c) {
  TcpLink link;
  link.onQueue([&] {
    for (auto length : c.maxLengths) link.transport->setMaxFrameLength(length);
  });
  link.start();
  // The peer writes on its own thread: a 32 MiB frame does not fit in the socket buffers.
  std::thread writer([&] {
    test::writeAll(link.peer.get(), c.bytes);
    if (c.end == PeerEnd::endStream) test::shutdownWrite(link.peer.get());
    if (c.end == PeerEnd::reset) test::resetConnection(std::move(link.peer));
  });
  const bool staysOpen = c.end == PeerEnd::keepOpen && !c.close;
  if (staysOpen) {
    link.waitUntil([&] { return link.frames.size() >= c.frames.size(); });
  } else {
    link.waitClosed();
  }
  writer.join();
  link.onQueue([] {});

  std::lock_guard lock(link.mutex);
  ASSERT_EQ(link.frames.size(), c.frames.size());
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    EXPECT_EQ(link.frames[i].size(), c.frames[i].size()) << "frame " << i;
    EXPECT_TRUE(link.frames[i] == c.frames[i]) << "frame " << i << " differs";
  }
  EXPECT_FALSE(link.offQueue);
  if (staysOpen) {
    // Nothing ends this link by itself: the frames arrived and it is still open.
    EXPECT_EQ(link.closes, 0) << "closed with " << show(link.closeError);
    return;
  }
  ASSERT_EQ(link.closes, 1);
  EXPECT_TRUE(sameCause(link.closeError, c.close))
      << "closed with " << show(link.closeError) << ", expected " << show(c.close);
}

class FramedConnectionIncoming : public ::testing::TestWithParam<IncomingCase> {};

TEST_P(FramedConnectionIncoming, DeliversFramesAndEndsAsTheBytesSay) {
  deliversFramesAndEndsAsTheBytesSay(GetParam());
}

TEST(FramedConnection, DeliversAFrameOfTheLargestLength) {
  const Bytes largest = pattern(FrameTransport::kMaxFrameLength);
  deliversFramesAndEndsAsTheBytesSay(
      {"LargestLength", framed(largest), PeerEnd::endStream, {}, {largest}, std::nullopt});
}

// Large and small frames back to back: bodies read straight into their frame, and the reads that
// follow one in the same hop, hand over every frame whole and in order.
TEST(FramedConnection, DeliversLargeAndSmallFramesBackToBack) {
  std::vector<Bytes> frames;
  Bytes bytes;
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t length : {(std::size_t{1} << 20) + round, std::size_t{65'536} + round,
                               std::size_t{1}, (std::size_t{3} << 20) + round}) {
      frames.push_back(pattern(length));
      const Bytes frame = framed(frames.back());
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
  }
  deliversFramesAndEndsAsTheBytesSay(
      {"LargeAndSmall", std::move(bytes), PeerEnd::endStream, {}, frames, std::nullopt});
}

// A link reads into a small staging buffer first and into a full-size one once its traffic asks
// for it: a burst of small frames that fills the small one (its last frame cut by the buffer's
// end), frames whose header and body fill either size exactly or pass it by one byte, and small
// frames after a large one all arrive whole and in order.
TEST(FramedConnection, DeliversFramesAcrossTheStagingSizes) {
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < 3'000; ++i) frames.push_back(pattern(9 + i % 7));
  for (std::size_t length :
       {std::size_t{16'380}, std::size_t{16'381}, std::size_t{1}, (std::size_t{1} << 20) - 4,
        (std::size_t{1} << 20) - 3, std::size_t{16'380}, std::size_t{2}, std::size_t{3}}) {
    frames.push_back(pattern(length));
  }
  Bytes bytes;
  for (const auto& frame : frames) {
    const Bytes whole = framed(frame);
    bytes.insert(bytes.end(), whole.begin(), whole.end());
  }
  deliversFramesAndEndsAsTheBytesSay(
      {"StagingSizes", std::move(bytes), PeerEnd::endStream, {}, frames, std::nullopt});
}

INSTANTIATE_TEST_SUITE_P(Cases, FramedConnectionIncoming, ::testing::ValuesIn(incomingCases()),
                         [](const auto& info) { return info.param.name; });

TEST(FramedConnection, SendsEachFrameWholeAndCountsItUntilWritten) {
  TcpLink link;
  link.start();
  const std::vector<Bytes> bodies = {bytesOf("x"), pattern(300), pattern(3 << 20), pattern(70)};
  Bytes expected;
  std::size_t total = 0;
  link.onQueue([&] {
    for (const auto& body : bodies) {
      link.transport->send(body);
      auto frame = framed(body);
      expected.insert(expected.end(), frame.begin(), frame.end());
      total += frame.size();
      // No write completion can run while we hold the queue: the backlog is everything so far.
      EXPECT_EQ(link.transport->pendingSendBytes(), total);
    }
  });
  EXPECT_TRUE(test::readExactly(link.peer.get(), expected.size()) == expected);

  std::size_t pending = total;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (pending != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    link.onQueue([&] { pending = link.transport->pendingSendBytes(); });
  }
  EXPECT_EQ(pending, 0u);
}

// A frame larger than the socket takes at once, to a peer reading it slowly: what left counts
// piece by piece as the socket takes it, while the frame as a whole still waits to be sent.
TEST(FramedConnection, CountsWhatLeavesPieceByPieceWhileALargeFrameIsWritten) {
  TcpLink link(SerialQueue::make("tessaranth.test"), 64 * 1024);
  link.start();
  const Bytes frame = framed(pattern(4 << 20));
  const auto look = [&] {
    return link.queue->syncValue([&] {
      return std::pair{link.transport->sentBytes(), link.transport->pendingSendBytes()};
    });
  };
  link.onQueue([&] { link.transport->send(pattern(4 << 20)); });
  std::size_t read = 0;
  int movesWhileWaiting = 0;
  std::uint64_t lastSent = 0;
  while (read < frame.size()) {
    const std::size_t piece = std::min<std::size_t>(256 * 1024, frame.size() - read);
    EXPECT_TRUE(test::readExactly(link.peer.get(), piece).size() == piece);
    read += piece;
    // What the peer has read has left.
    std::uint64_t sent = 0;
    std::size_t pending = 0;
    std::tie(sent, pending) = look();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (sent < read && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::tie(sent, pending) = look();
    }
    ASSERT_GE(sent, read) << "after " << read << " bytes read";
    if (sent < frame.size()) {
      EXPECT_EQ(pending, frame.size());
      if (sent != lastSent) ++movesWhileWaiting;
    }
    lastSent = sent;
  }
  EXPECT_GE(movesWhileWaiting, 8);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (look().second != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(look(), (std::pair<std::uint64_t, std::size_t>{frame.size(), 0}));
}

// An owner that hands over its next frame each time the network has taken a write (as the
// viewer's outbox does with a large record's pieces): every frame leaves once, whole, in order,
// also when the writes complete at once.
TEST(FramedConnection, FramesHandedOverOnWrittenLeaveOnceAndInOrder) {
  TcpLink link;
  link.start();
  constexpr std::size_t kFrames = 200;
  std::vector<Bytes> bodies;
  Bytes expected;
  for (std::size_t i = 0; i < kFrames; ++i) {
    bodies.push_back(pattern(1000 + 977 * i));
    const Bytes frame = framed(bodies.back());
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  std::size_t next = 0;  // on the queue
  link.onQueue([&] {
    link.transport->onWritten = [&] {
      if (next < kFrames) link.transport->send(bodies[next++]);
      // A second one now and then, so that some writes carry two.
      if (next < kFrames && next % 7 == 0) link.transport->send(bodies[next++]);
    };
    link.transport->send(bodies[next++]);
  });
  EXPECT_TRUE(test::readExactly(link.peer.get(), expected.size()) == expected);
  link.onQueue([&] {
    EXPECT_EQ(next, kFrames);
    link.transport->onWritten = nullptr;
  });
}

// A frame partly written to a peer that reads nothing: what the socket took waits unacknowledged
// in the kernel and is no longer unsent here, so the two together are the frame, once.
TEST(FramedConnection, APartlyWrittenFrameWaitsOnce) {
  TcpLink link(SerialQueue::make("tessaranth.test"), 64 * 1024);
  link.start();
  const std::size_t size = framed(pattern(4 << 20)).size();
  const std::uint64_t before =
      link.queue->syncValue([&] { return link.transport->sendProgress().acknowledged; });
  link.onQueue([&] { link.transport->send(pattern(4 << 20)); });
  // The socket takes a part, then nothing more: the counts settle where they add up.
  const auto waiting = [&] {
    return link.queue->syncValue([&] {
      const SendProgress progress = link.transport->sendProgress();
      return std::tuple{link.transport->unsentBytes(), progress.unacknowledged,
                        progress.acknowledged - before, link.transport->sentBytes()};
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  auto [pending, unacknowledged, acknowledged, sent] = waiting();
  while (pending + unacknowledged + acknowledged != size &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::tie(pending, unacknowledged, acknowledged, sent) = waiting();
  }
  EXPECT_EQ(pending + unacknowledged + acknowledged, size)
      << pending << " waiting here, " << unacknowledged << " unacknowledged";
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, size);
}

// Frames queued while earlier ones are being written go out gathered, partly written writes are
// finished later; whatever way the socket takes them, the peer reads every frame whole, in order.
TEST(FramedConnection, BurstsOfQueuedFramesLeaveWholeAndInOrder) {
  TcpLink link;
  link.start();
  std::vector<Bytes> bodies;
  for (std::size_t round = 0; round < 8; ++round) {
    for (std::size_t length : {std::size_t{1}, std::size_t{70}, std::size_t{65'536},
                               std::size_t{1} << 20, std::size_t{3}, std::size_t{200'000}}) {
      bodies.push_back(pattern(length + round));
    }
  }
  Bytes expected;
  for (const auto& body : bodies) {
    const Bytes frame = framed(body);
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  Bytes received;
  std::thread reader([&] { received = test::readExactly(link.peer.get(), expected.size()); });
  // Six frames per hop onto the queue, so that later bursts queue up behind writes in flight.
  for (std::size_t at = 0; at < bodies.size(); at += 6) {
    link.onQueue([&] {
      for (std::size_t i = at; i < at + 6; ++i) link.transport->send(bodies[i]);
    });
  }
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  std::lock_guard lock(link.mutex);
  EXPECT_EQ(link.closes, 0);
}

// Frames are built in pooled buffers. A receiver that holds frames, gives some back and keeps
// others must see every frame whole and in order, whatever the pool hands out next; a frame kept
// after onFrame returns is never reused for a later one, and a frame given back is.
TEST(FramedConnection, HeldAndReturnedFramesStayWhole) {
  TcpLink link;
  // Lengths around the staging buffer's: the small ones are cut out of it, 1 MiB and the largest
  // are read straight into their frame.
  const std::vector<Bytes> bodies = {pattern(1),       pattern(65'536),
                                     pattern(1),       pattern(65'536),
                                     pattern(3000),    pattern(65'536),
                                     pattern(3000),    pattern(65'536),
                                     pattern(1 << 20), pattern(FrameTransport::kMaxFrameLength),
                                     pattern(1)};
  std::vector<Bytes> kept;  // on the queue
  std::vector<const std::uint8_t*> storage;
  std::promise<void> all;
  link.onQueue([&] {
    link.transport->onFrame = [&](Bytes frame) {
      storage.push_back(frame.data());
      // Every other frame goes back to the transport as soon as it has been looked at (after
      // being copied for the check); the rest are kept to the end.
      if (kept.size() % 2 == 1) {
        kept.push_back(frame);
        link.transport->recycle(std::move(frame));
      } else {
        kept.push_back(std::move(frame));
      }
      if (kept.size() == bodies.size()) all.set_value();
    };
  });
  link.start();
  std::thread writer([&] {
    for (const auto& body : bodies) test::writeAll(link.peer.get(), framed(body));
  });
  ASSERT_EQ(all.get_future().wait_for(kWait), std::future_status::ready);
  writer.join();

  link.onQueue([&] {
    ASSERT_EQ(kept.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_TRUE(kept[i] == bodies[i]) << "frame " << i << " differs";
    }
    // Given back, then read into again by the next frame of that length.
    EXPECT_EQ(storage[3], storage[1]);
  });
  std::lock_guard lock(link.mutex);
  EXPECT_EQ(link.closes, 0);
}

// A written frame's storage comes back as the next spare buffer at its old size; frames built in
// it leave whole.
TEST(FramedConnection, WrittenFramesBecomeSpareBuffers) {
  TcpLink link;
  link.start();
  const Bytes first = pattern(70'000);
  const std::uint8_t* firstStorage = nullptr;
  link.onQueue([&] {
    EXPECT_TRUE(link.transport->spareBuffer().empty());
    Bytes frame = first;
    firstStorage = frame.data();
    link.transport->send(std::move(frame));
  });
  EXPECT_TRUE(test::readExactly(link.peer.get(), 4 + first.size()) == framed(first));
  Bytes spare;
  for (int i = 0; i < 1000 && spare.empty(); ++i) {
    link.onQueue([&] { spare = link.transport->spareBuffer(); });
    if (spare.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(spare.size(), first.size());
  EXPECT_EQ(spare.data(), firstStorage);

  const Bytes second = pattern(300);
  spare.assign(second.begin(), second.end());
  link.onQueue([&] { link.transport->send(std::move(spare)); });
  EXPECT_TRUE(test::readExactly(link.peer.get(), 4 + second.size()) == framed(second));
}

// What one read takes once the socket has anything to read: the bytes of one write on loopback
// arrive together, so frames written in one go are all there.
Bytes readOnce(int fd) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(kWait / std::chrono::milliseconds(1))) != 1) return {};
  Bytes bytes(1 << 16);
  const ssize_t count = ::recv(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return bytes;
}

// Frames sent together leave whole, in order and counted until written: in one write when none is
// in flight, behind the write in flight otherwise.
TEST(FramedConnection, FramesSentTogetherLeaveInOrderInOneWrite) {
  struct Case {
    const char* name;
    std::optional<std::size_t> inFlight;  // a frame sent just before, still being written
  };
  for (const Case& c : {Case{"nothing in flight", std::nullopt},
                        Case{"behind a large frame", std::size_t{3} << 20}}) {
    SCOPED_TRACE(c.name);
    TcpLink link;
    link.start();
    const std::vector<Bytes> together = {pattern(119), pattern(32), pattern(1)};
    Bytes first, rest;
    for (const auto& body : together) {
      const Bytes frame = framed(body);
      rest.insert(rest.end(), frame.begin(), frame.end());
    }
    if (c.inFlight) first = framed(pattern(*c.inFlight));
    std::size_t pending = 0;
    link.onQueue([&] {
      if (c.inFlight) link.transport->send(pattern(*c.inFlight));
      link.transport->sendTogether(together);
      pending = link.transport->pendingSendBytes();
    });
    EXPECT_EQ(pending, first.size() + rest.size());
    if (c.inFlight) {
      EXPECT_TRUE(test::readExactly(link.peer.get(), first.size()) == first);
      EXPECT_TRUE(test::readExactly(link.peer.get(), rest.size()) == rest);
    } else {
      EXPECT_TRUE(readOnce(link.peer.get()) == rest);
    }
    std::lock_guard lock(link.mutex);
    EXPECT_EQ(link.closes, 0);
  }
}

// Links that share a budget hold their large frames within it: while one link's large frame is
// being handled, another link's large frame that does not fit beside it waits, its body unread,
// and follows as soon as the first is handled. Small frames of that link wait behind it, in order.
TEST(FramedConnection, LargeFramesOfLinksSharingABudgetWaitTheirTurn) {
  constexpr std::size_t kLarge = 3 << 20;
  auto budget = ReadBudget::make(4 << 20);
  TcpLink first(SerialQueue::make("tessaranth.test.first"), std::nullopt, budget);
  TcpLink second(SerialQueue::make("tessaranth.test.second"), std::nullopt, budget);
  std::promise<void> handled;
  std::shared_future<void> release = handled.get_future().share();
  std::atomic<int> inside{0};
  first.alsoOnFrame = [&](const Bytes&) {
    ++inside;
    release.wait();
  };
  first.start();
  second.start();
  const Bytes one = pattern(kLarge), two = pattern(kLarge + 1), small = pattern(9);
  test::writeAll(first.peer.get(), framed(one));
  ASSERT_TRUE(test::waitUntil([&] { return inside.load() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(budget->used(), kLarge);
  // From a thread of its own: the second link does not read the body until it has room, so the
  // write may wait on TCP's window.
  std::thread writer([&] {
    test::writeAll(second.peer.get(), concat({framed(two), framed(small)}));
  });
  const bool waits = test::waitUntil([&] { return budget->waiting() == 1; },
                                     std::chrono::seconds(30), std::chrono::milliseconds(5));
  EXPECT_TRUE(waits);
  EXPECT_TRUE(second.framesSeen().empty());

  handled.set_value();
  writer.join();
  ASSERT_TRUE(second.waitUntil([&] { return second.frames.size() == 2; }));
  const auto frames = second.framesSeen();
  EXPECT_TRUE(frames[0] == two);
  EXPECT_TRUE(frames[1] == small);
  EXPECT_EQ(first.framesSeen().size(), 1u);
  ASSERT_TRUE(test::waitUntil([&] { return budget->used() == 0; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(5)));
  EXPECT_EQ(budget->waiting(), 0u);
}

// A frame of up to the ungranted size is read through staging with its header and takes no room;
// a larger one waits for its room with reading counted as held (the host's hold, no silence of
// the peer's), and a link that closes while it waits leaves the budget's queue.
TEST(FramedConnection, OnlyFramesOverTheUngrantedSizeWaitForRoom) {
  auto budget = ReadBudget::make(4 << 20);
  auto elsewhere = budget->take(4 << 20, "elsewhere", {}).grant;
  ASSERT_TRUE(elsewhere);
  TcpLink link(SerialQueue::make("tessaranth.test"), std::nullopt, budget);
  link.start();
  const Bytes ungranted = pattern(ReadBudget::kUngrantedBytes);
  test::writeAll(link.peer.get(), framed(ungranted));
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == 1; }));
  EXPECT_TRUE(link.framesSeen()[0] == ungranted);
  EXPECT_EQ(budget->waiting(), 0u);

  // The header of one a byte larger, and the first bytes of its body.
  Bytes start = framed(pattern(ReadBudget::kUngrantedBytes + 1));
  start.resize(4 + 10);
  test::writeAll(link.peer.get(), start);
  ASSERT_TRUE(test::waitUntil([&] { return budget->waiting() == 1; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(5)));
  ReadHoldState hold;
  ReadRoomState room;
  link.onQueue([&] {
    hold = link.transport->readHoldState();
    room = link.transport->readRoomState();
  });
  EXPECT_TRUE(hold.held);
  EXPECT_TRUE(room.waiting);
  EXPECT_EQ(room.bytes, ReadBudget::kUngrantedBytes + 1);
  link.onQueue([&] { link.transport->close(); });
  EXPECT_EQ(budget->waiting(), 0u);
  elsewhere.reset();
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(link.framesSeen().size(), 1u);
}

// A frame's room stays with the link while its owner holds reading for the work it handed on
// (the copies that work holds count as the frame did), and goes once the owner lets go.
TEST(FramedConnection, AFramesRoomStaysWhileItsOwnerHoldsReadingForIt) {
  constexpr std::size_t kLarge = 3 << 20;
  auto budget = ReadBudget::make(4 << 20);
  TcpLink link(SerialQueue::make("tessaranth.test"), std::nullopt, budget);
  link.alsoOnFrame = [&](const Bytes&) { link.transport->holdReading(true); };
  link.start();
  test::writeAll(link.peer.get(), framed(pattern(kLarge)));
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == 1; }));
  std::size_t used = 0;
  link.onQueue([&] { used = budget->used(); });
  EXPECT_EQ(used, kLarge);
  link.onQueue([&] {
    link.transport->holdReading(false);
    used = budget->used();
  });
  EXPECT_EQ(used, 0u);
}

// A buffer grown for one large frame goes once its receiver has handled it and given it back: the
// link keeps storage for the frames of a steady stream only.
TEST(FramedConnection, AFrameTooLargeToKeepIsNotKeptOnceGivenBack) {
  TcpLink link;
  link.alsoOnFrame = [&](const Bytes& frame) { link.transport->recycle(Bytes(frame)); };
  link.start();
  const Bytes large = pattern(4 << 20), small = pattern(1000);
  test::writeAll(link.peer.get(), concat({framed(large), framed(small)}));
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == 2; }));
  std::size_t kept = 0;
  link.onQueue([&] {
    for (Bytes spare = link.transport->spareBuffer(); !spare.empty();
         spare = link.transport->spareBuffer()) {
      kept += spare.capacity();
    }
  });
  EXPECT_LE(kept, FramePool::kMaxKeptReceived);
  EXPECT_GT(kept, 0u) << "the small frame is kept";
}

TEST(FramedConnection, SendAfterCloseSendsNothing) {
  TcpLink link;
  link.start();
  std::size_t pending = 1;
  link.onQueue([&] {
    link.transport->close();
    link.transport->send(bytesOf("late"));
    link.transport->sendTogether({bytesOf("later"), bytesOf("still")});
    pending = link.transport->pendingSendBytes();
  });
  EXPECT_EQ(pending, 0u);
  EXPECT_TRUE(test::readToEnd(link.peer.get()).empty());
  ASSERT_TRUE(link.waitClosed());
  EXPECT_EQ(link.closeError, std::nullopt);
}

// Work the queue is given while a large frame is handled (a file chunk's acknowledgement, sent
// from the queue) runs before the next frame is handed out, even when the next frame came in with
// the first: a run of large frames does not hold it back to the end of the run.
TEST(FramedConnection, WorkQueuedDuringALargeFrameRunsBeforeTheNextFrame) {
  TcpLink link;
  std::vector<std::string> order;  // on the queue only
  std::promise<void> last;
  link.alsoOnFrame = [&](const Bytes& frame) {
    order.push_back("frame " + std::to_string(frame.size()));
    link.queue->async([&, size = frame.size()] {
      order.push_back("work " + std::to_string(size));
      if (size == 70'001) last.set_value();
    });
  };
  // Both frames are on their way before the link reads.
  std::thread writer([&] {
    test::writeAll(link.peer.get(), concat({framed(pattern(70'000)), framed(pattern(70'001))}));
  });
  link.start();
  const auto status = last.get_future().wait_for(kWait);
  writer.join();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(order,
            (std::vector<std::string>{"frame 70000", "work 70000", "frame 70001", "work 70001"}));
}

// Two link queues that run on the same link thread: made until one lands on a thread that an
// earlier one has (links are dealt to the threads in turn).
std::pair<std::shared_ptr<SerialQueue>, std::shared_ptr<SerialQueue>> queuesSharingAThread() {
  std::vector<std::pair<std::shared_ptr<SerialQueue>, std::thread::id>> made;
  for (int i = 0; i < 1024; ++i) {
    auto queue = SerialQueue::make("tessaranth.test.link", Clock::system(),
                                   SerialQueue::Threading::linkThread);
    std::thread::id thread;
    queue->sync([&] { thread = std::this_thread::get_id(); });
    for (const auto& [earlier, itsThread] : made) {
      if (itsThread == thread) return {earlier, queue};
    }
    made.emplace_back(queue, thread);
  }
  ADD_FAILURE() << "no two link queues share a thread";
  return {made[0].first, made[1].first};
}

// Small frames, every one already in the socket when the link reads: the link hands out a turn's
// worth and then lets the other links of its thread run, work given to another queue of that
// thread by the first frame runs before the next turn, and every frame still arrives in order.
TEST(FramedConnection, TakesTurnsWithTheOtherLinksOfItsThread) {
  const auto queues = queuesSharingAThread();
  const auto otherQueue = queues.second;
  TcpLink link(queues.first);
  std::vector<Bytes> bodies;
  Bytes wire;
  for (std::size_t i = 0; i < 20'000; ++i) {
    bodies.push_back(pattern(16 + i % 3));
    const Bytes frame = framed(bodies.back());
    wire.insert(wire.end(), frame.begin(), frame.end());
  }
  std::promise<std::size_t> framesBeforeOther;
  bool first = true;  // on the link's queue
  link.alsoOnFrame = [&](const Bytes&) {
    if (!std::exchange(first, false)) return;
    otherQueue->async([&] {
      std::lock_guard lock(link.mutex);
      framesBeforeOther.set_value(link.frames.size());
    });
  };
  std::thread writer([&] { test::writeAll(link.peer.get(), wire); });
  // The first read takes the link's first staging buffer full: more than a turn's worth.
  std::uint64_t unread = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (unread < 16 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    link.onQueue([&] { unread = link.transport->unreadBytes(); });
  }
  link.start();
  auto before = framesBeforeOther.get_future();
  ASSERT_EQ(before.wait_for(kWait), std::future_status::ready);
  EXPECT_LE(before.get(), FrameTransport::kFramesPerTurn);
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == bodies.size(); }));
  writer.join();
  EXPECT_EQ(link.framesSeen(), bodies);
}

struct HoldCase {
  const char* name;
  std::size_t reply;   // the body the link answers each frame with
  std::size_t frames;  // the peer sends, all at once
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class FramedConnectionHold : public ::testing::TestWithParam<HoldCase> {};

// A peer that sends and does not read what it is sent: once the answers waiting to be sent pass
// the bound (in frames for small answers, in bytes for large ones), the link hands out no further
// frame, so the backlog never grows past the bound by more than the answer that passed it. Once
// the peer reads, the link reads again and every frame and answer arrives.
TEST_P(FramedConnectionHold, HoldsReadingWhileThePeerDoesNotRead) {
  const HoldCase& c = GetParam();
  // Small socket buffers: the backlog builds up in the transport after a few answers.
  TcpLink link(SerialQueue::make("tessaranth.test"), 16 * 1024);
  const std::size_t answer = 4 + c.reply;
  const std::size_t bound =
      std::min(FrameTransport::kReadHoldBytes, FrameTransport::kReadHoldFrames * answer);
  std::size_t mostPending = 0;  // on the queue
  link.alsoOnFrame = [&](const Bytes&) {
    link.transport->send(pattern(c.reply));
    mostPending = std::max(mostPending, link.transport->pendingSendBytes());
  };
  Bytes wire;
  for (std::size_t i = 0; i < c.frames; ++i) {
    const Bytes frame = framed(pattern(16));
    wire.insert(wire.end(), frame.begin(), frame.end());
  }
  link.start();
  std::thread writer([&] { test::writeAll(link.peer.get(), wire); });

  // The most that waited, as each answer was queued: a write that the socket takes soon after
  // brings the backlog under the bound again (reading stays held until it is down to half), so
  // a look at what waits now can miss the moment it passed.
  std::size_t pending = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (pending <= bound && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    link.onQueue([&] { pending = mostPending; });
  }
  ASSERT_GT(pending, bound) << "the backlog never reached the bound";
  EXPECT_LT(link.framesSeen().size(), c.frames);

  const Bytes answers = test::readExactly(link.peer.get(), c.frames * answer);
  writer.join();
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == c.frames; }));
  EXPECT_EQ(answers.size(), c.frames * answer);
  link.onQueue([&] { EXPECT_LE(mostPending, bound + answer); });
  std::lock_guard lock(link.mutex);
  EXPECT_EQ(link.closes, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramedConnectionHold,
                         ::testing::Values(HoldCase{"ManySmallAnswers", 100, 8'000},
                                           HoldCase{"FewLargeAnswers", 64 * 1024, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner holds reading from inside onFrame (work it handed on waits): no frame after that one
// is handed out, however long, until it lets go; then the rest arrive in order.
TEST(FramedConnection, HoldsReadingWhileItsOwnerSays) {
  TcpLink link;
  std::vector<Bytes> bodies;
  Bytes wire;
  for (std::size_t i = 0; i < 100; ++i) {
    bodies.push_back(pattern(10 + i));
    const Bytes frame = framed(bodies.back());
    wire.insert(wire.end(), frame.begin(), frame.end());
  }
  std::size_t handed = 0;  // on the queue
  link.alsoOnFrame = [&](const Bytes&) {
    if (++handed == 5) link.transport->holdReading(true);
  };
  link.start();
  test::writeAll(link.peer.get(), wire);
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == 5; }));
  // Every frame is in the socket or the staging buffer by now; none more comes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  link.onQueue([] {});
  EXPECT_EQ(link.framesSeen().size(), 5u);
  // A watchdog sees the hold, and that it happened once.
  const auto holdState = [&] {
    return link.queue->syncValue([&] { return link.transport->readHoldState(); });
  };
  EXPECT_TRUE(holdState().held);
  EXPECT_EQ(holdState().stops, 1u);

  link.onQueue([&] { link.transport->holdReading(false); });
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == bodies.size(); }));
  EXPECT_EQ(link.framesSeen(), bodies);
  EXPECT_FALSE(holdState().held);
  EXPECT_EQ(holdState().stops, 1u);
}

TEST(FramedConnection, CloseFromInsideOnFrameStopsTheReadLoop) {
  TcpLink link;
  link.alsoOnFrame = [&](const Bytes&) {
    link.transport->close();
    link.transport->close(WireError::truncated());  // only the first close counts
  };
  link.start();
  test::writeAll(link.peer.get(),
                 concat({framed(bytesOf("one")), framed(bytesOf("two")), framed(bytesOf("3"))}));
  ASSERT_TRUE(link.waitClosed());
  // The connection was cancelled: the peer sees it end.
  EXPECT_TRUE(peerSeesEnd(link.peer.get()));
  link.onQueue([] {});
  EXPECT_EQ(link.framesSeen(), std::vector<Bytes>{bytesOf("one")});
  EXPECT_EQ(link.closes, 1);
  EXPECT_EQ(link.closeError, std::nullopt);
}

TEST(FramedConnection, OnlyTheFirstEndIsReported) {
  TcpLink link;
  link.start();
  test::shutdownWrite(link.peer.get());
  ASSERT_TRUE(link.waitClosed());
  link.onQueue([&] {
    link.transport->close(WireError::truncated());
    link.transport->send(bytesOf("late"));
    EXPECT_EQ(link.transport->pendingSendBytes(), 0u);
  });
  EXPECT_EQ(link.closes, 1);
  EXPECT_EQ(link.closeError, std::nullopt);
}

TEST(FramedConnection, WriteFailureClosesWithTheSocketError) {
  TcpLink link;
  // Not started, so only the write path can notice that the peer is gone.
  test::resetConnection(std::move(link.peer));
  link.onQueue([&] {
    for (int i = 0; i < 4; ++i) link.transport->send(pattern(1 << 20));
  });
  ASSERT_TRUE(link.waitClosed());
  ASSERT_NE(link.closeError, std::nullopt);
  auto* network = link.closeError->network();
  ASSERT_NE(network, nullptr) << show(link.closeError);
  EXPECT_EQ(network->category, NetworkError::Category::system);
  EXPECT_TRUE(network->code == std::errc::broken_pipe ||
              network->code == std::errc::connection_reset)
      << network->code.message();
  // Frames that never left count as gone once the connection is.
  std::size_t pending = 1;
  link.onQueue([&] { pending = link.transport->pendingSendBytes(); });
  EXPECT_EQ(pending, 0u);
}

// Bytes the peer sent that the connection has not read yet (it is not reading: unstarted here, or
// its queue busy) are reported as unread, and as received once read.
TEST(FramedConnection, CountsBytesWaitingInTheSocketUntilTheyAreRead) {
  TcpLink link;
  const Bytes wire = concat({framed(pattern(100)), framed(pattern(3000))});
  ASSERT_EQ(::send(link.peer.get(), wire.data(), wire.size(), 0),
            static_cast<ssize_t>(wire.size()));
  std::uint64_t unread = 0;
  std::uint64_t received = 0;
  const auto read = [&] {
    link.onQueue([&] {
      unread = link.transport->unreadBytes();
      received = link.transport->receivedBytes();
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (read(); unread < wire.size() && std::chrono::steady_clock::now() < deadline; read()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(unread, wire.size());
  EXPECT_EQ(received, 0u);

  link.start();
  ASSERT_TRUE(link.waitUntil([&] { return link.frames.size() == 2; }));
  read();
  EXPECT_EQ(unread, 0u);
  EXPECT_EQ(received, wire.size());
}

TEST(FramedConnection, NamesThePeerByAddressAndPort) {
  TcpLink link;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(::getsockname(link.peer.get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  EXPECT_EQ(link.transport->remoteDescription(),
            "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
  EXPECT_FALSE(link.transport->isRelayed());
}

TEST(FramedConnection, UnusableDescriptorClosesWithItsErrorOnceStarted) {
  auto queue = SerialQueue::make("tessaranth.test");
  auto transport = FramedConnection::make(-1, queue);
  std::promise<std::optional<LinkError>> closed;
  queue->sync([&] {
    transport->onClose = [&](std::optional<LinkError> error) { closed.set_value(error); };
    transport->start();
  });
  auto future = closed.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  auto error = future.get();
  EXPECT_TRUE(sameCause(error, systemError(std::errc::bad_file_descriptor))) << show(error);
  queue->sync([&] { transport.reset(); });
}

}  // namespace
}  // namespace tessaranth
