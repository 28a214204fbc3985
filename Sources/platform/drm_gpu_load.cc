/*
 * Finds the first graphics card whose driver publishes a busy percentage and returns it with the
 * system memory in use, if that can be read.
 */
#include "platform/drm_gpu_load.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/hwmon_chips.h"

namespace tessaranth {

namespace fs = std::filesystem;

std::optional<DrmGpuLoad> readDrmGpuLoad(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> cards;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const auto name = entry.path().filename().string();
    // "card0" but not its connectors ("card0-DP-1").
    if (name.starts_with("card") && name.find('-') == std::string::npos)
      cards.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable. It compares text:
  // "card10" comes before "card2".
  std::sort(cards.begin(), cards.end());
  for (const auto& card : cards) {
    const auto device = card / "device";
    auto busy = sysfsNumber(device / "gpu_busy_percent");
    if (!busy) continue;
    return DrmGpuLoad{*busy, sysfsNumber(device / "mem_info_gtt_used")};
  }
  return std::nullopt;
}

}  // namespace tessaranth
