/*
 * Finds an existing place to ask about and reads its volume's device number and free bytes.
 */
#include "files/volume_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tessaranth {

std::filesystem::path VolumeSpace::probeFor(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  std::error_code error;
  // With an error code passed in, a failed lookup does not throw; it counts as missing and the
  // climb goes on.
  while (!probe.empty() && !std::filesystem::exists(probe, error)) {
    const auto parent = probe.parent_path();
    // The root is its own parent, so without this the loop could spin there.
    if (parent == probe) break;
    probe = parent;
  }
  return probe.empty() ? std::filesystem::path("/") : probe;
}

std::optional<VolumeSpace> VolumeSpace::of(const std::filesystem::path& path) {
  struct statvfs volume {};
  struct stat info {};
  if (::statvfs(path.c_str(), &volume) != 0 || ::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  const std::uint64_t blocks = volume.f_bavail;
  const std::uint64_t size = volume.f_frsize;
  // Dividing first detects a product beyond 64 bits, which is capped instead of wrapping to a
  // small number.
  const std::uint64_t available =
      size != 0 && blocks > UINT64_MAX / size ? UINT64_MAX : blocks * size;
  return VolumeSpace{.device = info.st_dev, .available = available};
}

}  // namespace tessaranth
