#include "wire/byte_stream.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <deque>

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
    socket_.async_read_some(buffers, bound(kept(std::move(handler)), continuation));
  }

  void writeSome(ByteStream::ConstBuffers buffers, ByteStream::IoHandler handler,
                 bool continuation) override {
    socket_.async_write_some(buffers, bound(kept(std::move(handler)), continuation));
  }

  void teardown(boost::beast::role_type role, boost::system::error_code& error) override {
    boost::beast::websocket::teardown(role, socket_, error);
  }

  void asyncTeardown(boost::beast::role_type role, ByteStream::DoneHandler handler) override {
    boost::beast::websocket::async_teardown(
        role, socket_,
        bound([keep = shared_from_this(), handler = std::move(handler)](
                  boost::system::error_code error) mutable { std::move(handler)(error); }));
  }

 private:
  // The handler of an operation on the socket, holding this transport (and so the socket) until
  // it has run.
  ByteStream::IoHandler kept(ByteStream::IoHandler handler) {
    return [keep = shared_from_this(), handler = std::move(handler)](
               boost::system::error_code error, std::size_t count) mutable {
      std::move(handler)(error, count);
    };
  }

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

// One write: the buffers, how much of them is written, and whom to tell.
struct WriteJob {
  std::vector<net::const_buffer> buffers;
  ByteStream::IoHandler handler;
  bool continuation = false;
  std::size_t total = 0;
  std::size_t written = 0;
};

// The write under way and those waiting behind it, in order. Owned by the completion of the
// write under way (never by the stream), so that nothing keeps itself alive through the stream.
struct WriteTurn {
  std::deque<WriteJob> waiting;
  // The stream's count of bytes written (ByteStream::writtenBytes), shared with it.
  std::shared_ptr<std::uint64_t> written;
};

struct ByteStream::Writes {
  std::weak_ptr<WriteTurn> current;
  std::shared_ptr<std::uint64_t> written = std::make_shared<std::uint64_t>(0);

  // Writes the rest of `job`, then the jobs waiting behind it.
  static void run(const std::shared_ptr<ByteStream::Transport>& transport,
                  std::shared_ptr<WriteTurn> turn, WriteJob job) {
    ByteStream::ConstBuffers next;
    std::size_t skip = job.written;
    for (const auto& buffer : job.buffers) {
      if (skip >= buffer.size()) {
        skip -= buffer.size();
        continue;
      }
      next.items[next.count++] = buffer + skip;
      skip = 0;
      if (next.count == next.items.size()) break;
    }
    const bool continuation = job.continuation;
    auto target = transport;
    transport->writeSome(
        next,
        ByteStream::IoHandler([target, turn = std::move(turn), job = std::move(job)](
                                  error_code error, std::size_t count) mutable {
          job.written += count;
          *turn->written += count;
          job.continuation = true;
          if (!error && count == 0 && job.written < job.total) error = net::error::no_buffer_space;
          if (!error && job.written < job.total)
            return run(target, std::move(turn), std::move(job));
          // The next write starts before this one's handler runs: the handler may let go of the
          // stream's owner, after which nothing here may be touched.
          if (!turn->waiting.empty()) {
            WriteJob following = std::move(turn->waiting.front());
            turn->waiting.pop_front();
            following.continuation = true;
            run(target, std::move(turn), std::move(following));
          } else {
            // Ended: a write made from the handler starts a turn of its own.
            turn.reset();
          }
          auto handler = std::move(job.handler);
          std::move(handler)(error, job.written);
        }),
        continuation);
  }

  void start(const std::shared_ptr<ByteStream::Transport>& transport, WriteJob job) {
    for (const auto& buffer : job.buffers) job.total += buffer.size();
    if (auto turn = current.lock()) {
      turn->waiting.push_back(std::move(job));
      return;
    }
    auto turn = std::make_shared<WriteTurn>();
    turn->written = written;
    current = turn;
    run(transport, std::move(turn), std::move(job));
  }
};

ByteStream::ByteStream(std::shared_ptr<Transport> transport, bool secure)
    : transport_(std::move(transport)), writes_(std::make_unique<Writes>()), secure_(secure) {}

void ByteStream::writeSome(ConstBuffers buffers, IoHandler handler, bool continuation) {
  writes_->start(transport_,
                 WriteJob{{buffers.begin(), buffers.end()}, std::move(handler), continuation});
}

std::uint64_t ByteStream::writtenBytes() const { return *writes_->written; }

void ByteStream::writeWhole(std::vector<net::const_buffer> buffers, IoHandler handler) {
  // Called from the owner's queue, which runs on the I/O context's threads: a write finished at
  // once may complete on this thread.
  writes_->start(transport_, WriteJob{std::move(buffers), std::move(handler), true});
}

ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() {
  if (!transport_) return;  // moved from
  auto executor = transport_->socket().get_executor();
  net::post(executor, [transport = std::move(transport_)] {
    boost::system::error_code ignored;
    transport->socket().close(ignored);
  });
}

ByteStream ByteStream::plain(const executor_type& executor) { return plain(tcp::socket(executor)); }

ByteStream ByteStream::plain(tcp::socket socket) {
  return ByteStream(std::make_shared<PlainTransport>(std::move(socket)), false);
}

void ByteStream::readSome(MutableBuffers buffers, IoHandler handler, bool continuation) {
  if (!watch_) return transport_->readSome(buffers, std::move(handler), continuation);
  transport_->readSome(buffers,
                       IoHandler([watch = watch_, buffers, handler = std::move(handler)](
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
