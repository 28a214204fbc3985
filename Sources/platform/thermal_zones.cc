/*
 * Gathers the zone folders, then reads each one's type and trip points. The zone's current
 * temperature is not read, only the path of its file recorded.
 */
#include "platform/thermal_zones.h"

#include <algorithm>
#include <system_error>

#include "platform/hwmon_chips.h"
#include "platform/sysfs_attribute.h"

namespace tessaranth {

namespace fs = std::filesystem;

std::vector<ThermalZone> readThermalZones(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.path().filename().string().starts_with("thermal_zone"))
      folders.push_back(entry.path());
  }
  // Directory order is unspecified. The sort compares text, so "thermal_zone10" comes before
  // "thermal_zone2".
  std::sort(folders.begin(), folders.end());

  std::vector<ThermalZone> zones;
  for (const auto& folder : folders) {
    auto type = sysfsAttribute(folder, "type");
    if (!type) continue;
    ThermalZone zone{*type, folder / "temp", {}};
    // Trip points are numbered from 0 without gaps; the first missing one ends the list.
    for (int n = 0; n < 64; ++n) {
      const auto stem = "trip_point_" + std::to_string(n);
      auto tripType = sysfsAttribute(folder, (stem + "_type").c_str());
      if (!tripType) break;
      // An unreadable temperature drops this trip alone, so a position in trips can differ from
      // the kernel's trip number.
      if (auto temperature = sysfsNumber(folder / (stem + "_temp")))
        zone.trips.push_back({*tripType, *temperature});
    }
    zones.push_back(std::move(zone));
  }
  return zones;
}

}  // namespace tessaranth
