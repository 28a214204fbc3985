/*
 * Drives one accepted TCP connection, plain or TLS, up to its end and reports what happens on it
 * to a PeerHost. Control runs from start() through an optional handshake to reading the HTTP
 * request; acceptUpgrade(), refuse() or answer() then decides what follows, and an accepted
 * upgrade enters a loop reading either messages or raw bytes. Outgoing work waits in a queue from
 * which writeNext() takes one entry at a time. The handler of each asynchronous operation holds a
 * shared pointer to the peer, which keeps the buffers alive.
 */
#include "support/relay_server_peer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <optional>

#include "support/relay_server_io.h"

namespace tessaranth::test::relay {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

// Far above any limit a client under test uses, so that the client's limits are what is tested.
constexpr std::size_t kServerMessageLimit = 64 * 1024 * 1024;

class StreamPeer final : public Peer {
 public:
  StreamPeer(PeerHost& host, int id, tcp::socket socket, net::ssl::context* tls)
      : Peer(host, id),
        ws_(tls ? ByteStream::tls(std::move(socket), *tls) : ByteStream::plain(std::move(socket))) {
    ws_.read_message_max(kServerMessageLimit);
    // Each outgoing message leaves as a single frame, however long it is.
    ws_.auto_fragment(false);
    // The peer lives as long as its stream, so the callback cannot outlive it.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        host_.pong(*this, std::string_view(payload.data(), payload.size()));
      } else if (kind == websocket::frame_type::close) {
        closeFrameRead_ = true;
      }
    });
  }

  // Separate from the constructor because self() works only once a shared pointer owns the peer.
  void start() override {
    if (!ws_.next_layer().secure()) return readRequest();
    ws_.next_layer().handshake(beast::role_type::server, [self = self()](error_code error) {
      // Recorded also when the client turned the certificate down.
      const char* name = SSL_get_servername(static_cast<SSL*>(self->ws_.next_layer().nativeTls()),
                                            TLSEXT_NAMETYPE_host_name);
      self->host_.named(*self, name ? name : "");
      if (error) return self->end();
      self->readRequest();
    });
  }

  void acceptUpgrade() override {
    asyncAcceptUpgrade(ws_, request_, [self = self()](error_code error) {
      if (error) return self->end();
      if (self->host_.opened(*self)) {
        self->readRaw();
      } else {
        // Until this is set, limitReading() and limitReadingBytes() only store their budgets; the
        // first readMessage() then obeys them.
        self->readingMessages_ = true;
        self->readMessage();
      }
    });
  }

  void refuse(int status) override { answer(status, "refused\n"); }

  // The response is a member because the write refers to it until its handler runs. The connection
  // ends afterwards whether or not the write succeeded.
  void answer(int status, std::string body) override {
    response_.result(static_cast<unsigned>(status));
    response_.version(11);
    response_.set(http::field::connection, "close");
    response_.body() = std::move(body);
    response_.prepare_payload();
    asyncWriteResponse(ws_.next_layer(), response_,
                       [self = self()](error_code, std::size_t) { self->end(); });
  }

  // While an upgrade is held the client sends nothing: the socket turns readable only when the
  // client goes away.
  void abort() override {
    error_code ignored;
    socket().close(ignored);
  }

  void limitReading(std::optional<std::size_t> messages) override {
    readBudget_ = messages;
    // Restarts a loop that stopped on a used-up budget. With a read in flight nothing is started,
    // since a WebSocket stream allows one read at a time; that read's handler carries on.
    if (readingMessages_ && !readInFlight_ && !ended) readMessage();
  }

  void limitReadingBytes(std::optional<std::size_t> bytes) override {
    byteBudget_ = bytes;
    if (readingMessages_ && !readInFlight_ && !ended) readMessage();
  }

  void watchWhileHeld() override {
    socket().async_wait(tcp::socket::wait_read, [self = self()](const error_code& error) {
      if (error || !self->held || self->ended) return;
      char probe;
      // Peeking leaves any byte in the socket for the later reader. A count of 0 means the client
      // closed its side.
      const auto count = ::recv(self->socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        return self->end();
      }
      // Waits again only after a false wake-up. With data waiting, another wait would complete at
      // once and spin.
      if (count < 0) self->watchWhileHeld();
    });
  }

 private:
  std::shared_ptr<StreamPeer> self() {
    return std::static_pointer_cast<StreamPeer>(shared_from_this());
  }

  tcp::socket& socket() { return ws_.next_layer().socket(); }

  // Can run more than once for a peer: after a queued drop, a read still pending fails and its
  // handler comes here too.
  void end() {
    error_code ignored;
    socket().close(ignored);
    host_.ended(*this);
  }

  void readRequest() {
    asyncReadRequest(ws_.next_layer(), buffer_, request_,
                     [self = self()](error_code error, std::size_t) {
                       if (error) return self->end();
                       Request request;
                       request.target = std::string(self->request_.target());
                       for (const auto& field : self->request_) {
                         request.headers.emplace_back(std::string(field.name_string()),
                                                      std::string(field.value()));
                       }
                       request.isUpgrade = websocket::is_upgrade(self->request_);
                       self->host_.requested(*self, request);
                     });
  }

  void readMessage() {
    // An empty optional does not equal 0, so no budget means no limit. At 0 the loop stops without
    // a pending read until a limit call restarts it.
    if (readBudget_ == 0u || byteBudget_ == 0u) return;
    readInFlight_ = true;
    auto done = [self = self()](error_code error, std::size_t count) {
      self->readInFlight_ = false;
      if (count > 0) self->host_.piece(*self, count);
      // The minimum stops the budget from wrapping below zero when a read begun under a larger
      // limit brings more: with 10 left and 16 read it becomes 0.
      if (self->byteBudget_) *self->byteBudget_ -= std::min(*self->byteBudget_, count);
      if (error) {
        // When both ends close at once (this double replacing a control channel as the client
        // leaves it), the read that took the client's close message ends "aborted": the close
        // operation finished the handshake meanwhile.
        if (error == websocket::error::closed || self->closeFrameRead_) {
          const auto& reason = self->ws_.reason();
          RelayServerDouble::CloseMessage close;
          // A close message without payload carries no code, so the record's code stays empty
          // rather than 0.
          if (reason.code != websocket::close_code::none) close.code = reason.code;
          close.reason.assign(reason.reason.data(), reason.reason.size());
          self->host_.closeMessage(*self, std::move(close));
        }
        return self->end();
      }
      // The buffer keeps the part read so far. With a byte budget of 5, a 12-byte message stops
      // after 5; a new budget of 7 completes it, and only then does the host get it.
      if (!self->ws_.is_message_done()) return self->readMessage();
      const auto data = self->buffer_.cdata();
      self->host_.message(*self, self->ws_.got_text(),
                          std::string_view(static_cast<const char*>(data.data()), data.size()));
      // Cleared only after the host call, whose string view points into this buffer.
      self->buffer_.clear();
      if (self->readBudget_) --*self->readBudget_;
      self->readMessage();
    };
    asyncWebSocketReadSome(ws_, buffer_, std::move(done), byteBudget_.value_or(0));
  }

  // Bytes are taken below the WebSocket layer, so pong and close frames reach the host as plain
  // bytes. What arrived is handed over before an error ends the peer.
  void readRaw() {
    ws_.next_layer().readSome(ByteStream::MutableBuffers::from(net::buffer(rawBuffer_)),
                              [self = self()](error_code error, std::size_t count) {
                                if (count > 0)
                                  self->host_.raw(*self, self->rawBuffer_.data(), count);
                                if (error) return self->end();
                                self->readRaw();
                              });
  }

  // The front entry stays queued while its operation runs, because that operation reads the
  // entry's data in place; `done` removes it and starts the next. A failed write discards
  // everything behind it.
  void writeNext() override {
    if (writing_ || writes_.empty()) return;
    auto& write = writes_.front();
    auto done = [self = self()](error_code error, std::size_t = 0) {
      self->writing_ = false;
      self->writes_.pop_front();
      if (error) {
        self->writes_.clear();
        return;
      }
      self->writeNext();
    };
    switch (write.op) {
      case Write::message:
        // A message queued behind a completed close is skipped, not treated as a failure, so a
        // drop queued after it still happens.
        if (!ws_.is_open()) return skip();
        writing_ = true;
        ws_.text(write.text);
        asyncWebSocketWrite(ws_, net::buffer(write.data), done);
        return;
      case Write::close: {
        if (!ws_.is_open()) return skip();
        websocket::close_reason reason;
        if (write.code) {
          reason.code = *write.code;
          // A control frame holds at most 125 bytes and the code takes 2, so a 200-byte reason is
          // cut to 123. Without a code the reason is not sent.
          reason.reason.assign(write.data.data(), std::min<std::size_t>(write.data.size(), 123));
        }
        writing_ = true;
        asyncWebSocketClose(ws_, reason, [done](error_code error) { done(error); });
        return;
      }
      case Write::raw:
        writing_ = true;
        // Goes beneath the WebSocket framing and without an is_open() check, so a test can send
        // malformed frames, or bytes after a close.
        net::async_write(ws_.next_layer(), net::buffer(write.data),
                         net::bind_executor(ws_.get_executor(), ByteStream::IoHandler(done)));
        return;
      case Write::drop:
        // Earlier entries have finished by now; later ones are discarded, and the socket closes
        // without a close message.
        writes_.clear();
        end();
        return;
    }
  }

  void skip() {
    writes_.pop_front();
    writeNext();
  }

  WebSocketStream ws_;
  beast::flat_buffer buffer_;
  // Kept after reading because a held upgrade is accepted from it later.
  HttpRequest request_;
  HttpResponse response_;
  std::array<char, 16 * 1024> rawBuffer_;
  // The client's close message was read, whatever the read then ended with.
  bool closeFrameRead_ = false;
  bool readingMessages_ = false;
  bool readInFlight_ = false;
  std::optional<std::size_t> readBudget_;  // messages still to read; nothing: no limit
  std::optional<std::size_t> byteBudget_;  // payload bytes still to read; nothing: no limit
};

}  // namespace

// Ownership by a shared pointer is required by self(); a null `tls` gives a plain connection.
// Nothing is read until start().
std::shared_ptr<Peer> Peer::make(PeerHost& host, int id, tcp::socket socket,
                                 net::ssl::context* tls) {
  return std::make_shared<StreamPeer>(host, id, std::move(socket), tls);
}

}  // namespace tessaranth::test::relay
