/*
 * Turns two successive readings of processor tick counters into percentages, and adds the
 * processor levels and load averages. Each read() compares fresh ticks with those the previous
 * call left in last_ and then replaces them, so the usage covers the time between two calls.
 */
#include "stats/cpu_reader.h"

#include <utility>

#include "stats/system_stats_wire.h"

namespace tessaranth {

CpuReader::CpuReader(std::filesystem::path proc, std::filesystem::path sys)
    : proc_(std::move(proc)), sys_(std::move(sys)) {}

JsonValue CpuReader::read() {
  const auto stat = procText(proc_, "stat");
  std::vector<CpuTicks> now = stat ? cpuTicksIn(*stat) : std::vector<CpuTicks>{};
  JsonValue section = JsonValue::object();
  // A first reading, a failed one or a changed processor count leaves nothing to compare, so usage
  // and cores are left out; the new ticks still become the next baseline.
  if (!now.empty() && now.size() == last_.size()) {
    JsonValue cores = JsonValue::array();
    std::uint64_t totals[4] = {};
    for (std::size_t i = 0; i < now.size(); ++i) {
      const std::vector<std::uint32_t> prev(last_[i].begin(), last_[i].end());
      const std::vector<std::uint32_t> next(now[i].begin(), now[i].end());
      cores.push_back(SystemStatsWire::rounded(SystemStatsWire::coreUsage(prev, next).busy, 1));
      // Unsigned 32-bit subtraction survives a counter that wraps: from 4294967290 to 5 gives 11.
      for (std::size_t k = 0; k < 4; ++k) totals[k] += std::uint32_t(next[k] - prev[k]);
    }
    const double sum = static_cast<double>(totals[0] + totals[1] + totals[2] + totals[3]);
    if (sum > 0) {
      const auto part = [&](double ticks) {
        return SystemStatsWire::rounded(ticks / sum * 100, 1);
      };
      // Slot 2 counts only towards the sum: differences of 10, 5, 80 and 5 give usage 20, user 15
      // and system 5.
      section["usage"] = part(static_cast<double>(totals[0] + totals[1] + totals[3]));
      section["user"] = part(static_cast<double>(totals[0] + totals[3]));
      section["system"] = part(static_cast<double>(totals[1]));
    }
    section["cores"] = std::move(cores);
  }
  // Counted before the move below empties now.
  const int cpus = static_cast<int>(now.size());
  last_ = std::move(now);

  if (!levels_) levels_ = cpuLevels(sys_);
  JsonValue levels = JsonValue::array();
  for (const auto& level : cpuLayout(*levels_, cpus)) {
    levels.push_back({{"name", level.name}, {"first", level.first}, {"count", level.count}});
  }
  section["levels"] = std::move(levels);

  if (const auto text = procText(proc_, "loadavg")) {
    if (const auto load = loadAveragesIn(*text)) {
      section["load"] = {SystemStatsWire::rounded((*load)[0], 2),
                         SystemStatsWire::rounded((*load)[1], 2),
                         SystemStatsWire::rounded((*load)[2], 2)};
    }
  }
  return section;
}

}  // namespace tessaranth
