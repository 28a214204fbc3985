#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// The parsers of the /proc files that the statistics read each second: processor ticks, load
// averages, memory figures, memory pressure, disk counters, mount table and routing tables.
// Each text parser is pure and takes the file's bytes, which come from the kernel but are read
// as outside input: a line that does not parse is skipped, never trusted. Each file reader takes
// the proc folder (tests hand them a fixture folder) and reads one file. Any thread; never throws.

// One processor's ticks in the order user, system, idle, nice, each cut to 32 bits so that the
// increase between two readings is taken modulo 2^32.
using CpuTicks = std::array<std::uint32_t, 4>;

// The "cpuN" lines of a /proc/stat text, by processor number, with user, system + irq + softirq +
// steal, idle + iowait, nice (guest time already counts inside user). A line with fewer than
// four numbers or a number out of range leaves the whole reading empty, so that processors are
// never shifted against the previous reading.
std::vector<CpuTicks> cpuTicksIn(std::string_view stat);

// The three load averages of a /proc/loadavg text; nothing unless all three parse.
std::optional<std::array<double, 3>> loadAveragesIn(std::string_view loadavg);

// Every "Key: value kB" line of a /proc/meminfo text, in bytes (a value without a unit is taken
// as is); lines that do not parse, or overflow, are left out.
std::map<std::string, std::uint64_t> memInfoIn(std::string_view meminfo);

// The "some avg10" figure of a /proc/pressure/* text.
std::optional<double> pressureSomeAvg10In(std::string_view pressure);

// One line of /proc/diskstats: the device's name and its sector counters.
struct DiskCounters {
  std::string name;
  std::uint64_t sectorsRead = 0;
  std::uint64_t sectorsWritten = 0;
  bool operator==(const DiskCounters&) const = default;
};
std::vector<DiskCounters> diskStatsIn(std::string_view diskstats);

// The mount source (the device's path as mounted, octal escapes undone) of the last mount of
// `mountPoint` in a mountinfo text; nothing when no line mounts it.
std::optional<std::string> mountSourceIn(std::string_view mountinfo, std::string_view mountPoint);
// A mountinfo field with its \ooo escapes undone (the kernel escapes space, tab, newline and \).
std::string unescapedMountField(std::string_view field);

// The interface of the usable default route with the lowest metric of a /proc/net/route text
// (IPv4) or of a /proc/net/ipv6_route text; nothing without one. Routes that are down or that
// reject are not usable.
std::optional<std::string> defaultRouteIn(std::string_view route);
std::optional<std::string> defaultRoute6In(std::string_view ipv6Route);

// The readers of those files under `proc`; each reads at most 4 MiB.
std::optional<std::string> procText(const std::filesystem::path& proc, std::string_view name);

}  // namespace tessaranth
