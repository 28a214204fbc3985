#pragma once

#include <filesystem>

#include "stats/sampler_sections.h"

namespace tessaranth {

// The "memory" section of this computer from <proc>/meminfo and <proc>/pressure/memory; each key
// is left out when the lines it is made of are missing. Keeps nothing; the sampler's thread.
class MemoryReader final : public MemorySection {
 public:
  explicit MemoryReader(std::filesystem::path proc = "/proc");
  JsonValue read() override;

 private:
  const std::filesystem::path proc_;
};

}  // namespace tessaranth
