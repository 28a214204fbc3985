#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tessaranth {

// The volume a folder lies on and the bytes an ordinary user may still write there.
struct VolumeSpace {
  dev_t device = 0;
  std::uint64_t available = 0;

  // The nearest folder at or above `path` that exists (what a not-yet-created folder will be
  // made in).
  static std::filesystem::path probeFor(const std::filesystem::path& path);
  // statvfs (f_bavail) and stat of `path`; none when either fails.
  static std::optional<VolumeSpace> of(const std::filesystem::path& path);
};

// How the file centre reads free space; tests give fixed volumes.
using VolumeProbe = std::function<std::optional<VolumeSpace>(const std::filesystem::path&)>;

}  // namespace tessaranth
