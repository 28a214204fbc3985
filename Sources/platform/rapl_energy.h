#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaranth {

// The energy counter of the running-average power-limit domain named "psys" (the whole
// platform) under the powercap class. The counter is readable by root only on current kernels,
// so an ordinary user finds none. Reads files only; one thread at a time.
class RaplEnergy {
 public:
  // The psys domain under `root`, or nothing when there is none or its counter is unreadable.
  static std::optional<RaplEnergy> find(const std::filesystem::path& root = "/sys/class/powercap");

  // The counter in microjoules, or nothing when it cannot be read now.
  std::optional<std::uint64_t> energy() const;
  // The value after which the counter wraps to 0.
  std::uint64_t range() const { return range_; }

 private:
  RaplEnergy(std::filesystem::path counter, std::uint64_t range)
      : counter_(std::move(counter)), range_(range) {}

  std::filesystem::path counter_;
  std::uint64_t range_ = 0;
};

}  // namespace tessaranth
