/*
 * Opens and drives blocking IPv4 loopback sockets through plain system calls. A listener binds a
 * port, the connect functions reach it by that number, and the byte functions work on the raw
 * descriptor of either end. New sockets go straight into a UniqueFd, so an exception thrown
 * halfway through setup still closes them. fail() reads errno, so it has to run before another
 * call can change it.
 */
#include "support/loopback_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaranth::test {
namespace {

constexpr int kTimeoutSeconds = 20;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void setTimeouts(int fd) {
  // With these limits a stuck recv or send returns -1 with EAGAIN after 20 seconds without
  // progress. The I/O loops below retry only EINTR, so the timeout ends in fail().
  timeval timeout{kTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Back to -1, so that a second reset() or the destructor does not close a number the system may
  // have given to another file.
  fd_ = -1;
}

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!fd_) fail("socket");
  // Port 0 asks the kernel for a free port; getsockname() then writes the chosen one into this
  // same address.
  auto address = loopbackAddress(0);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(fd_.get(), 64) != 0) fail("listen");
  socklen_t size = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  // On the listening socket the receive timeout bounds accept().
  setTimeouts(fd_.get());
}

UniqueFd LoopbackListener::accept() {
  UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) fail("accept");
  setTimeouts(fd.get());
  return fd;
}

UniqueFd connectLoopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) fail("socket");
  setTimeouts(fd.get());
  auto address = loopbackAddress(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("connect");
  }
  return fd;
}

UniqueFd connectLoopbackReceivingSlowly(std::uint16_t port, int receiveBuffer) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) fail("socket");
  setTimeouts(fd.get());
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    fail("SO_RCVBUF");
  }
  auto address = loopbackAddress(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("connect");
  }
  return fd;
}

UniqueFd connectLoopbackFrom(const char* source, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) fail("socket");
  setTimeouts(fd.get());
  // The port stays zero, so the bind fixes only the source address and the kernel picks the port.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source, &local.sin_addr) != 1) {
    throw std::runtime_error(std::string("not an IPv4 address: ") + source);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) fail("bind");
  auto address = loopbackAddress(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("connect");
  }
  return fd;
}

LoopbackPair makeLoopbackPair() {
  LoopbackListener listener;
  LoopbackPair pair;
  // Connecting first works on a single thread: the kernel completes the handshake into the listen
  // backlog, where accept() then finds it.
  pair.connected = connectLoopback(listener.port());
  pair.accepted = listener.accept();
  return pair;
}

void writeAll(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // by default ends the process. A partial send only moves `done` on, and the loop sends the
    // rest.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("send");
    done += static_cast<std::size_t>(n);
  }
}

Bytes readExactly(int fd, std::size_t count) {
  Bytes bytes(count);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::recv(fd, bytes.data() + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("recv");
    if (n == 0) {
      throw std::runtime_error("end of stream after " + std::to_string(done) + " of " +
                               std::to_string(count) + " bytes");
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

Bytes readToEnd(int fd) {
  Bytes bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("recv");
    // Zero means the peer ended its stream; a reset comes back as an error and throws instead.
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

void shutdownWrite(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) fail("shutdown");
}

void resetConnection(UniqueFd fd) {
  // Linger on with a time of zero makes close() discard unsent data and send a reset, so it must
  // be set before the descriptor is closed.
  linger option{1, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &option, sizeof option) != 0) {
    fail("SO_LINGER");
  }
  fd.reset();
}

Bytes frameHeader(std::uint32_t length) {
  // The casts keep the low eight bits of each shift: a length of 300 gives 0, 0, 1, 44.
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes framed(ByteView body) {
  Bytes bytes = frameHeader(static_cast<std::uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

}  // namespace tessaranth::test
