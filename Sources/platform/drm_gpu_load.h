#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaranth {

// What a graphics driver lets an ordinary user read of its load: today only amdgpu publishes
// "gpu_busy_percent" (percent) and "mem_info_gtt_used" (bytes of system memory in use).
struct DrmGpuLoad {
  std::int64_t busyPercent = 0;
  std::optional<std::int64_t> systemMemoryUsed;
  bool operator==(const DrmGpuLoad&) const = default;
};

// The first "card*" under `root` (name order) whose device has "gpu_busy_percent", or nothing.
// Reads files only; any thread.
std::optional<DrmGpuLoad> readDrmGpuLoad(const std::filesystem::path& root = "/sys/class/drm");

}  // namespace tessaranth
