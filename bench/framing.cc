// Framed throughput over loopback against a plain socket pair doing the same writes.
//
// Both sides move the same bytes through one loopback TCP connection: N frames of L bytes, each
// preceded by its 4-byte length. The plain pair writes each 4 + L buffer with send() from one
// thread and reads everything back with large recv() calls on another; ours sends through one
// FramedConnection on its queue and receives through another, frame by frame, as a bulk sender
// and receiver do in steady state (framed_run.h: frames built in the transport's spare buffers,
// each received frame handed to onFrame and given back).
// Both are timed from the same point, after a warm-up share of the frames (framed_run.h). Each
// round runs the plain pair and then ours, back to back, so that both see the same machine; the
// ratio is the median of the rounds' own ratios (above 1: framing is faster than the plain pair).
// A 1 MiB run takes a tenth of a second, and both sides' rates move by a quarter from run to run
// (the plain pair's as much as ours; on a busy machine more): the ratio of the two medians moved
// from 0.77 to 0.98 between runs of the program. Rounds' own ratios and more rounds of the
// 1 MiB line keep one run's noise out of the figure; the note gives their spread.
//
// `memory framing-steady <bytes>`: how much the resident memory grows while 10,000 frames of
// 1 MiB go through, from the 1,000th frame (the pools have filled) to the last: a pool that
// leaks, or frames that are never let go, show here.

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "framed_run.h"
#include "report.h"
#include "support/loopback_tcp.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes per second of one plain run, timed like the framed one (framed_run.h): from the receipt
// of the warm-up frames' bytes to the last byte.
double runPlain(std::size_t frameLength, std::size_t frames) {
  auto pair = test::makeLoopbackPair();
  bench::applyLinkOptions(pair.connected.get());
  bench::applyLinkOptions(pair.accepted.get());
  Bytes frame = test::framed(Bytes(frameLength, 0xA5));
  const std::size_t total = frame.size() * frames;
  const std::size_t warmBytes = frame.size() * bench::warmUpFrames(frameLength, frames);
  std::vector<std::uint8_t> buffer(1 << 20);
  std::thread writer([&] {
    for (std::size_t i = 0; i < frames; ++i) test::writeAll(pair.connected.get(), frame);
  });
  Clock::time_point start;
  std::size_t received = 0;
  while (received < total) {
    ssize_t n = ::recv(pair.accepted.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (received < warmBytes && received + static_cast<std::size_t>(n) >= warmBytes) {
      start = Clock::now();
    }
    received += static_cast<std::size_t>(n);
  }
  const auto elapsed = Clock::now() - start;
  writer.join();
  return static_cast<double>(total - warmBytes) / std::chrono::duration<double>(elapsed).count();
}

// Beside each ratio, what a framed frame costs in memory work besides the socket's own copies:
// the sender writes a frame's header and body in one gathered write (no copy) and builds it in a
// written frame's storage unless none is spare (then new storage, allocated and zero-filled:
// counted); the receiver reads a frame up to the staging size out of one staging read (one copy)
// and a larger one straight into its own storage after what the staging read held.
void compare(const char* name, std::size_t frameLength, std::size_t frames, int rounds) {
  std::size_t fresh = 0, built = 0;
  bench::comparePairedRates(
      name, "framed", "plain",
      [&](bool warmUp) {
        const auto run = bench::framedRun(frameLength, warmUp ? frames / 4 : frames, true);
        if (!warmUp) {
          fresh += run.freshFrames;
          built += frames;
        }
        return run.bytesPerSecond;
      },
      [&](bool warmUp) { return runPlain(frameLength, warmUp ? frames / 4 : frames); }, rounds);
  std::printf(
      "note: %s: %zu of %zu frames sent were built in new zero-filled storage, the rest "
      "in written frames' storage; no frame is copied to be sent; each end runs on a link "
      "thread, its socket completions with it\n",
      name, fresh, built);
  std::fflush(stdout);
}

void steadyMemory() {
  constexpr std::size_t kFrames = 10'000;
  const auto run = bench::framedRun(1 << 20, kFrames, false, {}, 1'000);
  const long growth =
      static_cast<long>(run.residentAtEnd) - static_cast<long>(run.residentAtSample);
  std::fprintf(
      stderr, "framing-steady: %.1f MB/s, resident %.1f MiB at frame 1000, %.1f MiB at end\n",
      run.bytesPerSecond / 1e6, run.residentAtSample / 1048576.0, run.residentAtEnd / 1048576.0);
  std::printf("memory framing-steady %ld\n", growth);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tessaranth

// An argument runs only the lines whose names contain it (for profiling one of them).
int main(int argc, char** argv) {
  // Options such as --benchmark_min_time (which `make bench` passes to every program) are not
  // names.
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--", 0) != 0) only = argv[i];
  }
  auto wanted = [&](const char* name) { return std::string(name).find(only) != std::string::npos; };
  try {
    if (wanted("framing-1MiB")) tessaranth::compare("framing-1MiB", 1 << 20, 256, 15);
    if (wanted("framing-64KiB")) tessaranth::compare("framing-64KiB", 64 << 10, 4096, 7);
    if (wanted("framing-64B")) tessaranth::compare("framing-64B", 64, 1'000'000, 7);
    if (wanted("framing-steady")) tessaranth::steadyMemory();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_framing: %s\n", e.what());
    return 1;
  }
  return 0;
}
