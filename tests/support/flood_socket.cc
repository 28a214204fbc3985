/*
 * Lets a test act as a device on a raw socket: it resumes a session, then floods or drains the
 * connection until told to stop. The transfer loops wait in short polls and use non-blocking
 * calls, so a stalled peer cannot hide the stop flag.
 */
#include "support/flood_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/loopback_tcp.h"

namespace tessaranth::test {
namespace {

// Each wait for the socket is this short, so that the flood notices its end.
constexpr int kPollMillis = 20;

Bytes readFrame(int fd) {
  const Bytes header = readExactly(fd, 4);
  // The length is big-endian: header bytes 0, 0, 1, 2 mean 258 bytes.
  const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
  return readExactly(fd, length);
}

}  // namespace

SessionKeys resumeAsDevice(int fd, Bytes deviceId, Bytes key, Bytes hostId) {
  const ClientHandshake handshake =
      ClientHandshake::resume(deviceId, std::move(key), std::move(hostId), std::nullopt);
  writeAll(fd, framed(handshake.hello()));
  // Order matters: the first server frame yields the keys, which the check of the second frame
  // needs, and our own finished message goes out last.
  auto result = handshake.keys(readFrame(fd));
  handshake.verifyServerFinished(result.keys, readFrame(fd));
  writeAll(fd, framed(result.keys.clientFinished));
  return std::move(result.keys);
}

bool sendAllUnlessStopped(int fd, ByteView bytes, const std::atomic<bool>& stop) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (stop) return false;
    pollfd writable{fd, POLLOUT, 0};
    // A timeout leads back to the stop check.
    if (::poll(&writable, 1, kPollMillis) <= 0) continue;
    const ssize_t n =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void drainUntilStopped(int fd, const std::atomic<bool>& stop) {
  std::vector<std::uint8_t> buffer(1 << 16);
  while (!stop) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kPollMillis) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Zero means the peer closed its side; other errors end the drain as well.
    if (n <= 0) break;
  }
}

}  // namespace tessaranth::test
