#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "wire/bytes.h"

namespace tessaranth::test {

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1 with a port chosen by the system. Every blocking call in this file
// gives up after a few seconds (failing the test with a message) rather than hanging it.
class LoopbackListener {
 public:
  LoopbackListener();
  std::uint16_t port() const { return port_; }
  // Waits for the next connection.
  UniqueFd accept();

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// Opens a connection to 127.0.0.1:port.
UniqueFd connectLoopback(std::uint16_t port);
// The same with a receive buffer of `receiveBuffer` bytes, set before connecting so that the
// window it advertises stays that small: what is sent to it is acknowledged only as fast as it is
// read, as over a weak link.
UniqueFd connectLoopbackReceivingSlowly(std::uint16_t port, int receiveBuffer);
// The same from another loopback address (all of 127.0.0.0/8 is loopback on Linux), such as
// "127.0.0.2": a second machine, as the host sees it.
UniqueFd connectLoopbackFrom(const char* source, std::uint16_t port);

// Both ends of one loopback TCP connection.
struct LoopbackPair {
  UniqueFd accepted;
  UniqueFd connected;
};
LoopbackPair makeLoopbackPair();

// Raw byte I/O on a blocking socket, for hand-made frames and for checking what was sent.
void writeAll(int fd, ByteView bytes);
// Exactly `count` bytes; fails the test on an early end of stream.
Bytes readExactly(int fd, std::size_t count);
// Everything until the peer ends the stream.
Bytes readToEnd(int fd);
// Ends our sending direction (the peer reads end of stream) and keeps reading possible.
void shutdownWrite(int fd);
// Closes with a reset instead of an orderly end (SO_LINGER 0).
void resetConnection(UniqueFd fd);

// The 4-byte big-endian length header of a frame.
Bytes frameHeader(std::uint32_t length);
// Header and body together.
Bytes framed(ByteView body);

}  // namespace tessaranth::test
