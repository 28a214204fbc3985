#include "wire/web_socket_connection.h"

#include <linux/pkt_sched.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <deque>
#include <system_error>
#include <type_traits>

#include "base/asio_access.h"
#include "wire/asio_errors.h"
#include "wire/crypto.h"
#include "wire/log.h"
#include "wire/tcp_options.h"

namespace tessaranth {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr Duration kConnectTimeout = seconds(10);
constexpr Duration kCloseTimeout = seconds(1);

// Keep-alive notices a relay that vanished without a FIN within 10 + 5 * 3 s.
constexpr TcpOptions kRelayTcpOptions{.noDelay = true,
                                      .keepAliveIdle = std::chrono::seconds(10),
                                      .keepAliveInterval = std::chrono::seconds(5),
                                      .keepAliveCount = 3};

// DSCP AF41 (34), the class for interactive video, in the upper six bits of the TOS byte.
constexpr int kInteractiveTos = 34 << 2;

// Client masking goes through Beast's write buffer; a large one keeps big frames to few syscalls.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;
// A read buffer that grew for one large message is given back once it is this much bigger.
constexpr std::size_t kKeptReadCapacity = 1024 * 1024;

// A parsed "ws" / "wss" address.
struct Address {
  bool secure = false;
  std::string host;  // without the brackets of an IPv6 literal
  bool ipLiteral = false;
  std::string port;
  std::string hostHeader;
  std::string target;
};

bool isHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::optional<Address> parseAddress(std::string_view url) {
  Address address;
  if (url.starts_with("wss://")) {
    address.secure = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  const auto authorityEnd = url.find_first_of("/?");
  const std::string_view authority = url.substr(0, authorityEnd);
  const std::string_view rest =
      authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);

  std::string_view host;
  std::optional<std::string_view> port;
  bool bracketed = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    boost::system::error_code error;
    net::ip::make_address_v6(std::string(host), error);
    if (error) return std::nullopt;
    address.ipLiteral = true;
    bracketed = true;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!isHostNameCharacter(c)) return std::nullopt;
    }
    boost::system::error_code error;
    net::ip::make_address_v4(std::string(host), error);
    address.ipLiteral = !error;
  }
  address.host = std::string(host);

  const std::string defaultPort = address.secure ? "443" : "80";
  if (port) {
    if (port->empty() || port->size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : *port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    address.port = std::to_string(value);
  } else {
    address.port = defaultPort;
  }
  address.hostHeader = bracketed ? "[" + address.host + "]" : address.host;
  if (address.port != defaultPort) address.hostHeader += ":" + address.port;

  // The target goes into the request line as is: no spaces or control characters.
  for (char c : rest) {
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  if (rest.empty()) {
    address.target = "/";
  } else if (rest.front() == '?') {
    address.target = "/" + std::string(rest);
  } else {
    address.target = std::string(rest);
  }
  return address;
}

NetworkError timeoutError() {
  return NetworkError{NetworkError::Category::timeout, std::make_error_code(std::errc::timed_out),
                      "WebSocket connect timed out"};
}

// Sets the interactive-video class; the kernel's own mapping of this TOS to a queueing priority
// would pick "bulk", so the priority is set explicitly afterwards.
void markInteractive(int fd, bool ipv6) {
  const int tos = kInteractiveTos;
  const int priority = TC_PRIO_INTERACTIVE;
  if (::setsockopt(fd, ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_TCLASS : IP_TOS, &tos,
                   sizeof tos) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority) != 0) {
    const int error = errno;
    Log::debug([&] {
      return "relay: cannot mark the socket interactive: " +
             std::error_code(error, std::system_category()).message();
    });
  }
}

}  // namespace

// The socket, the WebSocket stream and the send queue of one connection. Every member is used
// only on the connection's strand. Completions hold this object strongly (so the stream outlives
// every operation that uses it) and the connection weakly (so a dropped connection is no longer
// called).
class WebSocketConnection::Io : public std::enable_shared_from_this<Io> {
 public:
  Io(std::weak_ptr<WebSocketConnection> owner, const AsioStrand& strand, Address address,
     Headers headers, bool interactive)
      : owner_(std::move(owner)),
        address_(std::move(address)),
        headers_(std::move(headers)),
        interactive_(interactive),
        resolver_(strand) {}
  virtual ~Io() = default;

  void open() {
    resolver_.async_resolve(
        address_.host, address_.port,
        address_.ipLiteral ? tcp::resolver::numeric_host : tcp::resolver::flags(),
        [self = shared_from_this()](const boost::system::error_code& error,
                                    const tcp::resolver::results_type& results) {
          if (self->stopped_) return;
          if (error) return self->fail(networkErrorFrom(error));
          net::async_connect(self->socket(), results,
                             [self](const boost::system::error_code& error, const tcp::endpoint&) {
                               if (self->stopped_) return;
                               if (error) return self->fail(networkErrorFrom(error));
                               self->configureSocket();
                               self->handshake();
                             });
        });
  }

  void enqueue(Bytes payload, bool text) {
    if (stopped_ || closing_) return;
    pending_ += payload.size();
    outgoing_.push_back({std::move(payload), text});
    if (upgraded_) writeNext();
  }

  // The owner closed while the link may still work: the queued messages go out, then a close
  // message. A link that is not up yet, or already broken, is cut at once.
  void closeGracefully() {
    if (closing_ || stopped_) return;
    closing_ = true;
    if (!upgraded_ || !isOpen()) {
      if (!peerClosing_) stop();
      return;
    }
    writeNext();
  }

  // Cuts the connection: every operation in flight ends with an error that nobody reports.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    resolver_.cancel();
    boost::system::error_code ignored;
    socket().close(ignored);
    // What is still queued will never be taken by the network; a write in flight reports itself.
    while (outgoing_.size() > (writing_ ? 1u : 0u)) {
      pending_ -= outgoing_.back().payload.size();
      outgoing_.pop_back();
    }
  }

  // The owner is gone without closing: cut the connection, unless a close is already under way
  // (its own time limit ends it).
  void abandon(const AsioStrand& strand) {
    net::post(strand, [self = shared_from_this()] {
      if (!self->closing_) self->stop();
    });
  }

  bool stopped() const { return stopped_; }
  std::size_t pending() const { return pending_; }
  virtual void setReadLimit(std::size_t length) = 0;

 protected:
  struct Outgoing {
    Bytes payload;
    bool text;
  };

  virtual tcp::socket& socket() = 0;
  virtual bool isOpen() const = 0;
  // TLS (when secure), then the upgrade; then reads and writes.
  virtual void handshake() = 0;
  virtual void readNext() = 0;
  virtual void writeFront() = 0;
  virtual void sendCloseMessage() = 0;

  void configureSocket() {
    const int fd = socket().native_handle();
    if (auto error = applyTcpOptions(fd, kRelayTcpOptions)) {
      Log::debug("relay: cannot set the TCP options: " + error.message());
    }
    if (interactive_) {
      boost::system::error_code ignored;
      markInteractive(fd, socket().local_endpoint(ignored).address().is_v6());
    }
  }

  void upgraded() {
    upgraded_ = true;
    if (auto owner = owner_.lock()) owner->linkReady();
    if (stopped_) return;
    writeNext();
    if (wantsMessages()) readNext();
  }

  // The next queued message, or the close message once the queue is empty while closing.
  void writeNext() {
    if (stopped_ || writing_ || peerClosing_) return;
    if (!outgoing_.empty()) {
      writing_ = true;
      writeFront();
    } else if (closing_ && !closeSent_) {
      closeSent_ = true;
      if (isOpen()) {
        sendCloseMessage();
      } else {
        stop();
      }
    }
  }

  void written(const boost::system::error_code& error) {
    writing_ = false;
    pending_ -= outgoing_.front().payload.size();
    outgoing_.pop_front();
    if (stopped_) return;
    if (error) return fail(networkErrorFrom(error));
    writeNext();
  }

  bool wantsMessages() const {
    auto owner = owner_.lock();
    return owner && owner->wantsMessages();
  }

  void deliver(bool text, std::string_view payload) {
    if (auto owner = owner_.lock()) owner->linkMessage(text, payload);
  }

  // A close message from the relay. The WebSocket layer answers it and ends the connection;
  // the close time limit armed by the owner's close bounds how long that may take.
  void peerClosed(std::optional<std::uint16_t> code, std::string reason) {
    peerClosing_ = true;
    while (outgoing_.size() > (writing_ ? 1u : 0u)) {
      pending_ -= outgoing_.back().payload.size();
      outgoing_.pop_back();
    }
    if (auto owner = owner_.lock()) owner->linkCloseMessage(code, std::move(reason));
  }

  // The connection ended while reading.
  void readFailed(const boost::system::error_code& error) {
    const bool orderlyEnd = error == websocket::error::closed || error == net::error::eof ||
                            error == ssl::error::stream_truncated;
    if (orderlyEnd && upgraded_) {
      stop();
      if (auto owner = owner_.lock()) owner->linkEnded(std::nullopt);
      return;
    }
    fail(networkErrorFrom(error));
  }

  void fail(NetworkError error) {
    stop();
    if (auto owner = owner_.lock()) owner->linkEnded(LinkError(std::move(error)));
  }

  std::weak_ptr<WebSocketConnection> owner_;
  Address address_;
  Headers headers_;
  bool interactive_;
  tcp::resolver resolver_;
  std::deque<Outgoing> outgoing_;
  std::size_t pending_ = 0;
  bool upgraded_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool peerClosing_ = false;
  bool stopped_ = false;
};

namespace {

template <bool kSecure>
using StreamOf = std::conditional_t<kSecure, websocket::stream<ssl::stream<tcp::socket>>,
                                    websocket::stream<tcp::socket>>;

template <bool kSecure>
class Link final : public WebSocketConnection::Io {
 public:
  Link(std::weak_ptr<WebSocketConnection> owner, const AsioStrand& strand, Address address,
       WebSocketConnection::Headers headers, bool interactive,
       std::shared_ptr<ssl::context> context, std::size_t readLimit)
      : Io(std::move(owner), strand, std::move(address), std::move(headers), interactive),
        context_(std::move(context)),
        ws_(makeStream(strand)) {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(readLimit);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kWriteBufferBytes);
    // The stream lives inside this object, so the callback cannot outlive it.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      const auto& reason = ws_.reason();
      // A close message without a payload carries no code: RFC 6455's "no status received".
      const std::uint16_t code = reason.code == websocket::close_code::none
                                     ? std::uint16_t{websocket::close_code::no_status}
                                     : reason.code;
      peerClosed(code, std::string(reason.reason.data(), reason.reason.size()));
    });
  }

  void setReadLimit(std::size_t length) override { ws_.read_message_max(length); }

 private:
  StreamOf<kSecure> makeStream(const AsioStrand& strand) {
    if constexpr (kSecure) {
      return StreamOf<kSecure>(strand, *context_);
    } else {
      return StreamOf<kSecure>(strand);
    }
  }

  tcp::socket& socket() override { return beast::get_lowest_layer(ws_); }
  bool isOpen() const override { return ws_.is_open(); }

  void handshake() override {
    if constexpr (kSecure) {
      SSL* ssl = ws_.next_layer().native_handle();
      X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
      X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // Server name indication carries host names only, never IP literals (RFC 6066).
      const bool named = address_.ipLiteral
                             ? X509_VERIFY_PARAM_set1_ip_asc(parameters, address_.host.c_str()) == 1
                             : SSL_set_tlsext_host_name(ssl, address_.host.c_str()) == 1 &&
                                   X509_VERIFY_PARAM_set1_host(parameters, address_.host.c_str(),
                                                               address_.host.size()) == 1;
      if (!named) {
        return fail(NetworkError{NetworkError::Category::tls,
                                 std::make_error_code(std::errc::invalid_argument),
                                 "cannot verify the relay's name " + address_.host});
      }
      SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
      ws_.next_layer().async_handshake(ssl::stream_base::client,
                                       [self = selfLink()](const boost::system::error_code& error) {
                                         if (self->stopped()) return;
                                         if (error) return self->fail(self->tlsError(error));
                                         self->upgrade();
                                       });
    } else {
      upgrade();
    }
  }

  NetworkError tlsError(const boost::system::error_code& error) {
    auto result = networkErrorFrom(error);
    if constexpr (kSecure) {
      const long verdict = SSL_get_verify_result(ws_.next_layer().native_handle());
      if (verdict != X509_V_OK) {
        result.category = NetworkError::Category::tls;
        result.message += std::string(" (") + X509_verify_cert_error_string(verdict) + ")";
      }
    }
    return result;
  }

  void upgrade() {
    ws_.set_option(
        websocket::stream_base::decorator([headers = headers_](websocket::request_type& request) {
          for (const auto& [name, value] : headers) request.set(name, value);
        }));
    ws_.async_handshake(response_, address_.hostHeader, address_.target,
                        [self = selfLink()](const boost::system::error_code& error) {
                          if (self->stopped()) return;
                          if (error == websocket::error::upgrade_declined) {
                            auto failure = networkErrorFrom(error);
                            failure.message = "WebSocket upgrade refused (HTTP " +
                                              std::to_string(self->response_.result_int()) + ")";
                            return self->fail(std::move(failure));
                          }
                          if (error) return self->fail(networkErrorFrom(error));
                          self->response_ = {};
                          self->upgraded();
                        });
  }

  void readNext() override {
    ws_.async_read(
        readBuffer_, [self = selfLink()](const boost::system::error_code& error, std::size_t) {
          if (self->stopped()) return;
          if (error) return self->readFailed(error);
          const auto data = self->readBuffer_.cdata();
          self->deliver(self->ws_.got_text(),
                        std::string_view(static_cast<const char*>(data.data()), data.size()));
          self->readBuffer_.clear();
          if (self->readBuffer_.capacity() > kKeptReadCapacity) self->readBuffer_.shrink_to_fit();
          if (!self->stopped() && self->wantsMessages()) self->readNext();
        });
  }

  void writeFront() override {
    const auto& front = outgoing_.front();
    ws_.text(front.text);
    ws_.async_write(net::buffer(front.payload),
                    [self = selfLink()](const boost::system::error_code& error, std::size_t) {
                      self->written(error);
                    });
  }

  void sendCloseMessage() override {
    ws_.async_close(websocket::close_code::normal,
                    [self = selfLink()](const boost::system::error_code&) { self->stop(); });
  }

  std::shared_ptr<Link> selfLink() { return std::static_pointer_cast<Link>(shared_from_this()); }

  // Declared before the stream, which uses it to the end.
  std::shared_ptr<ssl::context> context_;
  StreamOf<kSecure> ws_;
  beast::flat_buffer readBuffer_;
  websocket::response_type response_;
};

// The client context of one "wss" connection: the system's trust store plus the caller's extra
// anchor, peer verification on, TLS 1.2 at least.
std::shared_ptr<ssl::context> makeTlsContext(const std::string& extraTrustAnchorPem,
                                             std::optional<NetworkError>& failure) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code error;
  context->set_default_verify_paths(error);
  if (!error && !extraTrustAnchorPem.empty()) {
    context->add_certificate_authority(net::buffer(extraTrustAnchorPem), error);
  }
  if (!error) context->set_verify_mode(ssl::verify_peer, error);
  if (!error && SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
    error = boost::system::error_code(static_cast<int>(ERR_get_error()),
                                      net::error::get_ssl_category());
  }
  if (error) {
    failure = networkErrorFrom(error);
    failure->category = NetworkError::Category::tls;
    return nullptr;
  }
  return context;
}

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::make(std::string url, Headers headers,
                                                               std::shared_ptr<SerialQueue> queue,
                                                               std::string description,
                                                               bool interactive,
                                                               std::string extraTrustAnchorPem) {
  crypto::initOpenSsl();
  auto connection = std::shared_ptr<WebSocketConnection>(
      new WebSocketConnection(std::move(queue), std::move(description)));
  auto address = parseAddress(url);
  if (!address) {
    connection->setupError_ =
        NetworkError{NetworkError::Category::other,
                     std::make_error_code(std::errc::invalid_argument), "invalid relay address"};
    return connection;
  }
  const AsioStrand& strand = strandOf(*connection->queue_);
  if (address->secure) {
    auto context = makeTlsContext(extraTrustAnchorPem, connection->setupError_);
    if (!context) return connection;
    connection->io_ =
        std::make_shared<Link<true>>(connection, strand, std::move(*address), std::move(headers),
                                     interactive, std::move(context), kMaxFrameLength);
  } else {
    connection->io_ =
        std::make_shared<Link<false>>(connection, strand, std::move(*address), std::move(headers),
                                      interactive, nullptr, kMaxFrameLength);
  }
  return connection;
}

WebSocketConnection::WebSocketConnection(std::shared_ptr<SerialQueue> queue,
                                         std::string description)
    : queue_(std::move(queue)), description_(std::move(description)) {}

WebSocketConnection::~WebSocketConnection() {
  if (io_) io_->abandon(strandOf(*queue_));
}

bool WebSocketConnection::isValidUrl(std::string_view url) { return parseAddress(url).has_value(); }

std::size_t WebSocketConnection::pendingSendBytes() const { return io_ ? io_->pending() : 0; }

void WebSocketConnection::setMaxFrameLength(std::size_t length) {
  if (io_) io_->setReadLimit(std::clamp<std::size_t>(length, 1, kMaxFrameLength));
}

void WebSocketConnection::start() {
  if (started_ || closed_) return;
  started_ = true;
  if (!io_) {
    // Reported like any other failure to connect: later, on the queue.
    queue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close(*self->setupError_);
    });
    return;
  }
  connectTimer_ = queue_->after(kConnectTimeout, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->ready_) self->close(timeoutError());
  });
  io_->open();
}

void WebSocketConnection::send(Bytes frame) {
  if (closed_ || !io_) return;
  io_->enqueue(std::move(frame), false);
}

void WebSocketConnection::sendText(std::string text) {
  if (closed_ || !io_) return;
  io_->enqueue(Bytes(text.begin(), text.end()), true);
}

void WebSocketConnection::close(std::optional<LinkError> error) {
  if (closed_) return;
  closed_ = true;
  connectTimer_.cancel();
  if (io_) {
    io_->closeGracefully();
    if (!io_->stopped()) {
      // Not kept: the limit must hold even when the owner drops this object right away. Weak:
      // the operations still in flight keep the I/O state alive, and a timer (which lives on
      // the clock) must not keep a socket beyond the life of its queue's I/O context.
      queue_->after(kCloseTimeout, [io = std::weak_ptr<Io>(io_)] {
        if (auto alive = io.lock()) alive->stop();
      });
    }
  }
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onText = nullptr;
  onReady = nullptr;
  if (handler) handler(std::move(error));
}

void WebSocketConnection::linkReady() {
  if (closed_) return;
  ready_ = true;
  connectTimer_.cancel();
  if (onReady) onReady();
}

void WebSocketConnection::linkMessage(bool text, std::string_view payload) {
  if (closed_) return;
  if (text) {
    if (onText) onText(std::string(payload));
  } else if (!payload.empty() && onFrame) {
    onFrame(Bytes(payload.begin(), payload.end()));
  }
}

void WebSocketConnection::linkCloseMessage(std::optional<std::uint16_t> code, std::string reason) {
  if (closed_) return;
  close(RelayClosed{code, std::move(reason)});
}

void WebSocketConnection::linkEnded(std::optional<LinkError> error) {
  if (closed_) return;
  close(std::move(error));
}

}  // namespace tessaranth
