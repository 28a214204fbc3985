#pragma once

// For .cc files only: it includes Boost.Asio. Keep it out of every public header.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/bound_handler.h"

namespace boost::asio::ssl {
class context;
}

namespace tessaranth {

// A move-only completion handler of one signature, type-erased, without an executor of its own:
// whoever starts an operation with it binds the executor (always the connection's strand).
// (asio's any_completion_handler carries an executor that Beast's posting cannot use in 1.81.)
template <typename Signature>
class UniqueHandler;

template <typename... Args>
class UniqueHandler<void(Args...)> {
 public:
  UniqueHandler() = default;
  template <typename Handler>
  UniqueHandler(Handler handler)  // NOLINT: implicit, as a completion token
      : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  void operator()(Args... args) {
    auto impl = std::move(impl_);
    impl->call(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(Args... args) = 0;
  };
  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void call(Args... args) override { std::move(handler)(std::forward<Args>(args)...); }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

// The connected bytes under a WebSocket: plain TCP or TLS over TCP, chosen at run time. Beast sees
// this one stream type whatever the transport, so its WebSocket and HTTP templates are built once
// rather than once per transport (they are the costliest code of the build), and each transport
// is compiled in a unit of its own. A read or write is one virtual call and one type-erased
// handler: nothing next to the cost of a system call.
//
// Used on one strand only, like the socket it holds.
class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using error_code = boost::system::error_code;
  using IoHandler = UniqueHandler<void(error_code, std::size_t)>;
  using DoneHandler = UniqueHandler<void(error_code)>;

  // The first few buffers of a sequence, by value (an operation in flight keeps its own copy).
  // Reads and writes may be partial, so the buffers past the last one kept wait for the next call.
  template <typename Buffer>
  struct Buffers {
    std::array<Buffer, 8> items{};
    std::size_t count = 0;
    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }

    template <typename Sequence>
    static Buffers from(const Sequence& sequence) {
      Buffers result;
      for (auto it = boost::asio::buffer_sequence_begin(sequence);
           it != boost::asio::buffer_sequence_end(sequence) && result.count < result.items.size();
           ++it) {
        Buffer buffer(*it);
        if (buffer.size() > 0) result.items[result.count++] = buffer;
      }
      return result;
    }
  };
  using MutableBuffers = Buffers<boost::asio::mutable_buffer>;
  using ConstBuffers = Buffers<boost::asio::const_buffer>;

  // Sees the bytes read, in order, before the layer above does, and may change them.
  using ReadWatch = std::function<void(std::uint8_t* data, std::size_t size)>;

  // A transport: plain TCP or TLS. Shared: each operation on its socket holds it until the
  // operation has returned, so a stream let go mid-operation never frees a socket still in use.
  class Transport : public std::enable_shared_from_this<Transport> {
   public:
    virtual ~Transport() = default;
    virtual boost::asio::ip::tcp::socket& socket() = 0;
    // TLS: the library's handle for settings before the handshake; plain TCP: null.
    virtual void* nativeTls() { return nullptr; }
    // TLS: the handshake in the given role; plain TCP: completes at once (on the executor).
    virtual void handshake(boost::beast::role_type role, DoneHandler handler) = 0;
    // `continuation`: the caller continues an operation under way (see BoundHandler).
    virtual void readSome(MutableBuffers buffers, IoHandler handler, bool continuation) = 0;
    virtual void writeSome(ConstBuffers buffers, IoHandler handler, bool continuation) = 0;
    // Ends the connection the way RFC 6455 asks of each role (TLS: close_notify first).
    virtual void teardown(boost::beast::role_type role, error_code& error) = 0;
    virtual void asyncTeardown(boost::beast::role_type role, DoneHandler handler) = 0;
  };

  // A plain TCP stream on an unconnected socket of `executor`, or around an accepted socket.
  static ByteStream plain(const executor_type& executor);
  static ByteStream plain(boost::asio::ip::tcp::socket socket);
  // A TLS stream with `context`, which must outlive the stream.
  static ByteStream tls(const executor_type& executor, boost::asio::ssl::context& context);
  static ByteStream tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);

  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  // Closes the socket on its executor; the transport goes once the operations still holding it
  // have returned.
  ~ByteStream();

  executor_type get_executor() noexcept { return transport_->socket().get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return transport_->socket(); }
  // The socket's descriptor, to read its state from the kernel; -1 once it is closed.
  int descriptor() const {
    auto& socket = transport_->socket();
    return socket.is_open() ? socket.native_handle() : -1;
  }
  void* nativeTls() { return transport_->nativeTls(); }
  bool secure() const { return secure_; }
  void setReadWatch(ReadWatch watch) { watch_ = std::make_shared<ReadWatch>(std::move(watch)); }

  void handshake(boost::beast::role_type role, DoneHandler handler) {
    transport_->handshake(role, std::move(handler));
  }
  void readSome(MutableBuffers buffers, IoHandler handler, bool continuation = false);

  // Writes take turns, whole: every byte a call was given is written before its handler runs
  // (with the count, or the error and the count so far), and a write made meanwhile waits until
  // then. So frames written by the owner (writeWhole) never land inside a frame of the WebSocket
  // layer's (a pong, a close message) or the other way round. The layer hands each frame over in
  // one call (see start_write_op below; at most eight pieces, which its frames never exceed).
  //
  // The handler of every write must keep the stream's owner alive (as completion handlers of its
  // operations do): a waiting write is kept by the write under way, not by the stream, so an
  // I/O context that ends with writes pending frees them with its operations.
  void writeSome(ConstBuffers buffers, IoHandler handler, bool continuation = false);
  // Writes all of `buffers`, any number of them, in as few system calls as the socket allows.
  void writeWhole(std::vector<boost::asio::const_buffer> buffers, IoHandler handler);
  // Bytes every write so far has put through (TLS: before sealing), counted as each piece of a
  // write completes rather than once the whole write has.
  std::uint64_t writtenBytes() const;
  Transport& transport() { return *transport_; }

  // The asynchronous read and write stream that Beast and asio's composed operations expect.
  template <typename MutableBufferSequence, typename Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, MutableBuffers copy) {
          const bool continuation = isContinuation(handler);
          readSome(copy, IoHandler(std::move(handler)), continuation);
        },
        token, MutableBuffers::from(buffers));
  }
  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, ConstBuffers copy) {
          const bool continuation = isContinuation(handler);
          writeSome(copy, IoHandler(std::move(handler)), continuation);
        },
        token, ConstBuffers::from(buffers));
  }

 private:
  ByteStream(std::shared_ptr<Transport> transport, bool secure);

  struct Writes;

  std::shared_ptr<Transport> transport_;
  // Behind a pointer: the stream is moved into the WebSocket layer, the state must not move.
  std::unique_ptr<Writes> writes_;
  // Shared with the reads under way, which may end after the stream.
  std::shared_ptr<ReadWatch> watch_;
  bool secure_ = false;
};

// Beast's customisation points for the end of a WebSocket connection over a ByteStream.
void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& error);
template <typename Handler>
void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
  stream.transport().asyncTeardown(role, ByteStream::DoneHandler(std::forward<Handler>(handler)));
}
void beast_close_socket(ByteStream& stream);

// asio's write loop (net::async_write, which Beast's WebSocket writes use) hands a stream at most
// 64 KiB per call when asked to write everything; a ByteStream takes the whole sequence in one
// call, so that the TLS transport seals and sends a megabyte message as one piece. Found by
// argument-dependent lookup from asio's loop, and preferred as the more specialised overload.
template <typename ConstBufferSequence, typename ConstBufferIterator, typename WriteHandler>
void start_write_op(ByteStream& stream, const ConstBufferSequence& buffers,
                    const ConstBufferIterator& begin, boost::asio::detail::transfer_all_t&,
                    WriteHandler& handler) {
  Completely whole;
  boost::asio::detail::start_write_op(stream, buffers, begin, whole, handler);
}

}  // namespace tessaranth
