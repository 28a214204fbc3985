// The live device floods the real `tessaranth` (each flood against a host of its own) while a fresh
// connection asks for the host's hello every second, during the flood and for as long after it:
//   typing     pointer moves, key presses and key releases in turn, for 8 s;
//   clipboard  the phone's clipboard requests of 1 MB each, back to back, for 10 s;
//   pointer    pointer moves alone for 8 s, the last ones all to one place.
// The typing and pointer floods come as hard as a peer on a loopback socket can send them: several
// threads seal the records ahead and one writes them as fast as the socket takes them
// (SealedFlood), so that the host, not the sender, sets the rate (a loopback peer reaches well
// over 500,000 pointer records a second against a host that reads on).
// Prints:
//   memory input-flood-<flood>-growth    how far the host's resident set (VmRSS) rose above the
//                                        idle host's at its highest (goal: under 32 MiB);
//   latency input-flood-<flood>-hello    how long each fresh connection waited for the host's
//                                        hello (goal: within 2 s);
//   latency input-flood-<flood>-settled  from the typing or pointer flood's end until the pointer
//                                        is where it was last sent (goal: within 2 s);
//   latency input-flood-typing-quit      from SIGTERM, right after the typing, until the host
//                                        ended (goal: under 3 s);
//   note: input-flood-<flood>-rate       the records a second the flood reached.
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
#include "support/sealed_flood.h"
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
  double rate = 0;
};

// The clipboard's large records go at the pace of one writer; the small ones as hard as the
// socket takes them.
class Flooder {
 public:
  Flooder(const test::HostProcessRig& rig, bool small, const test::SealedFlood::Records& records) {
    if (small) {
      sealed_.emplace(rig.port, rig.deviceId, rig.device.key, rig.hostId, records);
    } else {
      plain_.emplace(rig.port, rig.deviceId, rig.device.key, rig.hostId, true, records);
    }
  }
  bool linked() const { return sealed_ ? sealed_->linked() : plain_->linked(); }
  bool ended() const { return sealed_ ? sealed_->ended() : plain_->ended(); }
  std::string failure() const { return sealed_ ? sealed_->failure() : plain_->failure(); }
  std::uint64_t sent() const { return sealed_ ? sealed_->sent() : plain_->pings(); }
  // Records made from here on are made after this call.
  std::uint64_t claimed() const { return sealed_ ? sealed_->claimed() : plain_->pings(); }
  double rate() const { return sealed_ ? sealed_->rate() : 0; }
  // Nothing more is sent; the link stays until the object goes.
  void finish() {
    if (sealed_) sealed_->finish();
  }

 private:
  std::optional<test::SealedFlood> sealed_;
  std::optional<test::PingFlood> plain_;
};

std::optional<Figures> measure(Flood kind, int firstSource) {
  test::HostProcessRig rig;
  auto started = startSettledHost(rig, TESSARANTH_EXECUTABLE, "input_flood", test::kHostListenLimit,
                                  kIdleSettle);
  if (!started) return std::nullopt;
  test::ChildProcess& host = started->process;
  const long long idle = started->idle;

  auto last = std::make_shared<std::atomic<bool>>(false);
  test::SealedFlood::Records records;
  switch (kind) {
    case Flood::typing:
      records = [last](std::uint64_t n) {
        if (n % 3 == 0) {
          if (*last) {
            return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(kLastX).f32(kLastY).data();
          }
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
  // The pointer is where the flood last put it: how long after the flood's end (the link still
  // there, so that nothing of it is dropped as the input of a link that has gone).
  auto settle = [&] {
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
  };
  {
    Flooder flood(rig, kind != Flood::clipboard, records);
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) freshOne();
    if (!flood.linked()) {
      std::fprintf(stderr, "input_flood: the flooding device never linked: %s\n",
                   flood.failure().c_str());
      return std::nullopt;
    }
    if (kind != Flood::clipboard) {
      // Whole batches of the last position on their way before the flood ends.
      *last = true;
      const auto from = flood.claimed();
      while (flood.sent() < from + 4096 && !flood.ended()) std::this_thread::sleep_for(1ms);
    }
    flood.finish();
    ended = std::chrono::steady_clock::now();
    figures.records = flood.sent();
    figures.rate = flood.rate();
    if (kind != Flood::clipboard) settle();
  }
  while (std::chrono::steady_clock::now() < ended + kAfter) freshOne();
  if (kind == Flood::typing) {
    // A quit while the peer types again.
    *last = false;
    Flooder flood(rig, true, records);
    std::this_thread::sleep_for(2s);
    const auto signalled = std::chrono::steady_clock::now();
    host.terminateWith(SIGTERM, 30s);
    figures.quit = millisSince(signalled);
  } else {
    host.terminateWith(SIGTERM, 10s);
  }
  figures.growth = highest - idle;
  std::fprintf(
      stderr, "input_flood: idle %.1f MB, highest %.1f MB, %llu records sent (%.0f a second)\n",
      idle / 1e6, highest / 1e6, static_cast<unsigned long long>(figures.records), figures.rate);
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
  std::printf("note: input-flood-typing-rate %.0f records a second\n", typing->rate);
  std::printf("note: input-flood-pointer-rate %.0f records a second\n", pointer->rate);
  printMemory("input-flood-typing-growth", std::max(0LL, typing->growth));
  printLatency("input-flood-typing-hello", typing->hellos);
  printLatency("input-flood-typing-settled", {typing->settled.value_or(30'000)});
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
