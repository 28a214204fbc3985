// The live device floods the real `tessaranth` (each flood against a host of its own) while a fresh
// connection asks for the host's hello every second, during the flood and for as long after it:
//   typing     pointer moves, key presses and key releases in turn, as fast as the socket takes
//              them, for 8 s;
//   clipboard  the phone's clipboard requests of 1 MB each, back to back, for 10 s;
//   pointer    pointer moves alone for 8 s, the last ones all to one place.
// Prints:
//   memory input-flood-<flood>-growth    how far the host's resident set (VmRSS) rose above the
//                                        idle host's at its highest (goal: under 32 MiB);
//   latency input-flood-<flood>-hello    how long each fresh connection waited for the host's
//                                        hello (goal: within 2 s);
//   latency input-flood-pointer-settled  from the flood's end until the pointer is where it was
//                                        last sent (goal: within 2 s);
//   latency input-flood-typing-quit      from SIGTERM, right after the typing, until the host
//                                        ended (goal: under 3 s).
// A fresh connection that got no hello within 10 s counts as 10 s. Needs the test display's folder
// in TESSARANTH_TEST_XVFB_DIR (scripts/run-bench.sh starts the server and sets it).

#include <signal.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/xcb_reply.h"
#include "report.h"
#include "settled_host.h"
#include "support/host_process_rig.h"
#include "support/ping_flood.h"
#include "support/test_display.h"
#include "wire/byte_writer.h"
#include "wire/msg_type.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSettle = 2s;
constexpr auto kFreshEvery = 1s;
constexpr auto kHelloLimit = 10s;
constexpr auto kAfter = 5s;
// Where the pointer flood's last moves go, normalised.
constexpr float kLastX = 0.25f, kLastY = 0.75f;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

enum class Flood { typing, clipboard, pointer };

struct Figures {
  long long growth = 0;
  std::vector<double> hellos;
  std::optional<double> settled;
  std::optional<double> quit;
  std::uint64_t records = 0;
};

std::optional<Figures> measure(Flood kind, int firstSource) {
  test::HostProcessRig rig;
  auto started = startSettledHost(rig, TESSARANTH_EXECUTABLE, "input_flood", test::kHostListenLimit,
                                  kIdleSettle);
  if (!started) return std::nullopt;
  test::ChildProcess& host = started->process;
  const long long idle = started->idle;

  auto last = std::make_shared<std::atomic<bool>>(false);
  test::PingFlood::Records records;
  switch (kind) {
    case Flood::typing:
      records = [](std::uint64_t n) {
        if (n % 3 == 0) {
          const float at = static_cast<float>(n % 1000) / 1000.0f;
          return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(at).f32(1 - at).data();
        }
        const std::uint16_t code = static_cast<std::uint16_t>((n / 3) % 16);
        return ByteWriter().u8(byteOf(MsgType::key)).u16(code).u8(n % 3 == 1 ? 1 : 0).u32(0).data();
      };
      break;
    case Flood::clipboard:
      records = [](std::uint64_t n) {
        Bytes record(2 + 1'000'000, static_cast<std::uint8_t>('a' + n % 26));
        record[0] = 0x70 + 9;
        record[1] = 0;
        return record;
      };
      break;
    case Flood::pointer:
      records = [last](std::uint64_t n) {
        if (*last) return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(kLastX).f32(kLastY).data();
        const float at = static_cast<float>(n % 1000) / 1000.0f;
        return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(at).f32(at).data();
      };
      break;
  }
  const auto length = kind == Flood::clipboard ? 10s : 8s;

  Figures figures;
  long long highest = idle;
  auto sample = [&] {
    if (const auto now = residentBytes(host.pid())) highest = std::max(highest, *now);
  };
  int fresh = 0;
  auto freshOne = [&] {
    const auto next = std::chrono::steady_clock::now() + kFreshEvery;
    figures.hellos.push_back(
        freshHello(rig, "127.0.0." + std::to_string(firstSource + fresh++ % 100), kHelloLimit));
    sample();
    std::this_thread::sleep_until(next);
  };
  std::chrono::steady_clock::time_point ended;
  {
    test::PingFlood flood(rig.port, rig.deviceId, rig.device.key, rig.hostId, true, records);
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) freshOne();
    if (!flood.linked()) {
      std::fprintf(stderr, "input_flood: the flooding device never linked: %s\n",
                   flood.failure().c_str());
      return std::nullopt;
    }
    if (kind == Flood::pointer) {
      // Whole batches of the last position on their way before the flood ends.
      *last = true;
      const auto sent = flood.pings();
      while (flood.pings() < sent + 1024 && !flood.ended()) std::this_thread::sleep_for(1ms);
    }
    figures.records = flood.pings();
  }
  ended = std::chrono::steady_clock::now();
  if (kind == Flood::pointer) {
    xcb_connection_t* c = xcb_connect(std::getenv("DISPLAY"), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int wantX = static_cast<int>(std::lround(kLastX * (screen->width_in_pixels - 1)));
    const int wantY = static_cast<int>(std::lround(kLastY * (screen->height_in_pixels - 1)));
    while (millisSince(ended) < 30'000) {
      XcbReply<xcb_query_pointer_reply_t> at(
          xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
      if (at && at->root_x == wantX && at->root_y == wantY) {
        figures.settled = millisSince(ended);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    xcb_disconnect(c);
  }
  while (std::chrono::steady_clock::now() < ended + kAfter) freshOne();
  if (kind == Flood::typing) {
    // A quit while the peer types again.
    test::PingFlood flood(rig.port, rig.deviceId, rig.device.key, rig.hostId, true, records);
    std::this_thread::sleep_for(2s);
    const auto signalled = std::chrono::steady_clock::now();
    host.terminateWith(SIGTERM, 30s);
    figures.quit = millisSince(signalled);
  } else {
    host.terminateWith(SIGTERM, 10s);
  }
  figures.growth = highest - idle;
  std::fprintf(stderr, "input_flood: idle %.1f MB, highest %.1f MB, %llu records sent\n",
               idle / 1e6, highest / 1e6, static_cast<unsigned long long>(figures.records));
  return figures;
}

std::optional<Figures> measureOrSay(Flood kind, int firstSource) {
  try {
    return measure(kind, firstSource);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "input_flood: %s\n", error.what());
    return std::nullopt;
  }
}

int run() {
  // The test display: the program and the pointer's reading both use it.
  setenv("DISPLAY", test::testDisplay().c_str(), 1);
  const auto typing = measureOrSay(Flood::typing, 10);
  const auto clipboard = measureOrSay(Flood::clipboard, 60);
  const auto pointer = measureOrSay(Flood::pointer, 120);
  if (!typing || !clipboard || !pointer) return 1;
  printMemory("input-flood-typing-growth", std::max(0LL, typing->growth));
  printLatency("input-flood-typing-hello", typing->hellos);
  printLatency("input-flood-typing-quit", {*typing->quit});
  printMemory("input-flood-clipboard-growth", std::max(0LL, clipboard->growth));
  printLatency("input-flood-clipboard-hello", clipboard->hellos);
  printMemory("input-flood-pointer-growth", std::max(0LL, pointer->growth));
  printLatency("input-flood-pointer-hello", pointer->hellos);
  printLatency("input-flood-pointer-settled", {pointer->settled.value_or(30'000)});
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
