// The TLS transport of a ByteStream: asio::ssl over TCP, in a unit of its own so that the TLS
// templates are built once.

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <vector>

#include "wire/byte_stream.h"

namespace tessaranth {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// A WebSocket frame goes down as a small header and its payload; TLS writes one record per
// buffer, so the pieces of a write are joined up to this size first (one record, one segment).
constexpr std::size_t kJoinedWriteBytes = 64 * 1024;

class TlsTransport final : public ByteStream::Transport {
 public:
  TlsTransport(tcp::socket socket, ssl::context& context) : stream_(std::move(socket), context) {}

  tcp::socket& socket() override { return stream_.next_layer(); }
  void* nativeTls() override { return stream_.native_handle(); }

  void handshake(boost::beast::role_type role, ByteStream::DoneHandler handler) override {
    stream_.async_handshake(role == boost::beast::role_type::client ? ssl::stream_base::client
                                                                    : ssl::stream_base::server,
                            bound(std::move(handler)));
  }

  void readSome(ByteStream::MutableBuffers buffers, ByteStream::IoHandler handler,
                bool continuation) override {
    stream_.async_read_some(buffers, bound(std::move(handler), continuation));
  }

  void writeSome(ByteStream::ConstBuffers buffers, ByteStream::IoHandler handler,
                 bool continuation) override {
    if (buffers.count <= 1) {
      return stream_.async_write_some(buffers, bound(std::move(handler), continuation));
    }
    // The joined copy stands for a prefix of the sequence, so the count written is still right.
    joined_.clear();
    for (const auto& buffer : buffers) {
      const auto size = std::min(buffer.size(), kJoinedWriteBytes - joined_.size());
      const auto* data = static_cast<const std::uint8_t*>(buffer.data());
      joined_.insert(joined_.end(), data, data + size);
      if (joined_.size() == kJoinedWriteBytes) break;
    }
    stream_.async_write_some(net::buffer(joined_), bound(std::move(handler), continuation));
  }

  void teardown(boost::beast::role_type role, boost::system::error_code& error) override {
    boost::beast::teardown(role, stream_, error);
  }

  void asyncTeardown(boost::beast::role_type role, ByteStream::DoneHandler handler) override {
    boost::beast::async_teardown(role, stream_, bound(std::move(handler)));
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

  ssl::stream<tcp::socket> stream_;
  std::vector<std::uint8_t> joined_;
};

}  // namespace

ByteStream ByteStream::tls(const executor_type& executor, ssl::context& context) {
  return tls(tcp::socket(executor), context);
}

ByteStream ByteStream::tls(tcp::socket socket, ssl::context& context) {
  return ByteStream(std::make_unique<TlsTransport>(std::move(socket), context), true);
}

}  // namespace tessaranth
