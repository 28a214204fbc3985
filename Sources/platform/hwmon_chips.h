#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {

// One temperature input of a hardware-monitoring chip: its value file and its name ("label"
// when the chip has one, else "tempN").
struct HwmonTemperature {
  std::filesystem::path input;
  std::string label;
};

// One fan: its speed file and its range in rpm (0 where the chip gives none).
struct HwmonFan {
  std::filesystem::path input;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// One chip under the hwmon class, named by its "name" file.
struct HwmonChip {
  std::string name;
  std::vector<HwmonTemperature> temperatures;  // in input number order
  std::vector<HwmonFan> fans;                  // in input number order
};

// The chips under `root` in folder-name order, with their temperature inputs and fans. A folder
// without a readable "name" is skipped. Reads files only; any thread.
std::vector<HwmonChip> readHwmonChips(const std::filesystem::path& root = "/sys/class/hwmon");

// A whole decimal number in the first line of `file` (sysfs values: "45000", "-5"), or nothing
// when the file is missing or holds anything else.
std::optional<std::int64_t> sysfsNumber(const std::filesystem::path& file);

}  // namespace tessaranth
