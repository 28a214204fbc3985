/*
 * Opens one TCP connection within a fixed time and hands it over as a framed transport. An IP
 * literal is connected directly; a name is resolved first. Success, failure and the timeout meet
 * in finish(), where finished_ lets the first outcome through and stops the later ones. Pending
 * asio handlers hold the dialer by shared_ptr, so dropping the pointer from dial() does not stop
 * the attempt, but cancel() does.
 */
#include "wire/tcp_dialer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/asio_access.h"
#include "wire/asio_errors.h"
#include "wire/log.h"
#include "wire/tcp_options.h"

namespace tessaranth {
namespace {

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

NetworkError timedOut() {
  return NetworkError{NetworkError::Category::timeout, std::make_error_code(std::errc::timed_out),
                      "connection timed out"};
}

}  // namespace

struct TcpDialer::Io {
  explicit Io(AsioStrand& strand) : resolver(strand), socket(strand) {}

  // Closing aborts a connect in flight. Once connected() has released the descriptor, the socket
  // no longer owns one, so the same call leaves the handed-over connection open.
  void stop() {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  tcp::resolver resolver;
  tcp::socket socket;
};

std::shared_ptr<TcpDialer> TcpDialer::dial(Target target, std::shared_ptr<SerialQueue> queue,
                                           Done done) {
  auto dialer =
      std::make_shared<TcpDialer>(Token{}, std::move(target), std::move(queue), std::move(done));
  // Not done in the constructor, because shared_from_this() works only once a shared_ptr owns the
  // object.
  dialer->begin();
  return dialer;
}

TcpDialer::TcpDialer(Token, Target target, std::shared_ptr<SerialQueue> queue, Done done)
    : target_(std::move(target)),
      queue_(std::move(queue)),
      done_(std::move(done)),
      io_(std::make_unique<Io>(strandOf(*queue_))) {}

TcpDialer::~TcpDialer() = default;

void TcpDialer::begin() {
  // Armed before resolution so that both phases share one limit. The weak pointer keeps a waiting
  // timer from prolonging the dialer's life.
  bound_ = queue_->after(kConnectTimeout, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->finish(timedOut());
  });
  // An IP literal is used as it is: no resolver, and a link-local address keeps its interface.
  boost::system::error_code literal;
  // Host "fe80::1" with scope "eth0" gives "fe80::1%eth0". Text that does not parse as an address
  // goes to the resolver, without the scope.
  const std::string written =
      target_.scope.empty() ? target_.host : target_.host + "%" + target_.scope;
  const net::ip::address address = net::ip::make_address(written, literal);
  if (!literal) {
    io_->socket.async_connect(tcp::endpoint(address, target_.port),
                              [self = shared_from_this()](const boost::system::error_code& error) {
                                // A success may already be queued when the timer or cancel() ends
                                // the attempt, so the flag is checked before the error.
                                if (self->finished_) return;
                                if (error) return self->finish(networkErrorFrom(error));
                                self->connected();
                              });
    return;
  }
  io_->resolver.async_resolve(
      target_.host, std::to_string(target_.port), tcp::resolver::numeric_service,
      [self = shared_from_this()](const boost::system::error_code& error,
                                  const tcp::resolver::results_type& results) {
        if (self->finished_) return;
        if (error) return self->finish(networkErrorFrom(error));
        // Every address of the name in turn, as the resolver ordered them.
        net::async_connect(self->io_->socket, results,
                           [self](const boost::system::error_code& error, const tcp::endpoint&) {
                             if (self->finished_) return;
                             if (error) return self->finish(networkErrorFrom(error));
                             self->connected();
                           });
      });
}

// Option failures are only logged, since the connection works without them; a failed release() is
// what turns a connected socket into an error.
void TcpDialer::connected() {
  auto& socket = io_->socket;
  const int fd = socket.native_handle();
  boost::system::error_code error;
  const tcp::endpoint remote = socket.remote_endpoint(error);
  Connected result;
  if (!error) {
    result.address = remote.address().to_string();
    result.port = remote.port();
  }
  if (auto failed = applyTcpOptions(fd)) {
    Log::debug("viewer: cannot set the TCP options: " + failed.message());
  }
  if (auto failed = markInteractiveVideo(fd, socket.local_endpoint(error).address().is_v6())) {
    Log::debug("viewer: cannot mark the socket interactive: " + failed.message());
  }
  const int owned = socket.release(error);
  if (error) return finish(networkErrorFrom(error));
  result.transport = FramedConnection::make(owned, queue_);
  finish(std::move(result));
}

void TcpDialer::finish(Result result) {
  if (finished_) return;
  finished_ = true;
  bound_.cancel();
  io_->stop();
  // Moved out first, so the callback's captures are freed when this call returns.
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done(std::move(result));
}

void TcpDialer::cancel() {
  if (finished_) return;
  finished_ = true;
  bound_.cancel();
  io_->stop();
  done_ = nullptr;
}

}  // namespace tessaranth
