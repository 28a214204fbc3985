#include "stats/drm_gpu.h"

#include <algorithm>

#include "platform/drm_gpu_load.h"

namespace tessaranth {

std::optional<JsonValue> DrmGpu::read() {
  auto load = readDrmGpuLoad(root_);
  if (!load) return std::nullopt;
  // A whole percent from the driver; kept within 0-100 whatever the file said.
  JsonValue object = {
      {"usage", static_cast<double>(std::clamp<std::int64_t>(load->busyPercent, 0, 100))}};
  if (load->systemMemoryUsed && *load->systemMemoryUsed >= 1)
    object["memory"] = *load->systemMemoryUsed;
  return object;
}

}  // namespace tessaranth
