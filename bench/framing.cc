// Framed throughput over loopback against a plain socket pair doing the same writes.
//
// Both sides move the same bytes through one loopback TCP connection: N frames of L bytes, each
// preceded by its 4-byte length. The plain pair writes each 4 + L buffer with send() from one
// thread and reads everything back with large recv() calls on another; ours sends through one
// FramedConnection on its queue and receives through another, frame by frame, as a session does
// (one fresh buffer per received frame, handed to onFrame).
// Rounds alternate between the two so that both see the same machine; the median of each side
// gives the ratio (above 1: framing is faster than the plain pair).

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "framed_run.h"
#include "report.h"
#include "support/loopback_tcp.h"
#include "wire/tcp_options.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes per second of one plain run.
double runPlain(std::size_t frameLength, std::size_t frames) {
  auto pair = test::makeLoopbackPair();
  applyTcpOptions(pair.connected.get());
  applyTcpOptions(pair.accepted.get());
  Bytes frame = test::framed(Bytes(frameLength, 0xA5));
  const std::size_t total = frame.size() * frames;
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t i = 0; i < frames; ++i) test::writeAll(pair.connected.get(), frame);
  });
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t received = 0;
  while (received < total) {
    ssize_t n = ::recv(pair.accepted.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  const auto elapsed = Clock::now() - start;
  writer.join();
  return static_cast<double>(received) / std::chrono::duration<double>(elapsed).count();
}

void compare(const char* name, std::size_t frameLength, std::size_t frames, int rounds) {
  bench::compareRates(
      name, "framed", "plain",
      [&](bool warmUp) { return bench::framedRate(frameLength, warmUp ? frames / 4 : frames, true); },
      [&](bool warmUp) { return runPlain(frameLength, warmUp ? frames / 4 : frames); }, rounds);
}

}  // namespace
}  // namespace tessaranth

int main() {
  tessaranth::compare("framing-1MiB", 1 << 20, 256, 7);
  tessaranth::compare("framing-64B", 64, 1'000'000, 7);
  return 0;
}
