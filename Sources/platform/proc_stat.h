#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// One process as its /proc/<pid>/stat line describes it: the fields that the process table, the
// apps service and the statistics' process pass read, so that the line is parsed once. Times are
// in clock ticks (sysconf(_SC_CLK_TCK)); `starttime` counts from boot; `rss` is in pages.
struct ProcStat {
  std::int32_t pid = 0;
  // The text between the first "(" and the last ")": any user can name a process, so these are
  // bytes, not necessarily UTF-8, and may hold spaces and parentheses.
  std::string comm;
  std::int32_t ppid = 0;
  std::int32_t pgrp = 0;
  // The controlling terminal's device number as the kernel encodes it; 0 without one.
  std::int32_t ttyNr = 0;
  // The foreground process group of that terminal; -1 without one.
  std::int32_t tpgid = 0;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t starttime = 0;
  std::uint64_t rss = 0;

  bool operator==(const ProcStat&) const = default;
};

// Parses one stat line ("<pid> (<comm>) <state> <ppid> ..."), with or without its newline. A line
// that is cut short, lacks the parentheses or holds a field that is not a number in range gives
// nothing.
std::optional<ProcStat> parseProcStat(std::string_view line);

}  // namespace tessaranth
