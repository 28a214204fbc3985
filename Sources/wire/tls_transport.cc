// The TLS transport of a ByteStream: our own record engine over OpenSSL with memory I/O, in a unit
// of its own. asio::ssl writes each 16 KiB record with a system call and an asynchronous
// completion of its own, and reads 17 KiB at a time; here a write seals up to a megabyte of full
// records into one ciphertext buffer that goes to the socket in a few large sends (the first while
// the rest is still being sealed), and a read takes what the socket has, up to 256 KiB, at once.
//
// One engine serves the handshake, one read, one write and the teardown, all on the socket's
// strand: every event (a new operation, bytes read, bytes written) runs `advance`, which moves
// each operation as far as it can go without waiting. The socket has at most one read and one
// write in flight; ciphertext made meanwhile (a read may answer a key update) waits in `out_`,
// in the order OpenSSL made it.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "wire/byte_stream.h"

namespace tessaranth {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

// A full TLS record's plaintext. Small pieces of a write (a frame header) are joined up to this,
// so that every record but the last of a write is full.
constexpr std::size_t kRecordBytes = 16 * 1024;
// Plaintext one write takes at most: a 1 MiB message and its frame header go down in one piece.
constexpr std::size_t kWriteBudget = 1024 * 1024 + kRecordBytes;
// Sealed ciphertext goes to the socket in slices of about this much while the rest is sealed.
constexpr std::size_t kSliceBytes = 256 * 1024;
// What one socket read may bring.
constexpr std::size_t kStagingBytes = 256 * 1024;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsTransport;

// OpenSSL's side of the engine: a BIO whose writes append to the transport's ciphertext and
// whose reads take from its staging buffer.
int bioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written);
int bioRead(BIO* bio, char* data, std::size_t size, std::size_t* read);
long bioControl(BIO* bio, int command, long, void*);

// Made once and never changed: a table of function pointers.
const BIO_METHOD* bioMethod() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessaranth tls");
    if (!made || BIO_meth_set_write_ex(made, bioWrite) != 1 ||
        BIO_meth_set_read_ex(made, bioRead) != 1 || BIO_meth_set_ctrl(made, bioControl) != 1) {
      throw std::bad_alloc();
    }
    return made;
  }();
  return method;
}

class TlsTransport final : public ByteStream::Transport {
 public:
  TlsTransport(tcp::socket socket, ssl::context& context)
      : socket_(std::move(socket)),
        ssl_(SSL_new(context.native_handle())),
        staging_(std::make_unique_for_overwrite<std::uint8_t[]>(kStagingBytes)) {
    BIO* bio = ssl_ ? BIO_new(bioMethod()) : nullptr;
    if (!bio) {
      ERR_clear_error();
      throw std::bad_alloc();
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_mode(ssl_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Renegotiation would let a write wait for a read; TLS 1.3 has none, and 1.2 peers get none.
    SSL_set_options(ssl_.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_set_read_ahead(ssl_.get(), 1);
    assembled_.reserve(kRecordBytes);
  }

  tcp::socket& socket() override { return socket_; }
  void* nativeTls() override { return ssl_.get(); }

  void handshake(boost::beast::role_type role, ByteStream::DoneHandler handler) override {
    if (role == boost::beast::role_type::client) {
      SSL_set_connect_state(ssl_.get());
    } else {
      SSL_set_accept_state(ssl_.get());
    }
    handshake_.emplace(Handshake{.handler = std::move(handler)});
    started(false);
  }

  void readSome(ByteStream::MutableBuffers buffers, ByteStream::IoHandler handler,
                bool continuation) override {
    read_.emplace(Read{.buffers = buffers, .handler = std::move(handler)});
    started(continuation);
  }

  void writeSome(ByteStream::ConstBuffers buffers, ByteStream::IoHandler handler,
                 bool continuation) override {
    write_.emplace(Write{.buffers = buffers, .handler = std::move(handler)});
    started(continuation);
  }

  // close_notify, the peer's close_notify (or the end of its stream), then the end of TCP as for
  // a plain socket. Blocking, so never while an asynchronous operation is under way (Beast's
  // synchronous close, its only caller, does no asynchronous I/O).
  void teardown(boost::beast::role_type role, error_code& error) override {
    error = {};
    ERR_clear_error();
    int result = SSL_shutdown(ssl_.get());
    if (result < 0) error = sslError(result);
    if (!error) error = sendAll();
    while (!error && result != 1) {
      ERR_clear_error();
      std::size_t count = 0;
      std::array<char, 4096> discarded;
      result = SSL_read_ex(ssl_.get(), discarded.data(), discarded.size(), &count);
      if (result == 1) continue;
      if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) {
        error = sslError(result);
        if (error == net::error::eof) error = {};
        break;
      }
      const auto got = socket_.read_some(net::buffer(staging_.get(), kStagingBytes), error);
      if (error) {
        error = endOfInput(error);
        break;
      }
      inputBegin_ = 0;
      inputEnd_ = got;
    }
    error_code tcpError;
    boost::beast::websocket::teardown(role, socket_, error ? tcpError : error);
  }

  void asyncTeardown(boost::beast::role_type role, ByteStream::DoneHandler handler) override {
    shutdown_.emplace(Shutdown{.role = role, .handler = std::move(handler)});
    started(false);
  }

 private:
  friend int bioWrite(BIO*, const char*, std::size_t, std::size_t*);
  friend int bioRead(BIO*, char*, std::size_t, std::size_t*);

  struct Handshake {
    ByteStream::DoneHandler handler;
    std::uint64_t inputSeen = ~std::uint64_t{0};
    // Where the ciphertext ends once OpenSSL is done, right or wrong.
    std::optional<std::uint64_t> flushedAt = std::nullopt;
    error_code error = {};
  };
  struct Read {
    ByteStream::MutableBuffers buffers;
    ByteStream::IoHandler handler;
    std::uint64_t inputSeen = ~std::uint64_t{0};
  };
  struct Write {
    ByteStream::ConstBuffers buffers;
    ByteStream::IoHandler handler;
    // Where its ciphertext ends, once sealed.
    std::optional<std::uint64_t> flushedAt = std::nullopt;
    std::size_t consumed = 0;
  };
  struct Shutdown {
    boost::beast::role_type role;
    ByteStream::DoneHandler handler;
    std::uint64_t inputSeen = ~std::uint64_t{0};
    bool notified = false;
    // Where the ciphertext ends once the peer's close_notify is in (or cannot come).
    std::optional<std::uint64_t> flushedAt = std::nullopt;
    bool closingTcp = false;
    error_code error = {};
  };

  using Completion = UniqueHandler<void()>;

  // ---- events

  // A new operation: what completes at once is posted, never run inside the caller.
  void started(bool continuation) {
    advance(continuation);
    auto ready = std::move(ready_);
    ready_.clear();
    for (auto& completion : ready) {
      if (continuation) {
        net::defer(socket_.get_executor(), std::move(completion));
      } else {
        net::post(socket_.get_executor(), std::move(completion));
      }
    }
  }

  // Inside one of our own completions on the strand: the caller's handlers run right here, as
  // asio's composed operations do. A handler may destroy this transport, so the list is ours.
  void completions() {
    auto ready = std::move(ready_);
    ready_.clear();
    for (auto& completion : ready) completion();
  }

  // Moves every operation as far as it goes without waiting, then makes sure the socket reads
  // when someone waits for input and writes when ciphertext waits.
  void advance(bool continuation) {
    for (;;) {
      wantInput_ = false;
      stepHandshake();
      stepRead();
      stepWrite();
      stepShutdown();
      inputFailure_ = {};
      if (flush(continuation)) continue;
      if (!wantInput_ || reading_) return;
      if (!receiveNow()) break;
    }
    reading_ = true;
    socket_.async_read_some(
        net::buffer(staging_.get(), kStagingBytes),
        bindHandler(
            [this, keep = shared_from_this()](const error_code& error, std::size_t count) {
              reading_ = false;
              received(error, count);
              advance(true);
              completions();
            },
            socket_.get_executor(), continuation));
  }

  // What the socket has now, without waiting: false when it has nothing yet.
  bool receiveNow() {
    const auto got = ::recv(socket_.native_handle(), staging_.get(), kStagingBytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got < 0 && errno == EINTR) return receiveNow();
    if (got < 0) {
      received(error_code(errno, boost::system::system_category()), 0);
    } else if (got == 0) {
      received(net::error::eof, 0);
    } else {
      received({}, static_cast<std::size_t>(got));
    }
    return true;
  }

  void received(const error_code& error, std::size_t count) {
    if (error) {
      inputFailure_ = error;
      return;
    }
    inputBegin_ = 0;
    inputEnd_ = count;
    ++inputGeneration_;
  }

  // Gives the socket what it takes of the waiting ciphertext without waiting: true when it took
  // everything. A partial send means its buffer is full; trying again at once would be wasted.
  bool sendNow() {
    if (writing_ || writeError_) return false;
    while (outBegin_ < out_.size()) {
      const auto sent = ::send(socket_.native_handle(), out_.data() + outBegin_,
                               out_.size() - outBegin_, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          writeError_ = error_code(errno, boost::system::system_category());
        }
        return false;
      }
      outBegin_ += static_cast<std::size_t>(sent);
      sent_ += static_cast<std::size_t>(sent);
      if (outBegin_ < out_.size()) return false;
    }
    out_.clear();
    outBegin_ = 0;
    return true;
  }

  // Hands the waiting ciphertext to the socket: at once as far as it takes it, the rest through
  // one asynchronous write. True when that ended the waiting, by success or failure.
  bool flush(bool continuation) {
    if (writing_ || writeError_ || outBegin_ == out_.size()) return false;
    if (sendNow() || writeError_) return true;
    std::swap(out_, sending_);
    const auto begin = outBegin_;
    out_.clear();
    outBegin_ = 0;
    writing_ = true;
    net::async_write(
        socket_, net::buffer(sending_.data() + begin, sending_.size() - begin), Completely{},
        bindHandler(
            [this, keep = shared_from_this()](const error_code& error, std::size_t count) {
              writing_ = false;
              sent_ += count;
              if (error) writeError_ = error;
              advance(true);
              completions();
            },
            socket_.get_executor(), continuation));
    return false;
  }

  // Writes what waits, blocking (the synchronous teardown).
  error_code sendAll() {
    error_code error;
    if (writeError_) return writeError_;
    const auto count =
        net::write(socket_, net::buffer(out_.data() + outBegin_, out_.size() - outBegin_), error);
    sent_ += count;
    out_.clear();
    outBegin_ = 0;
    return error;
  }

  // ---- operations

  void stepHandshake() {
    if (!handshake_) return;
    auto& op = *handshake_;
    if (!op.flushedAt && (op.inputSeen != inputGeneration_ || inputFailure_)) {
      ERR_clear_error();
      const int result = SSL_do_handshake(ssl_.get());
      if (result == 1) {
        op.flushedAt = produced_;
      } else if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) {
        op.inputSeen = inputGeneration_;
        if (inputFailure_) {
          op.error = endOfInput(inputFailure_);
          op.flushedAt = produced_;
        }
      } else {
        // The alert that says why still goes to the peer.
        op.error = sslError(result);
        op.flushedAt = produced_;
      }
    }
    if (!op.flushedAt) {
      wantInput_ = true;
    } else if (sent_ >= *op.flushedAt || writeError_) {
      const auto error = op.error ? op.error : sent_ >= *op.flushedAt ? error_code() : writeError_;
      finish(std::move(op.handler), error);
      handshake_.reset();
    }
  }

  void stepRead() {
    if (!read_) return;
    auto& op = *read_;
    if (op.inputSeen == inputGeneration_ && !inputFailure_) {
      wantInput_ = true;
      return;
    }
    std::size_t total = 0;
    bool empty = true;
    error_code error;
    bool waiting = false;
    for (const auto& buffer : op.buffers) {
      empty = empty && buffer.size() == 0;
      auto* data = static_cast<char*>(buffer.data());
      std::size_t done = 0;
      while (done < buffer.size() && !error && !waiting) {
        ERR_clear_error();
        std::size_t count = 0;
        const int result = SSL_read_ex(ssl_.get(), data + done, buffer.size() - done, &count);
        if (result == 1) {
          done += count;
        } else if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) {
          waiting = true;
        } else {
          error = sslError(result);
        }
      }
      total += done;
      if (error || waiting) break;
    }
    // Plaintext first; an error after it shows again on the next read.
    if (total > 0 || empty) {
      finish(std::move(op.handler), error_code(), total);
    } else if (error) {
      finish(std::move(op.handler), error, 0);
    } else if (inputFailure_) {
      finish(std::move(op.handler), endOfInput(inputFailure_), 0);
    } else {
      op.inputSeen = inputGeneration_;
      wantInput_ = true;
      return;
    }
    read_.reset();
  }

  void stepWrite() {
    if (!write_) return;
    auto& op = *write_;
    if (!op.flushedAt) {
      if (writeError_) {
        finish(std::move(op.handler), writeError_, 0);
        write_.reset();
        return;
      }
      const auto error = encrypt(op);
      op.flushedAt = produced_;
      if (error) {
        finish(std::move(op.handler), error, 0);
        write_.reset();
        return;
      }
    }
    // Complete once the socket has it all, as a plain socket's write: a stream closed right after
    // a write still delivers it.
    if (sent_ >= *op.flushedAt) {
      finish(std::move(op.handler), error_code(), op.consumed);
    } else if (writeError_) {
      finish(std::move(op.handler), writeError_, 0);
    } else {
      return;
    }
    write_.reset();
  }

  // Up to kWriteBudget bytes of the write as full records; small pieces are joined first.
  error_code encrypt(Write& op) {
    assembled_.clear();
    socketFull_ = false;
    for (const auto& buffer : op.buffers) {
      const auto* data = static_cast<const std::uint8_t*>(buffer.data());
      std::size_t done = 0;
      while (done < buffer.size() && op.consumed + assembled_.size() < kWriteBudget) {
        const auto room = kWriteBudget - op.consumed - assembled_.size();
        const auto left = buffer.size() - done;
        if (assembled_.empty() && left >= kRecordBytes) {
          const auto whole = std::min({left / kRecordBytes * kRecordBytes, room, kSliceBytes});
          if (auto error = seal(data + done, whole)) return error;
          op.consumed += whole;
          done += whole;
          continue;
        }
        const auto take = std::min({left, room, kRecordBytes - assembled_.size()});
        assembled_.insert(assembled_.end(), data + done, data + done + take);
        done += take;
        if (assembled_.size() == kRecordBytes) {
          if (auto error = seal(assembled_.data(), assembled_.size())) return error;
          op.consumed += assembled_.size();
          assembled_.clear();
        }
      }
    }
    if (!assembled_.empty()) {
      if (auto error = seal(assembled_.data(), assembled_.size())) return error;
      op.consumed += assembled_.size();
    }
    return {};
  }

  error_code seal(const std::uint8_t* data, std::size_t size) {
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl_.get(), data, size, &written);
    // The peer starts on the first slice while we seal the next, until its socket buffer fills.
    if (!socketFull_ && out_.size() - outBegin_ >= kSliceBytes) socketFull_ = !sendNow();
    // The BIO takes every byte, so a write is whole or failed.
    if (result == 1 && written == size) return {};
    return result == 1 ? error_code(ssl::error::unspecified_system_error) : sslError(result);
  }

  void stepShutdown() {
    if (!shutdown_) return;
    auto& op = *shutdown_;
    if (op.closingTcp) return;
    if (!op.notified) {
      op.notified = true;
      ERR_clear_error();
      const int result = SSL_shutdown(ssl_.get());
      if (result == 1) {
        op.flushedAt = produced_;
      } else if (result < 0) {
        op.error = sslError(result);
        op.flushedAt = produced_;
      }
    }
    if (!op.flushedAt && (op.inputSeen != inputGeneration_ || inputFailure_)) {
      // Whatever still arrives before the peer's close_notify is dropped.
      for (;;) {
        ERR_clear_error();
        std::array<char, 4096> discarded;
        std::size_t count = 0;
        const int result = SSL_read_ex(ssl_.get(), discarded.data(), discarded.size(), &count);
        if (result == 1) continue;
        const int kind = SSL_get_error(ssl_.get(), result);
        if (kind == SSL_ERROR_ZERO_RETURN) {
          op.flushedAt = produced_;
        } else if (kind != SSL_ERROR_WANT_READ) {
          op.error = sslError(result);
          op.flushedAt = produced_;
        } else if (inputFailure_) {
          op.error = endOfInput(inputFailure_);
          op.flushedAt = produced_;
        } else {
          op.inputSeen = inputGeneration_;
        }
        break;
      }
    }
    if (!op.flushedAt) {
      wantInput_ = true;
      return;
    }
    if (sent_ < *op.flushedAt && !writeError_) return;
    if (!op.error && sent_ < *op.flushedAt) op.error = writeError_;
    op.closingTcp = true;
    boost::beast::websocket::async_teardown(
        op.role, socket_,
        bindHandler(
            [this, keep = shared_from_this()](const error_code& error) {
              auto op = std::move(*shutdown_);
              shutdown_.reset();
              finish(std::move(op.handler), op.error ? op.error : error);
              completions();
            },
            socket_.get_executor(), true));
  }

  template <typename Handler, typename... Args>
  void finish(Handler handler, Args... args) {
    ready_.emplace_back(
        [handler = std::move(handler), args...]() mutable { std::move(handler)(args...); });
  }

  // ---- errors, as asio::ssl reported them

  // The end of the peer's stream is orderly only after its close_notify.
  error_code endOfInput(const error_code& error) const {
    if (error != net::error::eof) return error;
    return (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0
               ? error
               : error_code(ssl::error::stream_truncated);
  }

  error_code sslError(int result) const {
    const int kind = SSL_get_error(ssl_.get(), result);
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (kind == SSL_ERROR_ZERO_RETURN) return net::error::eof;
    if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      return ssl::error::stream_truncated;
    }
    // Nothing queued (a write that would need a read first, say): still a failure, never success.
    if (code == 0) return ssl::error::unspecified_system_error;
    return error_code(static_cast<int>(code), net::error::get_ssl_category());
  }

  // ---- the BIO's side

  void append(const char* data, std::size_t size) {
    out_.insert(out_.end(), data, data + size);
    produced_ += size;
  }

  std::size_t take(char* data, std::size_t size) {
    const auto count = std::min(size, inputEnd_ - inputBegin_);
    std::memcpy(data, staging_.get() + inputBegin_, count);
    inputBegin_ += count;
    return count;
  }

  // Every operation on the socket holds this transport until it has returned; the stream closes
  // the socket when it goes, which ends them.
  tcp::socket socket_;
  std::unique_ptr<SSL, SslDeleter> ssl_;

  std::unique_ptr<std::uint8_t[]> staging_;  // ciphertext read, never zero-filled
  std::size_t inputBegin_ = 0;
  std::size_t inputEnd_ = 0;
  std::uint64_t inputGeneration_ = 0;  // counts the socket reads that brought bytes
  error_code inputFailure_;            // the socket read's failure, for the one pass that sees it
  bool reading_ = false;
  bool wantInput_ = false;

  std::vector<std::uint8_t> assembled_;  // one record's plaintext joined from small pieces
  std::vector<std::uint8_t> out_;        // ciphertext not yet handed to the socket, from outBegin_
  std::size_t outBegin_ = 0;
  bool socketFull_ = false;            // a send while sealing this write took only part
  std::vector<std::uint8_t> sending_;  // ciphertext of the socket write in flight
  std::uint64_t produced_ = 0;         // ciphertext bytes made so far
  std::uint64_t sent_ = 0;             // of which the socket took
  error_code writeError_;              // the first failed socket write ends all writing
  bool writing_ = false;

  std::optional<Handshake> handshake_;
  std::optional<Read> read_;
  std::optional<Write> write_;
  std::optional<Shutdown> shutdown_;
  std::vector<Completion> ready_;
};

TlsTransport* transportOf(BIO* bio) { return static_cast<TlsTransport*>(BIO_get_data(bio)); }

int bioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  transportOf(bio)->append(data, size);
  *written = size;
  return 1;
}

int bioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  *read = transportOf(bio)->take(data, size);
  if (*read > 0) return 1;
  BIO_set_retry_read(bio);
  return 0;
}

long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

}  // namespace

ByteStream ByteStream::tls(const executor_type& executor, ssl::context& context) {
  return tls(tcp::socket(executor), context);
}

ByteStream ByteStream::tls(tcp::socket socket, ssl::context& context) {
  return ByteStream(std::make_shared<TlsTransport>(std::move(socket), context), true);
}

}  // namespace tessaranth
