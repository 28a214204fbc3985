// A WebSocketConnection against a fake relay that completes the upgrade and then sends whatever
// bytes the input holds as its frames, then ends the connection: the link ends without harm,
// text messages are valid UTF-8, binary messages within the frame limit, and it closes once.

#include "wire/web_socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "support/fuzz_check.h"
#include "wire/stored_encoding.h"
#include "wire/utf8.h"

using namespace tessaranth;

namespace {

constexpr int kWaitMs = 5000;

// Closes a socket descriptor on every path out.
struct Socket {
  int fd = -1;
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

bool waitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, kWaitMs) == 1;
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// The server's answer to the client's key (RFC 6455 section 4.2.2).
std::string acceptFor(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  return StoredEncoding::base64(ByteView(digest, length));
}

std::optional<std::string> headerValue(const std::string& request, std::string_view name) {
  std::size_t at = 0;
  while ((at = request.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const std::size_t colon = request.find(':', at);
    if (colon == std::string::npos) return std::nullopt;
    std::string field = request.substr(at, colon - at);
    for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (field == name) {
      std::size_t start = request.find_first_not_of(' ', colon + 1);
      return request.substr(start, request.find("\r\n", start) - start);
    }
  }
  return std::nullopt;
}

// What the connection reported, written on its queue and read by the fuzz thread.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  int closes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<SerialQueue> queue = SerialQueue::make("tessaranth.relay");

  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  FUZZ_CHECK(listener.fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addressLength = sizeof address;
  FUZZ_CHECK(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  FUZZ_CHECK(::listen(listener.fd, 1) == 0);
  FUZZ_CHECK(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &addressLength) ==
             0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/fuzz";

  auto outcome = std::make_shared<Outcome>();
  std::shared_ptr<WebSocketConnection> connection;
  queue->sync([&] {
    connection = WebSocketConnection::make(url, {}, queue, "relay", false);
    connection->onText = [](std::string text) { FUZZ_CHECK(isValidUtf8(text)); };
    connection->onFrame = [](Bytes frame) {
      FUZZ_CHECK(frame.size() <= FrameTransport::kMaxFrameLength);
    };
    connection->onClose = [outcome](std::optional<LinkError>) {
      std::lock_guard lock(outcome->mutex);
      ++outcome->closes;
      outcome->changed.notify_all();
    };
    connection->setMaxFrameLength(1 << 16);
    connection->start();
  });

  // The fake relay: the upgrade, then the input as frames, then the end of the stream.
  FUZZ_CHECK(waitFor(listener.fd, POLLIN));
  Socket peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  FUZZ_CHECK(peer.fd >= 0);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    FUZZ_CHECK(waitFor(peer.fd, POLLIN));
    const ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, 0);
    FUZZ_CHECK(got > 0);
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::optional<std::string> key = headerValue(request, "sec-websocket-key");
  FUZZ_CHECK(key.has_value());
  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      acceptFor(*key) + "\r\n\r\n";
  reply.append(reinterpret_cast<const char*>(data), size);
  std::string_view pending = reply;
  while (!pending.empty()) {
    const ssize_t sent = ::send(peer.fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // the client may already have failed the link
    pending.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(peer.fd, SHUT_WR);

  // Whatever the client answers (a close message, pongs) is read until it ends the link.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(outcome->mutex);
      if (outcome->closes > 0) break;
    }
    pollfd entry{peer.fd, POLLIN, 0};
    if (::poll(&entry, 1, 10) == 1 && ::recv(peer.fd, buffer, sizeof buffer, 0) <= 0) {
      ::shutdown(peer.fd, SHUT_RDWR);
    }
  }
  {
    std::unique_lock lock(outcome->mutex);
    FUZZ_CHECK(outcome->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                         [&] { return outcome->closes > 0; }));
  }
  queue->sync([&] {
    connection->close();
    connection.reset();
  });
  queue->sync([] {});
  std::lock_guard lock(outcome->mutex);
  FUZZ_CHECK(outcome->closes == 1);
  return 0;
}
