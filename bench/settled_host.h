#pragma once

// The real program as the benchmarks that measure it start it: listening, then idle for a while,
// its resident set read; and the fresh connection whose wait for the host's hello they time.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "host_process.h"
#include "support/child_process.h"
#include "support/host_process_rig.h"
#include "support/loopback_tcp.h"
#include "viewer/client_handshake.h"

namespace tessaranth::bench {

struct SettledHost {
  test::ChildProcess process;
  long long idle = 0;  // its resident set (VmRSS) once settled, in bytes
};

// Starts `executable` on `rig`, waits until it listens on the rig's port, then `settle` more,
// and reads its resident set. Nothing, said on standard error under `name`, when it does not
// start, does not listen within `listenLimit`, or has no VmRSS.
// With a `log`, the program's output and log lines go to that file (HostLog reads it).
inline std::optional<SettledHost> startSettledHost(
    const test::HostProcessRig& rig, const char* executable, const char* name,
    std::chrono::seconds listenLimit, std::chrono::seconds settle,
    const std::optional<std::filesystem::path>& log = std::nullopt) {
  auto host = log ? rig.startHost(executable, *log) : rig.startHost(executable);
  if (!host) {
    std::fprintf(stderr, "%s: cannot start %s\n", name, executable);
    return std::nullopt;
  }
  const auto listenDeadline = std::chrono::steady_clock::now() + listenLimit;
  while (!listensOn(host->pid(), rig.port)) {
    if (std::chrono::steady_clock::now() > listenDeadline) {
      std::fprintf(stderr, "%s: the host never listened on port %u\n", name, rig.port);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(settle);
  const std::optional<long long> idle = residentBytes(host->pid());
  if (!idle) {
    std::fprintf(stderr, "%s: no VmRSS for the idle host\n", name);
    return std::nullopt;
  }
  return SettledHost{std::move(*host), *idle};
}

// Milliseconds from connecting (from `source`, a loopback address of its own, so that its
// unfinished handshake costs no other connection its place) until the host's first frame; `limit`
// when none comes by then or the connection fails.
inline double freshHello(const test::HostProcessRig& rig, const std::string& source,
                         std::chrono::seconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const double most = std::chrono::duration<double, std::milli>(limit).count();
  try {
    test::UniqueFd fd = test::connectLoopbackFrom(source.c_str(), rig.port);
    const ClientHandshake handshake =
        ClientHandshake::resume(rig.deviceId, rig.device.key, rig.hostId, std::nullopt);
    test::writeAll(fd.get(), test::framed(handshake.hello()));
    pollfd readable{fd.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(most)) != 1) return most;
  } catch (const std::exception&) {
    return most;
  }
  return std::min(
      most,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace tessaranth::bench
