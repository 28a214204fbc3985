// The running executable's resident set: the real `tessaranth` started as the host tests start it
// (a private home with one paired device, no relay, the private X server, a port of our choice),
// read from VmRSS in /proc/<pid>/status at these points:
//   host-idle              once the host listens and has settled (goal: at most 30 MiB);
//   host-streaming         while one paired peer views a busy 1920x1080 screen at 60 fps over
//                          loopback TCP, after a 10 s warm-up;
//   stream-busy-growth     how much that grew over the next 60 s of the same busy screen, which
//                          is redrawn line by line as a terminal running `yes` is, so the X
//                          server reports thousands of damaged rectangles a second (goal: at
//                          most 16 MiB);
//   host-after-links       5 s after ten more short streams and fifty hostile links have ended:
//                          links that send records of up to 30 MB, a display choice of four
//                          million line feeds, an image that is no image, a run of 1 MB
//                          records, or a frame header that promises too much (goal: 48 MiB).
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
#include <vector>

#include "base/serial_queue.h"
#include "busy_screen.h"
#include "host_process.h"
#include "platform/x_connection.h"
#include "report.h"
#include "settled_host.h"
#include "support/host_process_rig.h"
#include "support/screen_painter.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "wire/framed_connection.h"
#include "wire/msg_type.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSettle = 2s;
constexpr auto kWarmUp = 10s;
constexpr auto kBusy = 60s;
constexpr auto kShortStream = 2s;
constexpr int kShortStreams = 10;
constexpr int kHostileLinks = 50;
constexpr int kHostileAtOnce = 10;
constexpr auto kAfterLinks = 5s;

test::HostViewer::Options viewerOptions(const Monitor& monitor) {
  test::HostViewer::Options options;
  options.clientInfo =
      JsonValue{{"client", "linux"},
                {"name", "Memory Bench"},
                {"viewport", JsonValue{{"w", monitor.width}, {"h", monitor.height}}}};
  options.settings =
      JsonValue{{"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}};
  options.keepPictures = false;
  return options;
}

// One hostile link of kind `kind` (0 to 4), from connecting to its end.
void hostileLink(const test::HostProcessRig& rig, int kind) {
  const int fd = test::connectWhenListening(rig.port, 10s);
  if (fd < 0) return;
  auto queue = SerialQueue::make("bench.hostile");
  auto peer = test::TestPeer::make(FramedConnection::make(fd, queue), queue);
  if (kind == 4) {
    // A frame header that promises 32 MiB before any handshake, then a little of it.
    Bytes frame = {0x02, 0x00, 0x00, 0x00};
    frame.resize(64 * 1024, 0xAB);
    peer->open();
    peer->sendFrame(std::move(frame));
  } else {
    test::TestPeer::Options options;
    options.deviceId = rig.deviceId;
    peer->resume(rig.device.key, rig.hostId, options);
    if (!peer->waitFor([](const auto& s) { return s.established || s.closed; }, 20s) ||
        !peer->state().established) {
      peer->close();
      return;
    }
    switch (kind) {
      case 0:  // records the host ignores, as large as a frame may be
        for (int i = 0; i < 2; ++i) {
          peer->sendRecord(MsgType::hostInfo, Bytes(30'000'000, static_cast<std::uint8_t>(i)));
        }
        break;
      case 1: {  // a stream, then a display choice of four million line feeds
        peer->sendRecord(MsgType::clientInfo, jsonData(JsonValue{{"client", "linux"}}));
        peer->sendRecord(MsgType::settings, jsonData(JsonValue{{"video", false}}));
        peer->sendRecord(MsgType::displaySelect,
                         jsonData(JsonValue{{"uuid", std::string(4'000'000, '\n')}}));
        break;
      }
      case 2:  // a clipboard image that is no image
        peer->sendRecord(MsgType::clipboardImageIn, Bytes(16'000'000, 0x5A));
        break;
      case 3:  // many 1 MB records of an unknown type, back to back
        for (int i = 0; i < 64; ++i) peer->sendRecord(0x7F, Bytes(1'000'000, 0x33));
        break;
      default:
        break;
    }
    // A ping behind them: its answer says the host has read everything before it.
    peer->sendRecord(MsgType::ping, Bytes(8, 1));
    peer->waitFor(
        [](const auto& s) {
          return s.closed || std::any_of(s.records.begin(), s.records.end(), [](const auto& r) {
                   return r.type == byteOf(MsgType::pong);
                 });
        },
        60s);
  }
  peer->close();
  peer->waitFor([](const auto& s) { return s.closed; }, 10s);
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
    std::printf("note: no 1920x1080 display here; the streams are measured at %dx%d\n",
                monitor.width, monitor.height);
  }
  test::HostProcessRig rig;
  auto started = startSettledHost(rig, TESSARANTH_EXECUTABLE, "host_memory", 30s, kIdleSettle);
  if (!started) return 1;
  test::ChildProcess& host = started->process;
  const long long idle = started->idle;

  test::ScreenPainter painter(display);
  painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
  painter.sync();

  // The busy stream: warm-up, then the growth over a minute.
  std::optional<long long> streaming, afterBusy;
  std::size_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    const int fd = test::connectWhenListening(rig.port, 10s);
    if (fd < 0) {
      std::fprintf(stderr, "host_memory: cannot connect to port %u\n", rig.port);
      return 1;
    }
    test::HostViewer viewer(rig, fd, viewerOptions(monitor));
    if (const auto failure = viewer.startViewing(20s)) {
      std::fprintf(stderr, "host_memory: the resume failed: %s\n", failure->c_str());
      return 1;
    }
    if (!viewer.waitForStream([](const test::StreamSeen& s) { return !s.frames.empty(); }, 30s)) {
      std::fprintf(stderr, "host_memory: no VIDEO_FRAME within 30 s\n");
      return 1;
    }
    int step = 0;
    busyFor(painter, monitor, kWarmUp, step);
    streaming = residentBytes(host.pid());
    busyFor(painter, monitor, kBusy, step);
    afterBusy = residentBytes(host.pid());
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
  }
  if (!streaming || !afterBusy) {
    std::fprintf(stderr, "host_memory: no VmRSS for the streaming host\n");
    return 1;
  }

  // Ten short streams of a moving block, one after the other.
  for (int round = 0; round < kShortStreams; ++round) {
    const int fd = test::connectWhenListening(rig.port, 10s);
    if (fd < 0) return 1;
    test::HostViewer viewer(rig, fd, viewerOptions(monitor));
    if (viewer.startViewing(20s)) continue;
    viewer.waitForStream([](const test::StreamSeen& s) { return !s.frames.empty(); }, 30s);
    const int block = 240;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - start < kShortStream; ++i) {
      const int x = (i * 16) % std::max(1, monitor.width - block);
      painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
      painter.fill(x, monitor.height / 2 - block / 2, block, block, 0xf0f0f0);
      painter.sync();
      std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 60));
    }
  }
  // Fifty hostile links, ten at a time.
  for (int first = 0; first < kHostileLinks; first += kHostileAtOnce) {
    std::vector<std::thread> links;
    for (int i = first; i < std::min(kHostileLinks, first + kHostileAtOnce); ++i) {
      links.emplace_back([&rig, i] { hostileLink(rig, i % 5); });
    }
    for (auto& link : links) link.join();
  }
  std::this_thread::sleep_for(kAfterLinks);
  const std::optional<long long> afterLinks = residentBytes(host.pid());
  if (!afterLinks) {
    std::fprintf(stderr, "host_memory: the host is gone after the hostile links\n");
    return 1;
  }

  std::fprintf(stderr,
               "host_memory: idle %.1f MB, streaming %.1f MB, after a busy minute %.1f MB (%zu "
               "frames of %ux%u), after the links %.1f MB\n",
               idle / 1e6, *streaming / 1e6, *afterBusy / 1e6, frames, width, height,
               *afterLinks / 1e6);
  if (width != 1920 || height != 1080) {
    std::printf("note: the stream was encoded at %ux%u\n", width, height);
  }
  printMemory("host-idle", idle);
  printMemory("host-streaming", *streaming);
  printMemory("stream-busy-growth", std::max(0LL, *afterBusy - *streaming));
  printMemory("host-after-links", *afterLinks);
  host.terminateWith(SIGTERM, 10s);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
