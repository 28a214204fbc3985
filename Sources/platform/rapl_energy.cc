/*
 * Picks the first powercap folder, in path order, whose name reads psys and whose range and
 * counter both give usable numbers, then rereads that counter on each energy() call.
 */
#include "platform/rapl_energy.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/hwmon_chips.h"
#include "platform/sysfs_attribute.h"

namespace tessaranth {

namespace fs = std::filesystem;

std::optional<RaplEnergy> RaplEnergy::find(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> folders;
  // A root that cannot be opened yields no entries here instead of throwing.
  for (const auto& entry : fs::directory_iterator(root, error)) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    if (sysfsAttribute(folder, "name") != "psys") continue;
    auto range = sysfsNumber(folder / "max_energy_range_uj");
    RaplEnergy domain(folder / "energy_uj",
                      range && *range > 0 ? static_cast<std::uint64_t>(*range) : 0);
    // A range that is missing or not positive became 0 above.
    if (domain.range_ == 0 || !domain.energy()) continue;
    return domain;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> RaplEnergy::energy() const {
  auto value = sysfsNumber(counter_);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

}  // namespace tessaranth
