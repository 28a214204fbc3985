#include "wire/web_socket_io.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "base/asio_access.h"
#include "wire/asio_errors.h"
#include "wire/close_frame_watch.h"
#include "wire/log.h"
#include "wire/read_hold.h"
#include "wire/socket_send_progress.h"
#include "wire/tcp_options.h"
#include "wire/tls_client.h"
#include "wire/utf8.h"
#include "wire/web_socket_frame.h"
#include "wire/web_socket_stream.h"

namespace tessaranth {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Keep-alive notices a relay that vanished without a FIN within 10 + 5 * 3 s. What waits unsent
// in the kernel is bounded as on a direct link: the relay passes records on in the order they
// leave here, so pongs and video frames wait behind at most that much of a large record.
constexpr TcpOptions kRelayTcpOptions{.noDelay = true,
                                      .keepAliveIdle = std::chrono::seconds(10),
                                      .keepAliveInterval = std::chrono::seconds(5),
                                      .keepAliveCount = 3,
                                      .unsentLowWater = kLinkUnsentLowWater};

// Messages queued while a write was under way leave together, at most this many per write.
constexpr std::size_t kMaxMessagesPerWrite = 16;
// A read buffer that grew for one large message is given back once it is this much bigger.
constexpr std::size_t kKeptReadCapacity = 4 * 1024 * 1024;

// Marks the relayed link's traffic as interactive video; a socket left unmarked still works.
void markInteractive(int fd, bool ipv6) {
  if (auto error = markInteractiveVideo(fd, ipv6)) {
    Log::debug("relay: cannot mark the socket interactive: " + error.message());
  }
}

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

class Link final : public WebSocketConnection::Io, public std::enable_shared_from_this<Link> {
 public:
  Link(std::weak_ptr<WebSocketConnection> owner, const AsioStrand& strand, WebSocketAddress address,
       WebSocketConnection::Headers headers, bool interactive,
       std::shared_ptr<ssl::context> context)
      : Io(std::move(owner)),
        strand_(strand),
        address_(std::move(address)),
        headers_(std::move(headers)),
        interactive_(interactive),
        resolver_(strand),
        context_(std::move(context)),
        ws_(context_ ? ByteStream::tls(strand, *context_) : ByteStream::plain(strand)) {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.read_message_max(WebSocketConnection::kMaxFrameLength);
    ws_.auto_fragment(false);
    // The stream lives inside this object, so the watch cannot outlive it.
    ws_.next_layer().setReadWatch(
        [this](std::uint8_t* data, std::size_t size) { closeWatch_.bytesRead(data, size); });
    // The stream lives inside this object, so the callback cannot outlive it.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      const auto& reason = ws_.reason();
      // A close message without a payload carries no code: RFC 6455's "no status received".
      std::uint16_t code = reason.code == websocket::close_code::none
                               ? std::uint16_t{websocket::close_code::no_status}
                               : reason.code;
      if (auto replaced = closeWatch_.takeReplacedCode()) code = *replaced;
      peerClosed(code, std::string(reason.reason.data(), reason.reason.size()));
    });
  }

  void open() override {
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
                               self->secureChannel();
                             });
        });
  }

  void enqueue(Bytes payload, bool text) override {
    if (stopped_ || closing_) return;
    pending_ += payload.size();
    outgoing_.push_back({std::move(payload), text, {}});
    if (upgraded_) writeNext();
  }

  void closeGracefully() override {
    if (closing_ || stopped_) return;
    closing_ = true;
    if (!upgraded_ || !ws_.is_open()) {
      if (!peerClosing_) stop();
      return;
    }
    writeNext();
  }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    resolver_.cancel();
    boost::system::error_code ignored;
    socket().close(ignored);
    // What is still queued will never be taken by the network; a write in flight reports itself.
    dropQueued();
  }

  void abandon() override {
    net::post(strand_, [self = shared_from_this()] {
      if (!self->closing_) self->stop();
    });
  }

  bool stopped() const override { return stopped_; }
  std::size_t pending() const override { return pending_; }
  std::size_t unsent() const override {
    // What the socket took of the messages being written is the network's now (on the socket's
    // scale, so at most their payloads).
    if (framesInFlight_ == 0) return pending_;
    const std::uint64_t taken = std::min<std::uint64_t>(sent() - writeBegan_, inFlightBytes_);
    return pending_ - static_cast<std::size_t>(taken);
  }
  std::uint64_t received() const override { return received_; }
  std::uint64_t sent() const override { return ws_.next_layer().writtenBytes(); }
  SendProgress sendProgress() const override {
    const int fd = ws_.next_layer().descriptor();
    // Once stopped, the last answer stands: a count on another scale would read as progress.
    if (stopped_ || fd < 0) return lastProgress_;
    return socketSendProgress(fd, sent(), lastProgress_);
  }
  void setUnsentLowWater(std::size_t bytes) override {
    const int fd = ws_.next_layer().descriptor();
    if (stopped_ || fd < 0) return;
    if (auto error = tessaranth::setUnsentLowWater(fd, static_cast<int>(bytes))) {
      Log::debug([&] { return "relay link: the socket's unsent bound stays: " + error.message(); });
    }
  }
  void setSendBuffer(std::size_t bytes) override {
    const int fd = ws_.next_layer().descriptor();
    if (stopped_ || fd < 0) return;
    if (auto error = tessaranth::setSendBuffer(fd, static_cast<int>(bytes))) {
      Log::debug([&] { return "relay link: the socket's send buffer stays: " + error.message(); });
    }
  }
  ReadHoldState holdState() const override { return hold_.state(); }
  void setReadLimit(std::size_t length) override { ws_.read_message_max(length); }
  void holdReading(bool hold) override {
    hold_.setOwnerHold(hold);
    if (!hold) resumeWhenDrained();
  }
  FramePool& pool() override { return pool_; }

 private:
  struct Outgoing {
    Bytes payload;
    bool text;
    // Filled when the message is written; the write refers to it until then.
    WebSocketFrameHeader header{};
  };

  tcp::socket& socket() { return ws_.next_layer().socket(); }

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

  // TLS with the relay's name checked (when secure), then the upgrade.
  void secureChannel() {
    if (ws_.next_layer().secure()) {
      if (auto failure =
              expectServerName(ws_.next_layer().nativeTls(), address_.host, address_.ipLiteral)) {
        return fail(std::move(*failure));
      }
    }
    ws_.next_layer().handshake(beast::role_type::client,
                               [self = shared_from_this()](boost::system::error_code error) {
                                 if (self->stopped_) return;
                                 if (error) return self->fail(self->tlsError(error));
                                 self->upgrade();
                               });
  }

  NetworkError tlsError(const boost::system::error_code& error) {
    auto result = networkErrorFrom(error);
    if (auto* ssl = static_cast<SSL*>(ws_.next_layer().nativeTls())) {
      const long verdict = SSL_get_verify_result(ssl);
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
    asyncWebSocketHandshake(ws_, response_, address_.hostHeader, address_.target,
                            [self = shared_from_this()](boost::system::error_code error) {
                              if (self->stopped_) return;
                              if (error == websocket::error::upgrade_declined) {
                                auto failure = networkErrorFrom(error);
                                failure.message = "WebSocket upgrade refused (HTTP " +
                                                  std::to_string(self->response_.result_int()) +
                                                  ")";
                                return self->fail(std::move(failure));
                              }
                              if (error) return self->fail(networkErrorFrom(error));
                              self->response_ = {};
                              self->upgraded();
                            });
  }

  void upgraded() {
    upgraded_ = true;
    ownerReady();
    if (stopped_) return;
    writeNext();
    if (ownerWantsMessages()) readNext();
  }

  // The next piece of a message, unless the backlog holds reading back. Piece by piece, so that
  // each piece counts as heard as soon as it is in. Every read completes in a task of its own on
  // the strand (a socket completion, or a post when the bytes were in already), so at most one
  // message is handed over per turn of the queue, behind what the queue and the other strands
  // of its thread were given meanwhile.
  void readNext() {
    if (holdsReading()) return;
    asyncWebSocketReadSome(
        ws_, readBuffer_,
        [self = shared_from_this()](boost::system::error_code error, std::size_t count) {
          if (self->stopped_) return;
          if (error) return self->readFailed(error);
          self->pieceRead(count);
        });
  }

  void pieceRead(std::size_t count) {
    // Binary messages are the peer's; pings, pongs and text messages are the relay's, which may
    // keep talking long after the peer behind it has gone.
    if (!ws_.got_text()) received_ += count;
    if (!ownerWantsMessages()) return;
    if (!ws_.is_message_done()) return readNext();
    messageRead();
  }

  void messageRead() {
    if (holdsReading()) {
      // Handed over once the backlog has drained.
      messageWaiting_ = true;
      return;
    }
    const auto data = readBuffer_.cdata();
    const std::string_view payload(static_cast<const char*>(data.data()), data.size());
    const bool text = ws_.got_text();
    // Beast checks text frame by frame and misses a message that ends inside a sequence when
    // its last frame is empty: the whole message is checked here before anyone sees it.
    if (text && !isUtf8(payload)) {
      readBuffer_.clear();
      return failWithClose(websocket::close_code::bad_payload,
                           NetworkError{NetworkError::Category::other,
                                        std::make_error_code(std::errc::illegal_byte_sequence),
                                        "text message that is not UTF-8"});
    }
    ownerMessage(text, payload);
    readBuffer_.clear();
    if (readBuffer_.capacity() > kKeptReadCapacity) readBuffer_.shrink_to_fit();
    if (!stopped_ && ownerWantsMessages()) readNext();
  }

  // The hold rule of FrameTransport, on what waits to be written, and the owner's own hold.
  bool holdsReading() { return hold_.stops(pending_, outgoing_.size()); }

  // Reading resumes in a task of its own, behind what the queue was given meanwhile, rather than
  // inside a write's completion.
  void resumeWhenDrained() {
    if (!hold_.resumes(pending_, outgoing_.size())) return;
    net::post(strand_, [self = shared_from_this()] {
      if (self->stopped_ || !self->ownerWantsMessages()) return;
      if (std::exchange(self->messageWaiting_, false)) return self->messageRead();
      self->readNext();
    });
  }

  // The next queued messages, or the close message once the queue is empty while closing.
  // Messages are framed and masked here and written with their headers in one go; the WebSocket
  // layer writes only its own control frames (see ByteStream::writeSome).
  void writeNext() {
    if (stopped_ || framesInFlight_ > 0 || peerClosing_) return;
    if (!outgoing_.empty()) {
      const std::size_t count = std::min(outgoing_.size(), kMaxMessagesPerWrite);
      std::vector<net::const_buffer> buffers;
      buffers.reserve(2 * count);
      for (std::size_t i = 0; i < count; ++i) {
        auto& message = outgoing_[i];
        const auto key = maskKeys_.next();
        message.header =
            WebSocketFrameHeader::client(message.text ? WebSocketFrameHeader::Opcode::text
                                                      : WebSocketFrameHeader::Opcode::binary,
                                         message.payload.size(), key);
        // The payload is ours until written, and its storage is only reused afterwards.
        maskWebSocketPayload(message.payload, key);
        buffers.emplace_back(message.header.bytes.data(), message.header.size);
        buffers.emplace_back(net::buffer(message.payload));
      }
      framesInFlight_ = count;
      writeBegan_ = sent();
      inFlightBytes_ = 0;
      for (std::size_t i = 0; i < count; ++i) inFlightBytes_ += outgoing_[i].payload.size();
      ws_.next_layer().writeWhole(
          std::move(buffers), [self = shared_from_this()](boost::system::error_code error,
                                                          std::size_t) { self->written(error); });
    } else if (closing_ && !closeSent_) {
      closeSent_ = true;
      if (ws_.is_open()) {
        asyncWebSocketClose(
            ws_, websocket::close_reason(closeCode_),
            [self = shared_from_this()](boost::system::error_code) { self->stop(); });
      } else {
        stop();
      }
    }
  }

  void written(const boost::system::error_code& error) {
    for (; framesInFlight_ > 0; --framesInFlight_) {
      auto& front = outgoing_.front();
      pending_ -= front.payload.size();
      // A message's storage is reused for the next one built (spareBuffer): no fresh,
      // zero-filled megabyte per message.
      if (!front.text) pool_.give(std::move(front.payload));
      outgoing_.pop_front();
    }
    if (stopped_) return;
    if (error) return fail(networkErrorFrom(error));
    resumeWhenDrained();
    writeNext();
    ownerWritten();
  }

  // Everything queued but the write in flight.
  void dropQueued() {
    while (outgoing_.size() > framesInFlight_) {
      pending_ -= outgoing_.back().payload.size();
      outgoing_.pop_back();
    }
  }

  // A close message from the relay. The WebSocket layer answers it and ends the connection;
  // the close time limit armed by the owner's close bounds how long that may take.
  void peerClosed(std::optional<std::uint16_t> code, std::string reason) {
    peerClosing_ = true;
    dropQueued();
    ownerCloseMessage(code, std::move(reason));
  }

  // The connection ended while reading.
  void readFailed(const boost::system::error_code& error) {
    const bool orderlyEnd = error == websocket::error::closed || error == net::error::eof ||
                            error == ssl::error::stream_truncated;
    if (orderlyEnd && upgraded_) {
      stop();
      ownerEnded(std::nullopt);
      return;
    }
    fail(networkErrorFrom(error));
  }

  // A fault in what the relay sent that the WebSocket layer let through: the relay is told why
  // with a close message (what is queued is dropped), and the owner gets the error at once.
  void failWithClose(std::uint16_t code, NetworkError error) {
    dropQueued();
    closing_ = true;
    closeCode_ = code;
    // Without an owner nothing bounds the close handshake: cut at once.
    if (!ownerEnded(LinkError(std::move(error)))) return stop();
    writeNext();
  }

  void fail(NetworkError error) {
    stop();
    ownerEnded(LinkError(std::move(error)));
  }

  AsioStrand strand_;
  WebSocketAddress address_;
  WebSocketConnection::Headers headers_;
  bool interactive_;
  tcp::resolver resolver_;
  // Declared before the stream, which uses it to the end.
  std::shared_ptr<ssl::context> context_;
  CloseFrameWatch closeWatch_;
  WebSocketStream ws_;
  beast::flat_buffer readBuffer_;
  websocket::response_type response_;
  // Deque: the headers and payloads of a write under way stay where they are while more is queued.
  std::deque<Outgoing> outgoing_;
  std::size_t framesInFlight_ = 0;
  WebSocketMaskKeys maskKeys_;
  FramePool pool_;
  std::size_t pending_ = 0;
  // The write in flight: sent() when it began, and its messages' payload bytes.
  std::uint64_t writeBegan_ = 0;
  std::size_t inFlightBytes_ = 0;
  std::uint64_t received_ = 0;
  // The kernel's last answer on what the relay acknowledged (sendProgress).
  mutable SendProgress lastProgress_;
  std::uint16_t closeCode_ = websocket::close_code::normal;
  bool upgraded_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool peerClosing_ = false;
  bool stopped_ = false;
  // Reading waits for the backlog to drain (and the owner to let go); with a whole message not
  // yet handed over.
  ReadHold hold_;
  bool messageWaiting_ = false;
};

}  // namespace

std::shared_ptr<WebSocketConnection::Io> WebSocketConnection::Io::make(
    std::weak_ptr<WebSocketConnection> owner, SerialQueue& queue, WebSocketAddress address,
    Headers headers, bool interactive, const std::string& extraTrustAnchorPem,
    std::optional<NetworkError>& failure) {
  std::shared_ptr<ssl::context> context;
  if (address.secure) {
    context = makeClientTlsContext(extraTrustAnchorPem, failure);
    if (!context) return nullptr;
  }
  return std::make_shared<Link>(std::move(owner), strandOf(queue), std::move(address),
                                std::move(headers), interactive, std::move(context));
}

}  // namespace tessaranth
