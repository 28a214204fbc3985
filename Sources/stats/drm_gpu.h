#pragma once

#include <filesystem>
#include <optional>

#include "stats/sampler_sections.h"

namespace tessaranth {

// The "gpu" section from the graphics driver's load figures: "usage" in percent and "memory" in
// bytes. Machines whose driver publishes no load an ordinary user can read send no "gpu". Used
// from the sampler's thread only.
class DrmGpu final : public GpuSection {
 public:
  explicit DrmGpu(std::filesystem::path root = "/sys/class/drm") : root_(std::move(root)) {}

  std::optional<JsonValue> read() override;

 private:
  std::filesystem::path root_;
};

}  // namespace tessaranth
