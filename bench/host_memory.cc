// The running executable's resident set: the real `tessaranth` started as the host tests start it
// (a private home with one paired device, no relay, the private X server, a port of our choice).
// Measured twice from VmRSS in /proc/<pid>/status: idle, once the host listens and has settled,
// and while one paired peer views a 1920x1080 screen over loopback TCP, after a few seconds of
// frames. A block moves across the screen meanwhile, so the encoder has real work.
// Prints "memory host-idle <bytes>" and "memory host-streaming <bytes>".
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "platform/x_connection.h"
#include "report.h"
#include "support/host_process_rig.h"
#include "support/screen_painter.h"
#include "support/test_display.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSettle = 2s;
constexpr auto kStreamingSettle = 5s;

// VmRSS of `pid` in bytes; nothing when the process is gone or the line is missing.
std::optional<long long> residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      long long kilobytes = 0;
      if (fields >> kilobytes) return kilobytes * 1024;
    }
  }
  return std::nullopt;
}

// Whether `pid` has a listening TCP socket on `port`, from its network namespace's tables. A
// probe connection would open a session in the host and spoil the idle figure.
bool listensOn(pid_t pid, std::uint16_t port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
        return true;
      }
    }
  }
  return false;
}

int run() {
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "host_memory: no X display %s\n", display.c_str());
    return 1;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  if (monitor.width != 1920 || monitor.height != 1080) {
    std::printf("note: no 1920x1080 display here; host-streaming measured at %dx%d\n",
                monitor.width, monitor.height);
  }
  test::HostProcessRig rig;
  auto host = rig.startHost(TESSARANTH_EXECUTABLE);
  if (!host) {
    std::fprintf(stderr, "host_memory: cannot start %s\n", TESSARANTH_EXECUTABLE);
    return 1;
  }
  const auto listenDeadline = std::chrono::steady_clock::now() + 30s;
  while (!listensOn(host->pid(), rig.port)) {
    if (std::chrono::steady_clock::now() > listenDeadline) {
      std::fprintf(stderr, "host_memory: the host never listened on port %u\n", rig.port);
      return 1;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(kIdleSettle);
  const std::optional<long long> idle = residentBytes(host->pid());
  if (!idle) {
    std::fprintf(stderr, "host_memory: no VmRSS for the idle host\n");
    return 1;
  }

  test::ScreenPainter painter(display);
  painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
  painter.sync();

  const int fd = test::connectWhenListening(rig.port, 10s);
  if (fd < 0) {
    std::fprintf(stderr, "host_memory: cannot connect to port %u\n", rig.port);
    return 1;
  }
  test::HostViewer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Memory Bench"},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings =
      JsonValue{{"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}};
  options.keepPictures = false;
  test::HostViewer viewer(rig, fd, options);
  if (const auto failure = viewer.startViewing(20s)) {
    std::fprintf(stderr, "host_memory: the resume failed: %s\n", failure->c_str());
    return 1;
  }
  if (!viewer.waitForStream([](const test::StreamSeen& s) { return !s.frames.empty(); }, 30s)) {
    std::fprintf(stderr, "host_memory: no VIDEO_FRAME within 30 s\n");
    return 1;
  }

  // A 240-pixel block moving across the screen, one step per 1/60 s.
  const int block = 240;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - start < kStreamingSettle; ++i) {
    const int x = (i * 16) % std::max(1, monitor.width - block);
    painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
    painter.fill(x, monitor.height / 2 - block / 2, block, block, 0xf0f0f0);
    painter.sync();
    std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 60));
  }
  const std::optional<long long> streaming = residentBytes(host->pid());
  if (!streaming) {
    std::fprintf(stderr, "host_memory: no VmRSS for the streaming host\n");
    return 1;
  }

  std::size_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  viewer.waitForStream(
      [&](const test::StreamSeen& s) {
        frames = s.frames.size();
        if (!s.videoConfigs.empty()) {
          width = s.videoConfigs.back().width;
          height = s.videoConfigs.back().height;
        }
        return true;
      },
      0s);
  std::fprintf(stderr, "host_memory: idle %.1f MB, streaming %.1f MB (%zu frames of %ux%u)\n",
               *idle / 1e6, *streaming / 1e6, frames, width, height);
  if (width != 1920 || height != 1080) {
    std::printf("note: the stream was encoded at %ux%u\n", width, height);
  }
  printMemory("host-idle", *idle);
  printMemory("host-streaming", *streaming);
  host->terminateWith(SIGTERM, 10s);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
