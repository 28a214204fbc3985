#include "stats/process_reader.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "stats/system_stats_wire.h"

namespace tessaranth {

ProcessReader::ProcessReader() : ProcessReader(ProcFolder(), Options{}) {}

ProcessReader::ProcessReader(ProcFolder folder, Options options)
    : folder_(std::move(folder)),
      self_(options.self > 0 ? options.self : static_cast<std::int32_t>(getpid())),
      ticksPerSecond_(options.ticksPerSecond > 0 ? options.ticksPerSecond : sysconf(_SC_CLK_TCK)),
      pageSize_(options.pageSize > 0 ? options.pageSize : sysconf(_SC_PAGESIZE)) {
  if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
  if (pageSize_ <= 0) pageSize_ = 4096;
}

ProcessPass ProcessReader::pass(double elapsed) {
  const std::vector<std::int32_t> pids = folder_.pids();
  ProcessPass result;
  if (pids.empty()) return result;
  result.count = static_cast<std::int64_t>(pids.size());

  std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> table;
  std::vector<SystemStatsWire::Proc> procs;
  std::map<std::int32_t, std::string> comms;
  for (const std::int32_t pid : pids) {
    if (pid <= 0) continue;
    const auto stat = folder_.stat(pid);
    if (!stat) continue;
    // Ticks to nanoseconds without overflow for any plausible tick rate.
    const std::uint64_t ticks = stat->utime + stat->stime;
    const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond_);
    const std::uint64_t cpu =
        ticks / perSecond * 1'000'000'000u + ticks % perSecond * 1'000'000'000u / perSecond;
    table[pid] = {stat->starttime, cpu};
    double percent = 0;
    if (elapsed > 0) {
      const auto it = last_.find(pid);
      if (it != last_.end() && it->second.first == stat->starttime && cpu >= it->second.second) {
        percent = static_cast<double>(cpu - it->second.second) / (elapsed * 1e9) * 100;
      }
    }
    const auto pages = static_cast<std::uint64_t>(pageSize_);
    const std::uint64_t bytes =
        stat->rss <= (std::uint64_t(1) << 62) / pages ? stat->rss * pages : 0;
    procs.push_back({pid, stat->starttime, percent, static_cast<std::int64_t>(bytes)});
    comms[pid] = stat->comm;
    if (pid == self_) {
      result.me = JsonValue{{"cpu", SystemStatsWire::rounded(percent, 1)},
                            {"memory", static_cast<std::int64_t>(bytes)}};
    }
  }
  last_ = std::move(table);
  std::erase_if(names_, [&](const auto& entry) {
    const auto it = last_.find(entry.first);
    return it == last_.end() || it->second.first != entry.second.first;
  });

  const auto list = [&](const std::vector<SystemStatsWire::Proc>& chosen) {
    JsonValue entries = JsonValue::array();
    for (const auto& proc : chosen) {
      entries.push_back(SystemStatsWire::entry(proc, name(proc.pid, proc.start, comms[proc.pid])));
    }
    return entries;
  };
  constexpr std::size_t kTop = 5;
  result.top["memory"] = list(SystemStatsWire::top(procs, &SystemStatsWire::Proc::memory, kTop));
  if (elapsed > 0) {
    result.top["cpu"] = list(SystemStatsWire::top(procs, &SystemStatsWire::Proc::cpu, kTop));
  }
  return result;
}

std::string ProcessReader::name(std::int32_t pid, std::uint64_t start, const std::string& comm) {
  if (const auto it = names_.find(pid); it != names_.end() && it->second.first == start) {
    return it->second.second;
  }
  std::string name;
  if (const auto path = folder_.executable(pid)) {
    name = std::filesystem::path(*path).filename().string();
  }
  if (name.empty()) name = comm;
  if (name.empty()) name = "pid " + std::to_string(pid);
  names_[pid] = {start, name};
  return name;
}

}  // namespace tessaranth
