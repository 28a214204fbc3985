#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "stats/sampler_sections.h"

namespace tessaranth {

// The "memory" section of this computer from <proc>/meminfo and <proc>/pressure/memory; each key
// is left out when the lines it is made of are missing. Keeps nothing; the sampler's thread.
class MemoryReader final : public MemorySection {
 public:
  explicit MemoryReader(std::filesystem::path proc = "/proc");
  JsonValue read() override;

  // The memory rule: the section for the figures of a meminfo text (memInfoIn, in bytes) and the
  // memory pressure's "some avg10" (nothing when unreadable). app = AnonPages, wired =
  // Unevictable + SUnreclaim + KernelStack + PageTables, compressed = Zswap, used = their sum,
  // cached = Cached + Buffers, swap used never below 0; pressure "critical" from 40, "warning"
  // from 10, else "normal". Pure.
  static JsonValue section(const std::map<std::string, std::uint64_t>& info,
                           std::optional<double> someAvg10);

 private:
  const std::filesystem::path proc_;
};

}  // namespace tessaranth
