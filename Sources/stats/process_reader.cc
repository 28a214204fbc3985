/*
 * Measures the processor share and memory of each process in one walk over the stat lines, then
 * names the few that lead. The pass merges the walk with last_, the previous times, while filling
 * now_, procs_ and comms_; after a successful walk now_ becomes last_. The merge and the later
 * binary searches all rely on ascending pids. Only the chosen processes are named, through a cache
 * checked against the start time.
 */
#include "stats/process_reader.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tessaranth {

ProcessReader::ProcessReader() : ProcessReader(ProcFolder(), Options{}) {}

ProcessReader::ProcessReader(ProcFolder folder, Options options)
    : folder_(std::move(folder)),
      self_(options.self > 0 ? options.self : static_cast<std::int32_t>(getpid())),
      ticksPerSecond_(options.ticksPerSecond > 0 ? options.ticksPerSecond : sysconf(_SC_CLK_TCK)),
      pageSize_(options.pageSize > 0 ? options.pageSize : sysconf(_SC_PAGESIZE)),
      files_(folder_.root()) {
  // sysconf gives -1 on failure; these fallbacks keep the divisors in pass() above zero.
  if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
  if (pageSize_ <= 0) pageSize_ = 4096;
}

ProcessPass ProcessReader::pass(double elapsed) {
  ProcessPass result;
  now_.clear();
  procs_.clear();
  auto previous = last_.cbegin();
  const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond_);
  const auto pages = static_cast<std::uint64_t>(pageSize_);
  const auto listed = files_.pass([&](std::int32_t pid, std::string_view line) {
    const auto stat = parseProcStat(line);
    if (!stat) return;
    // Ticks to nanoseconds without overflow for any plausible tick rate.
    const std::uint64_t ticks = stat->utime + stat->stime;
    // Whole seconds and the remainder are converted apart: at 100 ticks a second, 250 ticks give 2
    // s plus 50 ticks, 2,500,000,000 ns.
    const std::uint64_t cpu =
        ticks / perSecond * 1'000'000'000u + ticks % perSecond * 1'000'000'000u / perSecond;
    now_.push_back({pid, stat->starttime, cpu});
    double percent = 0;
    // Pids come in ascending order, as the previous pass's times are kept.
    while (previous != last_.cend() && previous->pid < pid) ++previous;
    if (elapsed > 0 && previous != last_.cend() && previous->pid == pid &&
        previous->start == stat->starttime && cpu >= previous->cpu) {
      // Half a second of processor time over an elapsed 2 s gives 25. Several busy threads can
      // take a process above 100.
      percent = static_cast<double>(cpu - previous->cpu) / (elapsed * 1e9) * 100;
    }
    // The bound keeps the product at or below 2^62, so it fits the signed field; a larger size
    // counts as 0.
    const std::uint64_t bytes =
        stat->rss <= (std::uint64_t(1) << 62) / pages ? stat->rss * pages : 0;
    const std::size_t index = procs_.size();
    procs_.push_back({pid, stat->starttime, percent, static_cast<std::int64_t>(bytes)});
    // Strings from earlier passes are overwritten in place. comms_ can therefore be longer than
    // procs_, and only indexes below procs_.size() belong to this pass.
    if (index < comms_.size()) {
      comms_[index].assign(stat->comm);
    } else {
      comms_.push_back(stat->comm);
    }
    if (pid == self_) {
      result.me = JsonValue{{"cpu", SystemStatsWire::rounded(percent, 1)},
                            {"memory", static_cast<std::int64_t>(bytes)}};
    }
  });
  // Returning before the swap leaves the previous times and the names as they were.
  if (!listed || *listed == 0) return result;
  result.count = static_cast<std::int64_t>(*listed);
  std::swap(last_, now_);
  // Drops the names of ended processes and reused pids, so the cache cannot grow without end. It
  // searches last_, so it must follow the swap.
  std::erase_if(names_, [&](const auto& entry) {
    const auto it =
        std::lower_bound(last_.begin(), last_.end(), entry.first,
                         [](const Times& times, std::int32_t pid) { return times.pid < pid; });
    return it == last_.end() || it->pid != entry.first || it->start != entry.second.first;
  });

  const auto list = [&](const std::vector<SystemStatsWire::Proc>& chosen) {
    JsonValue entries = JsonValue::array();
    for (const auto& proc : chosen) {
      // The chosen entries do not carry their index, so it is found again by pid to reach the
      // matching comm.
      const auto it = std::lower_bound(
          procs_.begin(), procs_.end(), proc.pid,
          [](const SystemStatsWire::Proc& p, std::int32_t pid) { return p.pid < pid; });
      const auto index = static_cast<std::size_t>(it - procs_.begin());
      entries.push_back(SystemStatsWire::entry(proc, name(proc.pid, proc.start, comms_[index])));
    }
    return entries;
  };
  constexpr std::size_t kTop = 5;
  result.top["memory"] = list(SystemStatsWire::top(procs_, &SystemStatsWire::Proc::memory, kTop));
  // Without an interval every percent is 0, and a ranking by it would say nothing.
  if (elapsed > 0) {
    result.top["cpu"] = list(SystemStatsWire::top(procs_, &SystemStatsWire::Proc::cpu, kTop));
  }
  return result;
}

std::string ProcessReader::name(std::int32_t pid, std::uint64_t start, const std::string& comm) {
  // The start time must match as well, or a reused pid would inherit the name of the process
  // before it.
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
