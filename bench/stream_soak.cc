// A long busy stream: the real `tessaranth` started as the host tests start it (a private home with
// one paired device, the private X server, a port of our choice) streams a busy 1920x1080 screen in
// H.264 at 60 fps to one paired viewer over loopback TCP for ten minutes, the screen redrawn line
// by line as a terminal running `yes` is. Prints
//   memory stream-busy-10min-growth   VmRSS at the end minus VmRSS after the first minute, in
//                                     bytes (goal: at most 4 MiB)
// and, on standard error, the resident size, the frames seen and the load average at every
// minute. TESSARANTH_SOAK_SECONDS shortens (or lengthens) the stream for a quick check; the first
// stamp is then taken at the first minute or half the stream, whichever comes first. It runs last
// in `make bench`.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "busy_screen.h"
#include "host_process.h"
#include "platform/x_connection.h"
#include "report.h"
#include "support/host_process_rig.h"
#include "support/screen_painter.h"
#include "support/test_display.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultLength = 600s;
constexpr auto kFirstStamp = 60s;
constexpr auto kStampEvery = 60s;

std::chrono::seconds streamLength() {
  const char* text = std::getenv("TESSARANTH_SOAK_SECONDS");
  if (!text || !*text) return kDefaultLength;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 2) {
    std::fprintf(stderr, "stream_soak: TESSARANTH_SOAK_SECONDS=%s is no count of seconds (>= 2)\n",
                 text);
    return kDefaultLength;
  }
  return std::chrono::seconds(seconds);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

test::HostViewer::Options viewerOptions(const Monitor& monitor) {
  test::HostViewer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Soak Bench"},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings = JsonValue{
      {"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}, {"codec", "h264"}};
  options.keepPictures = false;
  return options;
}

int run() {
  const auto length = streamLength();
  const auto firstStamp = std::min<std::chrono::seconds>(kFirstStamp, length / 2);
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "stream_soak: no X display %s\n", display.c_str());
    return 1;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  if (monitor.width != 1920 || monitor.height != 1080) {
    std::printf("note: no 1920x1080 display here; the stream is measured at %dx%d\n", monitor.width,
                monitor.height);
  }
  test::HostProcessRig rig;
  auto host = rig.startHost(TESSARANTH_EXECUTABLE, rig.home / "host.log");
  if (!host) {
    std::fprintf(stderr, "stream_soak: cannot start %s\n", TESSARANTH_EXECUTABLE);
    return 1;
  }
  const int fd = test::connectWhenListening(rig.port, 60s);
  if (fd < 0) {
    std::fprintf(stderr, "stream_soak: cannot connect to port %u\n", rig.port);
    return 1;
  }
  test::ScreenPainter painter(display);
  painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
  painter.sync();

  test::HostViewer viewer(rig, fd, viewerOptions(monitor));
  if (const auto failure = viewer.startViewing(20s)) {
    std::fprintf(stderr, "stream_soak: the resume failed: %s\n", failure->c_str());
    return 1;
  }
  if (!viewer.waitForStream([](const test::StreamSeen& s) { return !s.frames.empty(); }, 30s)) {
    std::fprintf(stderr, "stream_soak: no VIDEO_FRAME within 30 s\n");
    return 1;
  }
  std::size_t frames = 0;
  std::uint8_t codec = 0;
  std::uint32_t width = 0, height = 0;
  const auto look = [&] {
    viewer.waitForStream(
        [&](const test::StreamSeen& s) {
          frames = s.frames.size();
          if (!s.videoConfigs.empty()) {
            codec = s.videoConfigs.back().codec;
            width = s.videoConfigs.back().width;
            height = s.videoConfigs.back().height;
          }
          return true;
        },
        0s);
  };

  std::fprintf(stderr, "stream_soak: %lld s of a busy stream, load %s\n",
               static_cast<long long>(length.count()), loadAverage().c_str());
  int step = 0;
  busyFor(painter, monitor, firstStamp, step);
  const std::optional<long long> first = residentBytes(host->pid());
  look();
  if (!first) {
    std::fprintf(stderr, "stream_soak: the host is gone\n");
    return 1;
  }
  std::fprintf(stderr, "stream_soak: %lld s: %.2f MiB, %zu frames, load %s\n",
               static_cast<long long>(firstStamp.count()), *first / 1048576.0, frames,
               loadAverage().c_str());
  auto done = firstStamp;
  std::size_t framesBefore = frames;
  while (done < length) {
    const auto piece = std::min<std::chrono::seconds>(kStampEvery, length - done);
    busyFor(painter, monitor, piece, step);
    done += piece;
    const auto now = residentBytes(host->pid());
    look();
    if (!now) {
      std::fprintf(stderr, "stream_soak: the host is gone after %lld s\n",
                   static_cast<long long>(done.count()));
      return 1;
    }
    std::fprintf(stderr, "stream_soak: %lld s: %.2f MiB, %zu frames, load %s\n",
                 static_cast<long long>(done.count()), *now / 1048576.0, frames,
                 loadAverage().c_str());
    if (frames == framesBefore) {
      std::fprintf(stderr, "stream_soak: no frame in the last %lld s\n",
                   static_cast<long long>(piece.count()));
      return 1;
    }
    framesBefore = frames;
  }
  const std::optional<long long> last = residentBytes(host->pid());
  if (!last) return 1;
  if (codec != 1) std::printf("note: the soak's stream was not H.264 (codec %u)\n", codec);
  if (width != 1920 || height != 1080) {
    std::printf("note: the soak's stream was encoded at %ux%u\n", width, height);
  }
  if (length != kDefaultLength) {
    std::printf("note: the soak ran %lld s (TESSARANTH_SOAK_SECONDS), not 600 s\n",
                static_cast<long long>(length.count()));
  }
  printMemory("stream-busy-10min-growth", *last - *first);
  host->terminateWith(SIGTERM, 10s);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
