#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {

// One trip point of a thermal zone: its type ("critical", "hot", "passive", "active") and its
// temperature in millidegrees.
struct ThermalTrip {
  std::string type;
  std::int64_t temperature = 0;
};

// One zone under the thermal class.
struct ThermalZone {
  std::string type;                // "x86_pkg_temp", "acpitz", ...
  std::filesystem::path input;     // its "temp" file, millidegrees
  std::vector<ThermalTrip> trips;  // in trip number order, unreadable ones left out
};

// The "thermal_zone*" folders under `root` in name order; a zone without a readable type is
// skipped. Reads files only; any thread.
std::vector<ThermalZone> readThermalZones(const std::filesystem::path& root = "/sys/class/thermal");

}  // namespace tessaranth
