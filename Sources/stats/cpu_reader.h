#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/proc_figures.h"
#include "platform/sys_figures.h"
#include "stats/sampler_sections.h"

namespace tessaranth {

// The "cpu" section of this computer: per-processor and overall use since the previous reading
// from <proc>/stat, the processor levels of <sys> (read once) and the load averages of
// <proc>/loadavg. Keeps the previous ticks; the sampler's thread only.
class CpuReader final : public CpuSection {
 public:
  explicit CpuReader(std::filesystem::path proc = "/proc", std::filesystem::path sys = "/sys");
  JsonValue read() override;

 private:
  const std::filesystem::path proc_;
  const std::filesystem::path sys_;
  std::optional<std::vector<CpuLevel>> levels_;
  std::vector<CpuTicks> last_;
};

}  // namespace tessaranth
