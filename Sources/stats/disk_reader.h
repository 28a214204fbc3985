#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stats/sampler_sections.h"

namespace tessaranth {

// The "disk" section of this computer: the root file system's size, free space and label
// (statvfs, <proc>/self/mountinfo, <dev>/disk/by-label; kept 60 s) and the read and write
// throughput of the whole disks (<sys>/block entries with a device link, listed again every
// 30 s) from <proc>/diskstats. Keeps the previous counters; the sampler's thread only.
class DiskReader final : public DiskSection {
 public:
  struct Roots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    // The folder whose file system is measured.
    std::filesystem::path volume = "/";
  };
  static constexpr Duration kVolumeKept = std::chrono::seconds(60);
  static constexpr Duration kDisksKept = std::chrono::seconds(30);

  DiskReader();
  DiskReader(Roots roots, std::shared_ptr<Clock> clock);

  std::optional<JsonValue> read(double elapsed) override;

 private:
  struct Volume {
    MonoTime at;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::optional<std::string> name;
  };
  struct Counters {
    std::uint64_t read = 0;
    std::uint64_t write = 0;
  };

  const Roots roots_;
  const std::shared_ptr<Clock> clock_;
  std::optional<Volume> volume_;
  std::vector<std::string> disks_;
  std::optional<MonoTime> disksAt_;
  std::optional<Counters> last_;
};

}  // namespace tessaranth
