// The running executable's resident set after HEVC streams: the real `tessaranth` started as the
// host tests start it, three links one after the other each viewing a busy 1920x1080 screen in
// HEVC for a few seconds, then the host left idle for 5 s. Prints
// "memory host-after-hevc <VmRSS in bytes>" (goal: at most 48 MiB).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host_process.h"
#include "platform/x_connection.h"
#include "report.h"
#include "settled_host.h"
#include "support/host_process_rig.h"
#include "support/screen_painter.h"
#include "support/test_display.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

// Streams run one after another, so the total painting time is three times `kStream`, 12 s,
// besides the setup of each link.
constexpr int kStreams = 3;
constexpr auto kStream = 4s;
constexpr auto kAfterStreams = 5s;

// A mosaic that changes all over at every paint: what costs HEVC the most.
void paintMosaic(test::ScreenPainter& painter, const Monitor& monitor, int step) {
  // At 1920x1080 this gives 16 columns by 9 rows, 144 fills a paint. On a size that is no multiple
  // of 120 the last tiles reach past the edge, so no strip stays unpainted.
  constexpr int kTile = 120;
  for (int y = 0; y < monitor.height; y += kTile) {
    for (int x = 0; x < monitor.width; x += kTile) {
      // Each step adds 101 to every tile's seed: the tile at (120, 0) goes from 840 to 941. The
      // unsigned product wraps modulo 2^32, and the shift keeps its upper 24 bits as the colour.
      const unsigned seed = static_cast<unsigned>(x * 7 + y * 13 + step * 101);
      painter.fill(x, y, kTile, kTile, (seed * 2654435761u) >> 8);
    }
  }
  painter.sync();
}

int run() {
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "host_memory_hevc: no X display %s\n", display.c_str());
    return 1;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  test::HostProcessRig rig;
  auto started = startSettledHost(rig, TESSARANTH_EXECUTABLE, "host_memory_hevc", 30s, 2s);
  if (!started) return 1;
  test::ChildProcess& host = started->process;
  // Taken before any viewer links; it serves only the stderr line, and the printed figure is not
  // reduced by it.
  const long long idle = started->idle;

  test::ScreenPainter painter(display);
  test::HostViewer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Memory Bench"},
                {"decoders", JsonValue::array({"avc", "hevc"})},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings = JsonValue{
      {"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}, {"codec", "hevc"}};
  options.keepPictures = false;
  // Counts on across the rounds, so a later stream does not replay the seeds of an earlier one.
  int step = 0;
  for (int round = 0; round < kStreams; ++round) {
    const int fd = test::connectWhenListening(rig.port, 10s);
    if (fd < 0) {
      std::fprintf(stderr, "host_memory_hevc: cannot connect to port %u\n", rig.port);
      return 1;
    }
    // Lives for one round only: its destructor runs before the next connect, and before the idle
    // wait after the last round.
    test::HostViewer viewer(rig, fd, options);
    if (const auto failure = viewer.startViewing(20s)) {
      std::fprintf(stderr, "host_memory_hevc: the resume failed: %s\n", failure->c_str());
      return 1;
    }
    bool hevc = false;
    if (!viewer.waitForStream(
            [&](const test::StreamSeen& s) {
              // The latest config decides, and 2 is taken as HEVC. The wait itself ends on a first
              // frame of either codec.
              hevc = !s.videoConfigs.empty() && s.videoConfigs.back().codec == 2;
              return !s.frames.empty();
            },
            30s)) {
      std::fprintf(stderr, "host_memory_hevc: no VIDEO_FRAME within 30 s\n");
      return 1;
    }
    if (!hevc) std::printf("note: host-after-hevc: the host streamed H.264, not HEVC\n");
    // The clock starts after the first frame, so link setup does not shorten the 4 s of painting.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kStream) {
      paintMosaic(painter, monitor, step++);
      // 16,666 µs in integer division. Painting time comes on top, so a stream gets at most about
      // 240 paints.
      std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 60));
    }
  }
  std::this_thread::sleep_for(kAfterStreams);
  // Read while the host still runs, since its /proc entry goes with the process.
  const auto after = residentBytes(host.pid());
  if (!after) {
    std::fprintf(stderr, "host_memory_hevc: no VmRSS for the host\n");
    return 1;
  }
  // The "5 s" here is plain text: change it together with `kAfterStreams`.
  std::fprintf(stderr, "host_memory_hevc: idle %.1f MiB, 5 s after %d HEVC streams %.1f MiB\n",
               idle / 1048576.0, kStreams, *after / 1048576.0);
  printMemory("host-after-hevc", *after);
  host.terminateWith(SIGTERM, 10s);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
