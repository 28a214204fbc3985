// A paired device floods the real `tessaranth` with valid sealed pings for 40 s, as fast as its
// socket takes them, once reading the host's answers and once not (each against a host of its
// own), while a fresh connection asks for the host's hello every second. Prints:
//   memory ping-flood-reading-growth      how far the host's resident set (VmRSS) rose above
//   memory ping-flood-not-reading-growth  the idle host's at its highest during the flood (goal:
//                                         under 32 MiB);
//   latency fresh-hello-reading           how long each fresh connection waited for the host's
//   latency fresh-hello-not-reading       hello (goal: within 2 s; 5 s for the sanitizer build).
// A fresh connection that got no hello within 10 s counts as 10 s.

#include "support/ping_flood.h"

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "settled_host.h"
#include "support/host_process_rig.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSettle = 2s;
constexpr auto kFlood = 40s;
constexpr auto kFreshEvery = 1s;
constexpr auto kHelloLimit = 10s;

struct Figures {
  long long growth = 0;
  std::vector<double> hellos;
  std::uint64_t pings = 0;
};

std::optional<Figures> measure(bool reads, int firstSource) {
  test::HostProcessRig rig;
  auto started = startSettledHost(rig, TESSARANTH_EXECUTABLE, "ping_flood", test::kHostListenLimit,
                                  kIdleSettle);
  if (!started) return std::nullopt;
  test::ChildProcess& host = started->process;
  const long long idle = started->idle;

  Figures figures;
  long long highest = idle;
  {
    test::PingFlood flood(rig.port, rig.deviceId, rig.device.key, rig.hostId, reads);
    const auto end = std::chrono::steady_clock::now() + kFlood;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      const auto next = std::chrono::steady_clock::now() + kFreshEvery;
      figures.hellos.push_back(
          freshHello(rig, "127.0.0." + std::to_string(firstSource + i % 100), kHelloLimit));
      if (const auto now = residentBytes(host.pid())) highest = std::max(highest, *now);
      std::this_thread::sleep_until(next);
    }
    if (!flood.linked()) {
      std::fprintf(stderr, "ping_flood: the flooding device never linked: %s\n",
                   flood.failure().c_str());
      return std::nullopt;
    }
    figures.pings = flood.pings();
  }
  figures.growth = highest - idle;
  std::fprintf(stderr, "ping_flood: %s: idle %.1f MB, highest %.1f MB, %llu pings sent\n",
               reads ? "reading" : "not reading", idle / 1e6, highest / 1e6,
               static_cast<unsigned long long>(figures.pings));
  host.terminateWith(SIGTERM, 10s);
  return figures;
}

// The same, saying what went wrong when the rig or a connection could not be set up.
std::optional<Figures> measureOrSay(bool reads, int firstSource) {
  try {
    return measure(reads, firstSource);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ping_flood: %s\n", error.what());
    return std::nullopt;
  }
}

int run() {
  const auto reading = measureOrSay(true, 10);
  if (!reading) return 1;
  const auto notReading = measureOrSay(false, 120);
  if (!notReading) return 1;
  printMemory("ping-flood-reading-growth", std::max(0LL, reading->growth));
  printMemory("ping-flood-not-reading-growth", std::max(0LL, notReading->growth));
  printLatency("fresh-hello-reading", reading->hellos);
  printLatency("fresh-hello-not-reading", notReading->hellos);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
