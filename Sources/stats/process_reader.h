#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/proc_folder.h"
#include "platform/proc_stat.h"
#include "platform/proc_stat_files.h"
#include "stats/sampler_sections.h"
#include "stats/system_stats_wire.h"

namespace tessaranth {

// The process pass of this computer over the one /proc reader: per process its processor time
// (utime + stime) and resident size from the stat line alone, the percent of one core since the
// previous pass, the busiest five by memory and by processor, and this program's own figures.
// A process is its pid and start time together, so a reused pid starts again at 0 %. Names
// (the executable's last component, else comm, else "pid <n>") are looked up once per process.
// Keeps the previous times, the names and each process's stat file open (ProcStatFiles), so that
// a pass reads the lines and nothing more; the sampler's thread only.
class ProcessReader final : public ProcessSection {
 public:
  struct Options {
    std::int32_t self = 0;      // this program's pid; 0: getpid()
    long ticksPerSecond = 0;    // 0: sysconf(_SC_CLK_TCK)
    std::int64_t pageSize = 0;  // 0: sysconf(_SC_PAGESIZE)
  };
  // This computer's /proc, pid, tick rate and page size.
  ProcessReader();
  ProcessReader(ProcFolder folder, Options options);

  ProcessPass pass(double elapsed) override;

 private:
  // One process at a pass: its start time and processor time in nanoseconds.
  struct Times {
    std::int32_t pid = 0;
    std::uint64_t start = 0;
    std::uint64_t cpu = 0;
  };

  std::string name(std::int32_t pid, std::uint64_t start, const std::string& comm);

  const ProcFolder folder_;
  std::int32_t self_;
  long ticksPerSecond_;
  std::int64_t pageSize_;
  ProcStatFiles files_;
  // Sorted by pid: the previous pass's times, and this pass's as it goes.
  std::vector<Times> last_;
  std::vector<Times> now_;
  // This pass's processes in pid order, and their comm at the same index; kept between passes
  // only for their capacity.
  std::vector<SystemStatsWire::Proc> procs_;
  std::vector<std::string> comms_;
  std::map<std::int32_t, std::pair<std::uint64_t, std::string>> names_;
};

}  // namespace tessaranth
