// The TLS ByteStream on its own: two ends over loopback, each on a strand of a small pool, with a
// certificate from a test authority.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "support/test_certificates.h"
#include "wire/byte_stream.h"

namespace tessaranth::test {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr auto kWaitLimit = std::chrono::seconds(20);

// asio's write loop stops each call at 64 KiB; this one hands the stream everything at once.
struct Whole {
  std::size_t operator()(const error_code& error, std::size_t) const {
    return error ? 0 : std::size_t{1} << 30;
  }
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

struct Outcome {
  error_code error;
  std::size_t count = 0;
};

// A finished operation, or a test failure once the limit is reached.
template <typename T>
T await(std::future<T>& future) {
  if (future.wait_for(kWaitLimit) != std::future_status::ready) {
    ADD_FAILURE() << "operation still running after " << kWaitLimit.count() << " s";
    return T{};
  }
  return future.get();
}

class TlsByteStreamTest : public ::testing::Test {
 protected:
  TlsByteStreamTest() {
    const auto certificate = authority.issue({"localhost"});
    serverContext.use_certificate_chain(net::buffer(certificate.certificatePem));
    serverContext.use_private_key(net::buffer(certificate.privateKeyPem), ssl::context::pem);
    clientContext.add_certificate_authority(net::buffer(authority.certificatePem()));
    clientContext.set_verify_mode(ssl::verify_peer);
    for (auto& thread : threads) thread = std::thread([this] { io.run(); });
    connect();
  }

  ~TlsByteStreamTest() override {
    on(*client, [this] { client.reset(); });
    on(*server, [this] { server.reset(); });
    guard.reset();
    for (auto& thread : threads) thread.join();
  }

  // Runs `work` on the stream's strand and waits for it.
  template <typename F>
  void on(ByteStream& stream, F work) {
    std::promise<void> done;
    net::dispatch(stream.get_executor(), [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  void connect() {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    tcp::socket accepted(net::make_strand(io));
    client.emplace(ByteStream::tls(net::make_strand(io), clientContext));
    client->socket().connect(acceptor.local_endpoint());
    acceptor.accept(accepted);
    server.emplace(ByteStream::tls(std::move(accepted), serverContext));
    auto* ssl = static_cast<SSL*>(client->nativeTls());
    ASSERT_NE(ssl, nullptr);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    auto clientDone = handshake(*client, boost::beast::role_type::client);
    auto serverDone = handshake(*server, boost::beast::role_type::server);
    ASSERT_EQ(await(clientDone), error_code());
    ASSERT_EQ(await(serverDone), error_code());
  }

  std::future<error_code> handshake(ByteStream& stream, boost::beast::role_type role) {
    auto promise = std::make_shared<std::promise<error_code>>();
    auto future = promise->get_future();
    on(stream, [&stream, role, promise] {
      stream.handshake(role, [promise](error_code error) { promise->set_value(error); });
    });
    return future;
  }

  // Writes `data` whole, asio's way (64 KiB per call) or in one call per megabyte.
  std::future<Outcome> write(ByteStream& stream, const std::vector<std::uint8_t>& data,
                             bool whole) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    on(stream, [&stream, &data, whole, promise] {
      auto done = [promise](error_code error, std::size_t count) {
        promise->set_value({error, count});
      };
      if (whole) {
        net::async_write(stream, net::buffer(data), Whole{}, done);
      } else {
        net::async_write(stream, net::buffer(data), done);
      }
    });
    return future;
  }

  // Reads exactly `data.size()` bytes (fewer when the stream ends first).
  std::future<Outcome> read(ByteStream& stream, std::vector<std::uint8_t>& data) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    on(stream, [&stream, &data, promise] {
      net::async_read(stream, net::buffer(data), [promise](error_code error, std::size_t count) {
        promise->set_value({error, count});
      });
    });
    return future;
  }

  // One read_some: what arrives first, or how the stream ended.
  Outcome readSome(ByteStream& stream) {
    std::array<std::uint8_t, 64> scratch;
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    on(stream, [&stream, &scratch, promise] {
      stream.async_read_some(net::buffer(scratch), [promise](error_code error, std::size_t count) {
        promise->set_value({error, count});
      });
    });
    return await(future);
  }

  std::future<error_code> asyncTeardown(ByteStream& stream, boost::beast::role_type role) {
    auto promise = std::make_shared<std::promise<error_code>>();
    auto future = promise->get_future();
    on(stream, [&stream, role, promise] {
      stream.transport().asyncTeardown(role,
                                       [promise](error_code error) { promise->set_value(error); });
    });
    return future;
  }

  TestCertificateAuthority authority;
  ssl::context serverContext{ssl::context::tls_server};
  ssl::context clientContext{ssl::context::tls_client};
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
  std::array<std::thread, 3> threads;
  std::optional<ByteStream> client;
  std::optional<ByteStream> server;
};

struct TransferCase {
  const char* name;
  std::size_t size;
  bool whole;  // one call per megabyte rather than asio's 64 KiB
};

// Every size crosses whole and in order both ways: record boundaries (16 KiB), asio's 64 KiB
// pieces, one megabyte per call and more than one call's worth.
TEST_F(TlsByteStreamTest, CarriesWritesOfEverySizeBothWays) {
  const TransferCase cases[] = {
      {"one byte", 1, false},
      {"one record less one", 16 * 1024 - 1, true},
      {"one record and one", 16 * 1024 + 1, true},
      {"asio's pieces", 300'000, false},
      {"one megabyte at once", kMiB, true},
      {"beyond one call", 3 * kMiB + 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool fromClient : {true, false}) {
      auto& writer = fromClient ? *client : *server;
      auto& reader = fromClient ? *server : *client;
      const auto sent = pattern(c.size, fromClient ? 1 : 2);
      std::vector<std::uint8_t> received(c.size);
      auto reading = read(reader, received);
      auto writing = write(writer, sent, c.whole);
      const auto written = await(writing);
      EXPECT_EQ(written.error, error_code());
      EXPECT_EQ(written.count, c.size);
      const auto got = await(reading);
      EXPECT_EQ(got.error, error_code());
      ASSERT_EQ(got.count, c.size);
      EXPECT_TRUE(received == sent) << (fromClient ? "client to server" : "server to client");
    }
  }
}

// Both ends write more than the socket buffers hold while reading: each write waits for the
// other end's reads. A key update asked of the server makes its reads answer with records of
// their own while its write is under way; everything still arrives whole.
TEST_F(TlsByteStreamTest, ReadsAndWritesAtOnceWithAKeyUpdateUnderWay) {
  constexpr std::size_t kSize = 12 * kMiB;
  const auto fromClient = pattern(kSize, 3);
  const auto fromServer = pattern(kSize, 4);
  std::vector<std::uint8_t> atServer(kSize), atClient(kSize);
  on(*client, [&] {
    ASSERT_EQ(SSL_key_update(static_cast<SSL*>(client->nativeTls()), SSL_KEY_UPDATE_REQUESTED), 1);
  });
  auto serverReads = read(*server, atServer);
  auto clientReads = read(*client, atClient);
  auto serverWrites = write(*server, fromServer, true);
  auto clientWrites = write(*client, fromClient, true);
  EXPECT_EQ(await(clientWrites).error, error_code());
  EXPECT_EQ(await(serverWrites).error, error_code());
  EXPECT_EQ(await(serverReads).count, kSize);
  EXPECT_EQ(await(clientReads).count, kSize);
  EXPECT_TRUE(atServer == fromClient);
  EXPECT_TRUE(atClient == fromServer);
  // The server answered the update: one more exchange works under the new keys.
  const auto last = pattern(100, 5);
  std::vector<std::uint8_t> got(last.size());
  auto reading = read(*server, got);
  auto writing = write(*client, last, false);
  EXPECT_EQ(await(writing).error, error_code());
  EXPECT_EQ(await(reading).count, last.size());
  EXPECT_TRUE(got == last);
}

// What a completed write held still arrives when the socket closes right after it, even more
// than the socket buffers hold; then the end says how the peer left: a TCP end without
// close_notify is a truncated stream, a teardown with close_notify a clean end of file.
TEST_F(TlsByteStreamTest, PeerThatDropsTcpTruncatesAndOneThatTearsDownEnds) {
  const auto last = pattern(8 * kMiB, 6);
  std::vector<std::uint8_t> got(last.size());
  // Small buffers keep most of the write waiting on our side of the socket.
  on(*server, [&] { server->socket().set_option(tcp::socket::send_buffer_size(32 * 1024)); });
  on(*client, [&] { client->socket().set_option(tcp::socket::receive_buffer_size(32 * 1024)); });
  auto reading = read(*client, got);
  auto writing = write(*server, last, true);
  ASSERT_EQ(await(writing).error, error_code());
  on(*server, [&] {
    error_code ignored;
    server->socket().close(ignored);
  });
  EXPECT_EQ(await(reading).count, last.size());
  EXPECT_TRUE(got == last);
  EXPECT_EQ(readSome(*client).error, error_code(ssl::error::stream_truncated));

  on(*client, [&] { client.reset(); });
  on(*server, [&] { server.reset(); });
  connect();
  auto serverDown = asyncTeardown(*server, boost::beast::role_type::server);
  EXPECT_EQ(readSome(*client).error, error_code(net::error::eof));
  auto clientDown = asyncTeardown(*client, boost::beast::role_type::client);
  EXPECT_EQ(await(clientDown), error_code());
  EXPECT_EQ(await(serverDown), error_code());
}

// The synchronous teardown ends the connection the same way for a peer that reads.
TEST_F(TlsByteStreamTest, SynchronousTeardownSendsCloseNotify) {
  std::promise<error_code> done;
  std::thread closer([&] {
    error_code error;
    tessaranth::teardown(boost::beast::role_type::client, *client, error);
    done.set_value(error);
  });
  EXPECT_EQ(readSome(*server).error, error_code(net::error::eof));
  auto serverDown = asyncTeardown(*server, boost::beast::role_type::server);
  auto result = done.get_future();
  EXPECT_EQ(await(result), error_code());
  EXPECT_EQ(await(serverDown), error_code());
  closer.join();
}

}  // namespace
}  // namespace tessaranth::test
