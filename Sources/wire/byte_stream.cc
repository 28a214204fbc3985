#include "wire/byte_stream.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tessaranth {
namespace {

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

class PlainTransport final : public ByteStream::Transport {
 public:
  explicit PlainTransport(tcp::socket socket) : socket_(std::move(socket)) {}

  tcp::socket& socket() override { return socket_; }

  void handshake(boost::beast::role_type, ByteStream::DoneHandler handler) override {
    net::post(socket_.get_executor(), [handler = std::move(handler)]() mutable {
      std::move(handler)(boost::system::error_code());
    });
  }

  void readSome(ByteStream::MutableBuffers buffers, ByteStream::IoHandler handler,
                bool continuation) override {
    socket_.async_read_some(buffers, bound(std::move(handler), continuation));
  }

  void writeSome(ByteStream::ConstBuffers buffers, ByteStream::IoHandler handler,
                 bool continuation) override {
    socket_.async_write_some(buffers, bound(std::move(handler), continuation));
  }

  void teardown(boost::beast::role_type role, boost::system::error_code& error) override {
    boost::beast::websocket::teardown(role, socket_, error);
  }

  void asyncTeardown(boost::beast::role_type role, ByteStream::DoneHandler handler) override {
    boost::beast::websocket::async_teardown(role, socket_, bound(std::move(handler)));
  }

 private:
  // Completions run on the socket's executor (the connection's strand); a bare type-erased
  // handler would carry an executor that asio's own posting cannot use.
  template <typename Handler>
  net::executor_binder<Handler, net::any_io_executor> bound(Handler handler) {
    return net::bind_executor(socket().get_executor(), std::move(handler));
  }
  template <typename Handler>
  BoundHandler<Handler, net::any_io_executor> bound(Handler handler, bool continuation) {
    return bindHandler(std::move(handler), socket().get_executor(), continuation);
  }

  tcp::socket socket_;
};

}  // namespace

ByteStream::ByteStream(std::unique_ptr<Transport> transport, bool secure)
    : transport_(std::move(transport)), secure_(secure) {}

ByteStream::~ByteStream() = default;

ByteStream ByteStream::plain(const executor_type& executor) { return plain(tcp::socket(executor)); }

ByteStream ByteStream::plain(tcp::socket socket) {
  return ByteStream(std::make_unique<PlainTransport>(std::move(socket)), false);
}

void ByteStream::readSome(MutableBuffers buffers, IoHandler handler, bool continuation) {
  if (!watch_) return transport_->readSome(buffers, std::move(handler), continuation);
  transport_->readSome(buffers,
                       IoHandler([watch = &watch_, buffers, handler = std::move(handler)](
                                     error_code error, std::size_t count) mutable {
                         std::size_t left = count;
                         for (const auto& buffer : buffers) {
                           if (left == 0) break;
                           const auto size = std::min(left, buffer.size());
                           (*watch)(static_cast<std::uint8_t*>(buffer.data()), size);
                           left -= size;
                         }
                         std::move(handler)(error, count);
                       }),
                       continuation);
}

void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& error) {
  stream.transport().teardown(role, error);
}

void beast_close_socket(ByteStream& stream) {
  boost::system::error_code ignored;
  stream.socket().close(ignored);
}

}  // namespace tessaranth
