#include "host/network_listener.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <map>

#include "base/asio_access.h"
#include "host/connection_source.h"
#include "wire/log.h"
#include "wire/tcp_options.h"

namespace tessaranth {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct NetworkListener::Socket {
  explicit Socket(AsioStrand& strand) : acceptor(strand) {}
  tcp::acceptor acceptor;
};

// An accepted descriptor on its way to the main queue: closed unless someone takes it.
struct NetworkListener::Accepted {
  Accepted(int f, asio::ip::address from) : fd(f), peer(std::move(from)) {}
  ~Accepted() {
    if (fd >= 0) ::close(fd);
  }
  Accepted(const Accepted&) = delete;
  Accepted& operator=(const Accepted&) = delete;
  int take() { return std::exchange(fd, -1); }
  int fd;
  asio::ip::address peer;
};

namespace {

// Opens `acceptor` on `port`, dual-stack where the system has IPv6, else IPv4 only.
boost::system::error_code openAndListen(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code error;
  acceptor.open(tcp::v6(), error);
  tcp::endpoint endpoint(tcp::v6(), port);
  if (error) {
    // A kernel without IPv6 still serves the IPv4 peers.
    error = {};
    acceptor.open(tcp::v4(), error);
    if (error) return error;
    endpoint = tcp::endpoint(tcp::v4(), port);
  } else {
    acceptor.set_option(asio::ip::v6_only(false), error);
    if (error) return error;
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (error) return error;
  acceptor.bind(endpoint, error);
  if (error) return error;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

}  // namespace

std::shared_ptr<NetworkListener> NetworkListener::make(Executor& main, Outputs outputs,
                                                       Dependencies dependencies) {
  return std::make_shared<NetworkListener>(Token{}, main, outputs, std::move(dependencies));
}

NetworkListener::NetworkListener(Token, Executor& main, Outputs outputs, Dependencies dependencies)
    : main_(main),
      outputs_(outputs),
      dependencies_(std::move(dependencies)),
      queue_(SerialQueue::make("tessaranth.listener")) {}

NetworkListener::~NetworkListener() { closeSocket(); }

std::string NetworkListener::cannotListen(std::uint16_t port, const std::string& reason) {
  return "Can't listen on port " + std::to_string(port) + ": " + reason;
}

std::string NetworkListener::failed(const std::string& reason) {
  return "Network listener failed: " + reason;
}

std::uint16_t NetworkListener::port() const {
  return boundPort_ != 0 ? boundPort_ : dependencies_.port;
}

void NetworkListener::start() {
  retry_.cancel();
  closeSocket();
  auto socket = std::make_shared<Socket>(strandOf(*queue_));
  if (auto error = openAndListen(socket->acceptor, dependencies_.port)) {
    boost::system::error_code ignored;
    socket->acceptor.close(ignored);
    outputs_.lastError = cannotListen(dependencies_.port, error.message());
    retryAfter(kBindRetry);
    return;
  }
  boost::system::error_code error;
  const auto local = socket->acceptor.local_endpoint(error);
  boundPort_ = error ? dependencies_.port : local.port();
  socket_ = socket;
  ++generation_;
  outputs_.listening = true;
  outputs_.lastError = std::nullopt;
  Log::info("host: listening on " + std::to_string(boundPort_));
  armAccept(socket);
  if (dependencies_.onReady) dependencies_.onReady(boundPort_);
}

void NetworkListener::cancel() {
  retry_.cancel();
  closeSocket();
  outputs_.listening = false;
}

void NetworkListener::closeSocket() {
  if (!socket_) return;
  // The acceptor belongs to the listener's queue: close it there, which ends the pending accept
  // with operation_aborted. Waiting for it frees the port before a restart binds it again; the
  // wait is bounded, since the queue's threads are shared with others that may be busy: a close
  // that comes later only makes the restart's bind fail once and try again.
  auto socket = std::move(socket_);
  const bool closedNow = queue_->syncFor(kCloseWait, [socket] {
    boost::system::error_code ignored;
    socket->acceptor.close(ignored);
  });
  if (!closedNow) Log::debug("host: the listening socket closes later; its queue is busy");
  ++generation_;
}

void NetworkListener::armAccept(std::shared_ptr<Socket> socket) {
  const auto generation = generation_;
  std::weak_ptr<NetworkListener> weak = weak_from_this();
  Executor* main = &main_;
  auto queue = queue_;
  asio::post(strandOf(*queue_), [=] {
    if (!socket->acceptor.is_open()) return;
    // The handler re-arms itself on the listener's queue after each connection; the main queue
    // decides what becomes of the connection.
    struct Loop {
      std::shared_ptr<Socket> socket;
      std::shared_ptr<SerialQueue> queue;
      std::weak_ptr<NetworkListener> weak;
      Executor* main;
      std::uint64_t generation;
      void operator()(const boost::system::error_code& error, tcp::socket peer) const {
        if (error == asio::error::operation_aborted || !socket->acceptor.is_open()) return;
        if (!error || error == asio::error::connection_aborted) {
          if (!error) {
            boost::system::error_code ignored;
            const tcp::endpoint remote = peer.remote_endpoint(ignored);
            auto connection = std::make_shared<Accepted>(peer.release(ignored), remote.address());
            main->async([weak = weak, connection] {
              if (auto self = weak.lock()) self->accepted(connection);
            });
          }
          socket->acceptor.async_accept(*this);
          return;
        }
        main->async([weak = weak, generation = generation, reason = error.message()] {
          if (auto self = weak.lock()) self->acceptFailed(generation, reason);
        });
      }
    };
    socket->acceptor.async_accept(Loop{socket, queue, weak, main, generation});
  });
}

// A connection accepted just before a restart is still a peer worth serving: no generation check.
void NetworkListener::accepted(std::shared_ptr<Accepted> connection) {
  if (connection->fd < 0 || !dependencies_.onConnection) return;
  const std::string source = connectionSource(connection->peer, onLinkPrefixes());
  // Before anything is made for it: a source that waits costs an accept and a close, no session
  // and no key pair, however fast it comes back.
  if (const auto wait = penalties_.waiting(source, main_.clock().now())) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*wait).count();
    refusals_.info(2, "host: closed a connection from " + source +
                          ": its handshakes keep ending unfinished, so it waits " +
                          std::to_string(seconds) + " s more");
    return;
  }
  if (!admit(source)) {
    return;  // `connection` closes the descriptor: the peer sees the connection end
  }
  // With the links' bound on what waits unsent in the kernel: the session's pongs and video
  // frames pass a large record it sends instead of waiting behind megabytes of it there.
  if (auto error = applyTcpOptions(connection->fd)) {
    Log::info("host: socket options not set on an accepted connection: " + error.message());
  }
  auto queue = SerialQueue::make("tessaranth.session", dependencies_.sessionClock,
                                 SerialQueue::Threading::linkThread);
  auto transport = FramedConnection::make(connection->take(), queue, readBudget_);
  dependencies_.onConnection(std::move(transport), std::move(queue), source);
}

bool NetworkListener::admit(const std::string& source) {
  const std::size_t sessions = dependencies_.sessionCount ? dependencies_.sessionCount() : 0;
  std::vector<StartLimit::Handshake> handshakes;
  if (dependencies_.handshakes) handshakes = dependencies_.handshakes();
  const MonoTime now = main_.clock().now();
  std::map<std::string, std::size_t> strikes;
  for (const StartLimit::Handshake& handshake : handshakes) {
    if (!strikes.contains(handshake.source)) {
      strikes[handshake.source] = penalties_.strikes(handshake.source, now);
    }
  }
  strikes[source] = penalties_.strikes(source, now);
  // Each turn either ends or drops one handshake from the list, so this ends.
  for (;;) {
    const StartLimit::Verdict verdict = StartLimit::decide(sessions, handshakes, source, strikes);
    switch (verdict.kind) {
      case StartLimit::Verdict::Kind::admit:
        return true;
      case StartLimit::Verdict::Kind::refuse:
        if (verdict.unfinished > 0) {
          refusals_.info(0, "host: closed a connection from " + source + ": " +
                                std::to_string(verdict.unfinished) +
                                " of its links are still in their handshake");
        }
        return false;
      case StartLimit::Verdict::Kind::makeRoom: {
        const StartLimit::Handshake room = handshakes[verdict.room];
        // Said once the close has happened: the session's queue may come to it later.
        std::weak_ptr<NetworkListener> weak = weak_from_this();
        auto closed = [weak, line = "host: closed a handshake from " + room.source +
                                    " to make room for a connection from " + source] {
          if (auto self = weak.lock()) self->refusals_.info(1, line);
        };
        if (dependencies_.giveWay && dependencies_.giveWay(room.id, std::move(closed))) {
          penalties_.strike(room.source, now);
          return true;
        }
        // It finished its handshake meanwhile and keeps its place as a session, or it closed by
        // itself and its place comes free with its close; either way nothing was closed here.
        handshakes.erase(handshakes.begin() + static_cast<std::ptrdiff_t>(verdict.room));
        break;
      }
    }
  }
}

void NetworkListener::handshakeFailed(const std::string& source) {
  penalties_.strike(source, main_.clock().now());
}

const std::vector<Ipv6Prefix>& NetworkListener::onLinkPrefixes() {
  const MonoTime now = main_.clock().now();
  if (dependencies_.onLinkPrefixes && (!prefixesRead_ || now - *prefixesRead_ >= kPrefixRefresh)) {
    prefixes_ = dependencies_.onLinkPrefixes();
    prefixesRead_ = now;
  }
  return prefixes_;
}

void NetworkListener::acceptFailed(std::uint64_t generation, const std::string& reason) {
  if (generation != generation_) return;  // from a socket already closed or replaced
  outputs_.listening = false;
  outputs_.lastError = failed(reason);
  closeSocket();
  retryAfter(kFailureRetry);
}

void NetworkListener::retryAfter(Duration delay) {
  std::weak_ptr<NetworkListener> weak = weak_from_this();
  retry_ = main_.after(delay, [weak] {
    if (auto self = weak.lock()) self->start();
  });
}

}  // namespace tessaranth
