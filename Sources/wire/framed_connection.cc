#include "wire/framed_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/asio_access.h"
#include "wire/asio_errors.h"
#include "wire/bound_handler.h"
#include "wire/frame_pool.h"
#include "wire/log.h"
#include "wire/read_hold.h"
#include "wire/socket_send_progress.h"
#include "wire/tcp_options.h"

namespace tessaranth {
namespace {

using boost::asio::ip::tcp;

constexpr std::size_t kHeaderSize = 4;
// One socket read takes up to this much; frames up to this size are cut out of it without
// further reads (a 64 KiB record stream then costs one read per sixteen frames, not two per
// frame: at 256 KiB, reads and their completions through the reactor cost a 64 KiB stream a
// fifth of its rate). Larger bodies are read straight into their frame after the part staged.
// Never zero-filled, so its pages are only mapped once a burst needs them. A frame of up to
// ReadBudget::kUngrantedBytes fits with its header: such a frame never takes a grant.
constexpr std::size_t kStagingSize = ReadBudget::kUngrantedBytes + kHeaderSize;
// A link starts with this much staging and gets the full size once its traffic asks for it (a
// read that filled all the room, or a frame that needs more). A handshake's few small frames then
// never allocate and free a megabyte: per link, that cost more than the handshake's own work
// (the heap grown and trimmed, every core's mappings flushed).
constexpr std::size_t kStagingFirst = 16 * 1024;
// After a frame too large for staging, reads take at most this much: the next large frame's
// header then comes with little of its body, which is read straight into the frame instead of
// being copied out of staging.
constexpr std::size_t kReadAfterLargeFrame = 64 * 1024;
// A write gathers at most this many queued frames (two buffers each: one sendmsg's worth).
constexpr std::size_t kMaxFramesPerWrite = 32;
// After a read completes, up to this many further reads are tried at once (non-blocking) while
// the socket has bytes, before waiting through the reactor again. Every asynchronous completion
// is a hand-off between the pool's threads (a futex wake and the strand's lock); reading what is
// already there in the same hop costs one system call instead. What a fast peer can take of the
// queue is bounded by the frames handed out per turn (kFramesPerTurn), not by these reads.
constexpr int kInlineReads = 16;
// Likewise, after a write completes, up to this many writes of what has been queued meanwhile are
// tried at once. send() itself leaves its write to the reactor, so that frames sent in a burst
// are gathered into one write instead of one system call each.
constexpr int kInlineWrites = 16;
// After a frame of at least this size, the frames already received are handed out from a task of
// their own, behind what the queue was given while that frame was handled: a run of large records
// (a window of file chunks) would otherwise keep the queue's other work, such as the
// acknowledgement of the first of them, waiting until the last is opened.
constexpr std::size_t kLargeFrame = 64 * 1024;

std::string describe(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  // A dual-stack listener sees IPv4 peers as mapped IPv6 addresses; log them as plain IPv4.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

// The descriptor's address family as an asio protocol; anything but a TCP/IP socket is refused.
std::optional<tcp> protocolOf(int fd, boost::system::error_code& error) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  int type = 0;
  socklen_t typeSize = sizeof type;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0) {
    error = boost::system::error_code(errno, boost::system::system_category());
    return std::nullopt;
  }
  if (type == SOCK_STREAM && local.ss_family == AF_INET) return tcp::v4();
  if (type == SOCK_STREAM && local.ss_family == AF_INET6) return tcp::v6();
  error = boost::system::error_code(ENOTSOCK, boost::system::system_category());
  return std::nullopt;
}

}  // namespace

struct FramedConnection::Impl {
  explicit Impl(std::shared_ptr<SerialQueue> q)
      : queue(std::move(q)),
        staging(std::make_unique_for_overwrite<std::uint8_t[]>(kStagingFirst)),
        socket(strandOf(*queue)) {}

  std::shared_ptr<SerialQueue> queue;
  std::string remote = "unknown";
  std::optional<NetworkError> adoptError;
  std::size_t maxFrameLength = kMaxFrameLength;
  bool started = false;
  bool closed = false;

  // Received bytes not yet handed out are staging[stagingBegin, stagingEnd). Never zero-filled:
  // only bytes the socket wrote are read from it.
  std::unique_ptr<std::uint8_t[]> staging;
  std::size_t stagingSize = kStagingFirst;
  std::size_t stagingBegin = 0;
  std::size_t stagingEnd = 0;
  // The last frame was read straight into its own buffer.
  bool lastFrameLarge = false;
  // Reads still allowed in this hop before waiting for the next completion (none before the
  // first: start() never delivers frames from inside itself).
  int inlineReads = 0;
  // Frames handed to onFrame in this turn of the queue.
  std::size_t turnFrames = 0;
  // Reading stops while too much waits to be sent, or the owner holds it; the write that brings
  // the backlog down far enough, or the owner letting go, starts it again.
  ReadHold hold;
  // A large frame whose body is being read directly into it.
  Bytes body;
  // Room for the large frame being read or handed out (or none without a budget), and whether
  // reading waits for it.
  std::shared_ptr<ReadBudget> budget;
  std::optional<ReadBudget::Grant> grant;
  bool awaitingGrant = false;
  // Whose room it is (setReadHolder), the link's place in the budget's queue while it waits, and
  // the length it waits for.
  std::string holder;
  ReadBudget::Place place;
  std::size_t awaitedBytes = 0;
  // Waits for room begun so far (ReadRoomState::waits).
  std::uint64_t roomWaits = 0;
  // The owner holds reading (holdReading): work it handed on for the last frame is not done,
  // and that frame's grant stays (`grantKept`) until it lets go, since its copies are still held.
  bool ownerHolds = false;
  bool grantKept = false;
  // Buffers of frames written or given back, for the next frames in either direction.
  FramePool pool;

  // Queued frames; the first `framesInFlight` of them are being written now.
  struct Outgoing {
    std::array<std::uint8_t, kHeaderSize> header;
    Bytes body;
  };
  std::deque<Outgoing> outgoing;
  std::size_t framesInFlight = 0;
  // Whole frames not yet written, the ones being written included.
  std::size_t pendingSendBytes = 0;
  // sentBytes when the write in flight began: what it has written since is taken by the network.
  std::uint64_t writeBegan = 0;

  std::uint64_t receivedBytes = 0;
  // Counted as the socket takes each piece of a write, not once the whole write is done: a large
  // frame to a slow peer moves all along.
  std::uint64_t sentBytes = 0;
  // The kernel's last answer on what was acknowledged (sendProgress).
  SendProgress lastProgress;

  // Gives the staging buffer its full size, keeping the bytes not yet handed out. Only between
  // reads: none is outstanding into the old buffer.
  void growStaging() {
    if (stagingSize == kStagingSize) return;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(kStagingSize);
    const std::size_t tail = stagingEnd - stagingBegin;
    std::memcpy(grown.get(), staging.get() + stagingBegin, tail);
    staging = std::move(grown);
    stagingSize = kStagingSize;
    stagingBegin = 0;
    stagingEnd = tail;
  }
  // A read filled all the room while small frames arrive: a burst that wants the full size.
  void growIfFull() {
    if (!lastFrameLarge && stagingEnd == stagingSize) growStaging();
  }

  // Every completion holds this state (not the connection), so the socket and the buffers its
  // operations use stay until the last of them has returned, whoever lets go of the connection
  // and on whichever thread. Declared last so that it is destroyed first.
  tcp::socket socket;
};

namespace {

// Every operation here is started on the connection's queue, from its own completions or from
// the owner's calls there: one that completes at once may run on the same thread rather than
// wake another (see BoundHandler).
template <typename Handler>
auto continued(tcp::socket& socket, Handler handler) {
  return bindHandler(std::move(handler), socket.get_executor(), true);
}

// Writes everything, as Completely does, and tells `sent` how far the write has come each time
// the socket took a piece: asio asks the condition after every piece but the last (the
// completion counts that one), on the connection's strand.
struct CountedCompletely {
  std::uint64_t* sent;
  std::uint64_t before;
  std::size_t operator()(const boost::system::error_code& error, std::size_t written) const {
    *sent = before + written;
    return Completely()(error, written);
  }
};

}  // namespace

std::shared_ptr<FramedConnection> FramedConnection::make(int socketFd,
                                                         std::shared_ptr<SerialQueue> queue,
                                                         std::shared_ptr<ReadBudget> budget) {
  return std::shared_ptr<FramedConnection>(
      new FramedConnection(socketFd, std::move(queue), std::move(budget)));
}

FramedConnection::FramedConnection(int socketFd, std::shared_ptr<SerialQueue> queue,
                                   std::shared_ptr<ReadBudget> budget)
    : impl_(std::make_shared<Impl>(std::move(queue))) {
  impl_->budget = std::move(budget);
  boost::system::error_code error;
  if (auto protocol = protocolOf(socketFd, error)) impl_->socket.assign(*protocol, socketFd, error);
  if (error) {
    if (socketFd >= 0) ::close(socketFd);
    impl_->adoptError = networkErrorFrom(error);
    return;
  }
  auto endpoint = impl_->socket.remote_endpoint(error);
  if (!error) impl_->remote = describe(endpoint);
  // A holder of its own until the owner names one: the address and port of one connection.
  impl_->holder = "link " + impl_->remote;
  // Reads tried inline must not block the queue; asio's own operations cope with either mode.
  impl_->socket.non_blocking(true, error);
}

FramedConnection::~FramedConnection() {
  // The owner may let go on any thread (a session is released on the main queue) while a
  // completion of this socket runs on the queue. The socket is closed there instead, and its state
  // goes once the last completion holding it has returned.
  auto executor = impl_->socket.get_executor();
  boost::asio::post(executor, [impl = std::move(impl_)] {
    boost::system::error_code ignored;
    impl->socket.close(ignored);
  });
}

std::size_t FramedConnection::pendingSendBytes() const { return impl_->pendingSendBytes; }

std::size_t FramedConnection::unsentBytes() const {
  const auto& impl = *impl_;
  // What the socket took of the frames being written is the network's now.
  const std::uint64_t taken = impl.framesInFlight > 0 ? impl.sentBytes - impl.writeBegan : 0;
  return impl.pendingSendBytes -
         static_cast<std::size_t>(std::min<std::uint64_t>(taken, impl.pendingSendBytes));
}

std::uint64_t FramedConnection::receivedBytes() const { return impl_->receivedBytes; }

std::uint64_t FramedConnection::sentBytes() const { return impl_->sentBytes; }

SendProgress FramedConnection::sendProgress() const {
  auto& impl = *impl_;
  // Once closed, the last answer stands: a count on another scale would read as progress.
  if (impl.closed || !impl.socket.is_open()) return impl.lastProgress;
  return socketSendProgress(impl.socket.native_handle(), sentBytes(), impl.lastProgress);
}

void FramedConnection::setUnsentLowWater(std::size_t bytes) {
  auto& impl = *impl_;
  if (impl.closed || !impl.socket.is_open()) return;
  if (auto error =
          tessaranth::setUnsentLowWater(impl.socket.native_handle(), static_cast<int>(bytes))) {
    Log::debug([&] { return "link: the socket's unsent bound stays: " + error.message(); });
  }
}

void FramedConnection::setSendBuffer(std::size_t bytes) {
  auto& impl = *impl_;
  if (impl.closed || !impl.socket.is_open()) return;
  if (auto error =
          tessaranth::setSendBuffer(impl.socket.native_handle(), static_cast<int>(bytes))) {
    Log::debug([&] { return "link: the socket's send buffer stays: " + error.message(); });
  }
}

ReadHoldState FramedConnection::readHoldState() const { return impl_->hold.state(); }

std::uint64_t FramedConnection::unreadBytes() const {
  if (impl_->closed || !impl_->socket.is_open()) return 0;
  boost::system::error_code error;
  const std::size_t waiting = impl_->socket.available(error);
  return error ? 0 : waiting;
}

std::string FramedConnection::remoteDescription() const { return impl_->remote; }

void FramedConnection::setMaxFrameLength(std::size_t length) { impl_->maxFrameLength = length; }

std::shared_ptr<ReadBudget> FramedConnection::readBudget() const { return impl_->budget; }

void FramedConnection::setReadHolder(std::string holder) { impl_->holder = std::move(holder); }

ReadRoomState FramedConnection::readRoomState() const {
  const auto& impl = *impl_;
  if (impl.awaitingGrant) {
    return {.waiting = true, .bytes = impl.awaitedBytes, .waits = impl.roomWaits};
  }
  if (impl.grant && !impl.body.empty()) {
    return {.reading = true, .bytes = impl.body.size(), .waits = impl.roomWaits};
  }
  return {.waits = impl.roomWaits};
}

void FramedConnection::start() {
  if (impl_->started || impl_->closed) return;
  impl_->started = true;
  if (impl_->adoptError) {
    // Report the failure like any other socket failure: later, on the queue.
    impl_->queue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close(*self->impl_->adoptError);
    });
    return;
  }
  readMore();
}

void FramedConnection::readMore() {
  auto& impl = *impl_;
  // Keep the unread tail (less than one header, or a small body still arriving) at the front.
  const std::size_t tail = impl.stagingEnd - impl.stagingBegin;
  if (impl.stagingBegin != 0) {
    std::memmove(impl.staging.get(), impl.staging.get() + impl.stagingBegin, tail);
    impl.stagingBegin = 0;
    impl.stagingEnd = tail;
  }
  const std::size_t room = impl.stagingSize - tail;
  const std::size_t want = impl.lastFrameLarge ? std::min(room, kReadAfterLargeFrame) : room;
  if (impl.inlineReads > 0) {
    --impl.inlineReads;
    boost::system::error_code error;
    const std::size_t count =
        impl.socket.read_some(boost::asio::buffer(impl.staging.get() + tail, want), error);
    // Errors and the end of the stream are left to the asynchronous read below, which reports
    // them from a completion like any other.
    if (!error && count > 0) {
      impl.stagingEnd += count;
      impl.receivedBytes += count;
      impl.growIfFull();
      return deliverReceived();
    }
  }
  impl.socket.async_read_some(
      boost::asio::buffer(impl.staging.get() + tail, want),
      continued(impl.socket, [weak = weak_from_this(), keep = impl_](
                                 const boost::system::error_code& error, std::size_t count) {
        auto self = weak.lock();
        if (!self || self->impl_->closed) return;
        // The peer ending the stream ends the link in order, even inside a frame.
        if (error == boost::asio::error::eof) return self->close();
        if (error) return self->close(networkErrorFrom(error));
        auto& impl = *self->impl_;
        impl.stagingEnd += count;
        impl.receivedBytes += count;
        impl.inlineReads = kInlineReads;
        impl.turnFrames = 0;
        impl.growIfFull();
        self->deliverReceived();
      }));
}

void FramedConnection::deliverReceived() {
  auto& impl = *impl_;
  while (!impl.closed) {
    // Held: neither a frame staged nor a read more until the peer has taken enough of what it
    // was sent (writeDone) and the owner has let go (holdReading).
    if (impl.hold.stops(impl.pendingSendBytes, impl.outgoing.size())) return;
    if (impl.turnFrames >= kFramesPerTurn) return deliverLater();
    const std::size_t available = impl.stagingEnd - impl.stagingBegin;
    if (available < kHeaderSize) return readMore();
    const std::uint8_t* at = impl.staging.get() + impl.stagingBegin;
    const std::size_t length = (std::size_t{at[0]} << 24) | (std::size_t{at[1]} << 16) |
                               (std::size_t{at[2]} << 8) | std::size_t{at[3]};
    if (length == 0 || length > impl.maxFrameLength) {
      return close(WireError::badMessage("frame size " + std::to_string(length)));
    }
    if (available - kHeaderSize >= length) {
      impl.lastFrameLarge = false;
      Bytes frame = impl.pool.take(length);
      std::memcpy(frame.data(), at + kHeaderSize, length);
      impl.stagingBegin += kHeaderSize + length;
      ++impl.turnFrames;
      if (onFrame) onFrame(std::move(frame));
      if (length >= kLargeFrame) return deliverLater();
      continue;
    }
    if (kHeaderSize + length <= kStagingSize) {
      if (kHeaderSize + length > impl.stagingSize) impl.growStaging();
      return readMore();
    }
    // Too large for the staging buffer: take what is there, read the rest into the frame itself,
    // once the budget has room for it (the header stays staged until then).
    if (!roomFor(length)) return;
    const std::size_t have = available - kHeaderSize;
    impl.lastFrameLarge = true;
    impl.body = impl.pool.take(length);
    std::memcpy(impl.body.data(), at + kHeaderSize, have);
    impl.stagingBegin = impl.stagingEnd = 0;
    return readRestOfBody(have);
  }
}

void FramedConnection::deliverLater() {
  if (impl_->closed) return;
  boost::asio::post(impl_->socket.get_executor(), [weak = weak_from_this(), keep = impl_] {
    auto self = weak.lock();
    if (!self || self->impl_->closed) return;
    self->impl_->turnFrames = 0;
    self->deliverReceived();
  });
}

void FramedConnection::readRestOfBody(std::size_t have) {
  auto& impl = *impl_;
  while (impl.inlineReads > 0 && have < impl.body.size()) {
    --impl.inlineReads;
    boost::system::error_code error;
    const std::size_t count = impl.socket.read_some(
        boost::asio::buffer(impl.body.data() + have, impl.body.size() - have), error);
    if (error || count == 0) break;
    have += count;
    impl.receivedBytes += count;
  }
  if (have == impl.body.size()) {
    Bytes frame = std::exchange(impl.body, Bytes());
    ++impl.turnFrames;
    if (onFrame) onFrame(std::move(frame));
    // Handled (or, while the owner holds reading, once it lets go): its room goes to the next
    // large frame of whichever link waits.
    if (impl.ownerHolds) {
      impl.grantKept = true;
    } else {
      impl.grant.reset();
    }
    return deliverLater();
  }
  // One read at a time rather than one composed read of the whole rest: each piece counts as
  // soon as it is in (receivedBytes), so a record that takes long to arrive shows a live peer.
  impl.socket.async_read_some(
      boost::asio::buffer(impl.body.data() + have, impl.body.size() - have),
      continued(impl.socket, [weak = weak_from_this(), keep = impl_, have](
                                 const boost::system::error_code& error, std::size_t count) {
        auto self = weak.lock();
        if (!self || self->impl_->closed) return;
        if (error == boost::asio::error::eof) return self->close();
        if (error) return self->close(networkErrorFrom(error));
        self->impl_->receivedBytes += count;
        self->impl_->inlineReads = kInlineReads;
        self->readRestOfBody(have + count);
      }));
}

bool FramedConnection::roomFor(std::size_t length) {
  auto& impl = *impl_;
  if (!impl.budget || impl.grant) return true;
  if (impl.awaitingGrant) return false;
  auto taken = impl.budget->take(
      length, impl.holder, [weak = weak_from_this(), keep = impl_](ReadBudget::Grant granted) {
        // Onto the queue; a link that has closed meanwhile lets the room go with the task.
        boost::asio::post(keep->socket.get_executor(),
                          [weak, keep, granted = std::move(granted)]() mutable {
                            auto self = weak.lock();
                            if (!self || keep->closed) return;
                            keep->awaitingGrant = false;
                            keep->place = {};
                            keep->hold.waitForRoom(false);
                            keep->grant = std::move(granted);
                            keep->turnFrames = 0;
                            self->deliverReceived();
                          });
      });
  if (!taken.grant) {
    impl.awaitingGrant = true;
    impl.awaitedBytes = length;
    ++impl.roomWaits;
    impl.place = std::move(taken.place);
    impl.hold.waitForRoom(true);
    return false;
  }
  impl.grant = std::move(*taken.grant);
  return true;
}

void FramedConnection::enqueue(Bytes frame) {
  auto& impl = *impl_;
  const std::size_t length = frame.size();
  Impl::Outgoing outgoing{
      {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)},
      std::move(frame)};
  impl.pendingSendBytes += kHeaderSize + length;
  impl.outgoing.push_back(std::move(outgoing));
}

void FramedConnection::send(Bytes frame) {
  if (impl_->closed) return;
  enqueue(std::move(frame));
  if (impl_->framesInFlight == 0) writeNext(false);
}

void FramedConnection::sendTogether(std::vector<Bytes> frames) {
  if (impl_->closed || frames.empty()) return;
  for (auto& frame : frames) enqueue(std::move(frame));
  if (impl_->framesInFlight == 0) writeNext(false);
}

void FramedConnection::writeNext(bool inlineWrites) {
  auto& impl = *impl_;
  int tries = inlineWrites ? kInlineWrites : 0;
  while (true) {
    const std::size_t count = std::min(impl.outgoing.size(), kMaxFramesPerWrite);
    if (count == 0) return;
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(2 * count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& frame = impl.outgoing[i];
      buffers.emplace_back(boost::asio::buffer(frame.header));
      buffers.emplace_back(boost::asio::buffer(frame.body));
      total += kHeaderSize + frame.body.size();
    }
    std::size_t written = 0;
    impl.writeBegan = impl.sentBytes;
    if (tries > 0) {
      --tries;
      boost::system::error_code error;
      // Errors are left to the asynchronous write below, which reports them from a completion.
      written = impl.socket.write_some(buffers, error);
      if (error) written = 0;
      impl.sentBytes += written;
      if (written == total) {
        writeDone(count, total);
        continue;
      }
      // What the socket took is skipped; the rest goes through the reactor.
      std::size_t skip = written;
      auto first = buffers.begin();
      while (skip >= first->size()) skip -= (first++)->size();
      *first += skip;
      buffers.erase(buffers.begin(), first);
    }
    impl.framesInFlight = count;
    boost::asio::async_write(
        impl.socket, buffers, CountedCompletely{&impl.sentBytes, impl.sentBytes},
        continued(impl.socket,
                  [weak = weak_from_this(), keep = impl_, count, total, before = impl.sentBytes](
                      const boost::system::error_code& error, std::size_t written) {
                    keep->sentBytes = before + written;
                    auto self = weak.lock();
                    if (!self) return;
                    auto& impl = *self->impl_;
                    self->writeDone(count, total);
                    if (error && !impl.closed) self->close(networkErrorFrom(error));
                    if (impl.closed) {
                      // The connection is gone: what was still queued will never be
                      // taken by the network.
                      for (const auto& frame : impl.outgoing) {
                        impl.pendingSendBytes -= kHeaderSize + frame.body.size();
                      }
                      impl.outgoing.clear();
                      return;
                    }
                    self->writeNext(true);
                    // Once the writes above are under way, never from inside their loop: what
                    // the owner hands over now joins the queue behind them.
                    if (self->onWritten && !impl.closed) self->onWritten();
                  }));
    return;
  }
}

void FramedConnection::writeDone(std::size_t count, std::size_t total) {
  auto& impl = *impl_;
  impl.pendingSendBytes -= total;
  for (std::size_t i = 0; i < count; ++i) {
    impl.pool.give(std::move(impl.outgoing.front().body));
    impl.outgoing.pop_front();
  }
  impl.framesInFlight = 0;
  resumeIfHeld();
}

void FramedConnection::resumeIfHeld() {
  auto& impl = *impl_;
  // From a task of its own: this runs inside writeNext (or the owner's onFrame), and the frames
  // handed out would send into the queue being written.
  if (!impl.closed && impl.hold.resumes(impl.pendingSendBytes, impl.outgoing.size()))
    deliverLater();
}

void FramedConnection::holdReading(bool hold) {
  impl_->hold.setOwnerHold(hold);
  impl_->ownerHolds = hold;
  // The work for the frame handed out with its grant kept is done now.
  if (!hold && std::exchange(impl_->grantKept, false)) impl_->grant.reset();
  resumeIfHeld();
}

void FramedConnection::recycle(Bytes frame) { impl_->pool.giveReceived(std::move(frame)); }

Bytes FramedConnection::spareBuffer() { return impl_->pool.takeAny(); }

void FramedConnection::close(std::optional<LinkError> error) {
  auto& impl = *impl_;
  if (impl.closed) return;
  impl.closed = true;
  impl.grant.reset();
  // A link that waited for room leaves the queue: the room goes to those still there.
  impl.place = {};
  impl.awaitingGrant = false;
  impl.hold.waitForRoom(false);
  boost::system::error_code ignored;
  impl.socket.cancel(ignored);
  impl.socket.close(ignored);
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onWritten = nullptr;
  if (handler) handler(std::move(error));
}

}  // namespace tessaranth
