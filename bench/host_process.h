#pragma once

// What the benchmarks that run the real program read of it from /proc.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessaranth::bench {

// VmRSS of `pid` in bytes; nothing when the process is gone or the line is missing.
inline std::optional<long long> residentBytes(pid_t pid) {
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
inline bool listensOn(pid_t pid, std::uint16_t port) {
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

}  // namespace tessaranth::bench
