/*
 * Turns a sysfs tree of hardware-monitoring folders into a list of chips. readHwmonChips goes
 * through the folders, inputNumber picks the numbered inputs out of the file names, and the files
 * beside them supply labels and fan ranges. The readings themselves are not taken: the result
 * carries the paths of the value files, whose text sysfsNumber can parse later. A root that cannot
 * be opened gives an empty list.
 */
#include "platform/hwmon_chips.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "platform/sysfs_attribute.h"

namespace tessaranth {

namespace {

namespace fs = std::filesystem;

// The N of "<prefix>N_input", or nothing for any other file name.
std::optional<int> inputNumber(const std::string& file, std::string_view prefix) {
  constexpr std::string_view suffix = "_input";
  if (!file.starts_with(prefix) || !file.ends_with(suffix)) return std::nullopt;
  const auto digits =
      std::string_view(file).substr(prefix.size(), file.size() - prefix.size() - suffix.size());
  int n = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first character that does not fit, so the end check rejects
  // "temp1x_input"; a number too large for int comes back as an error. "temp1_input" gives 1.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || n < 0)
    return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::int64_t> sysfsNumber(const fs::path& file) {
  auto text = sysfsAttribute(file.parent_path(), file.filename().c_str());
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::vector<HwmonChip> readHwmonChips(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root, error)) folders.push_back(entry.path());
  // Directory iteration has no fixed order, so the paths are sorted. The order is by text: hwmon10
  // comes before hwmon2.
  std::sort(folders.begin(), folders.end());

  std::vector<HwmonChip> chips;
  for (const auto& folder : folders) {
    auto name = sysfsAttribute(folder, "name");
    if (!name) continue;
    // Keyed by input number, so temp2 precedes temp10 however the folder lists them.
    std::map<int, HwmonTemperature> temperatures;
    std::map<int, HwmonFan> fans;
    std::error_code listError;
    for (const auto& entry : fs::directory_iterator(folder, listError)) {
      const auto file = entry.path().filename().string();
      if (auto n = inputNumber(file, "temp")) {
        const auto stem = "temp" + std::to_string(*n);
        auto label = sysfsAttribute(folder, (stem + "_label").c_str());
        temperatures[*n] = {entry.path(), label && !label->empty() ? *label : stem};
      } else if (auto f = inputNumber(file, "fan")) {
        const auto stem = "fan" + std::to_string(*f);
        // A missing or unparsable limit becomes 0, the same as a limit of 0.
        fans[*f] = {entry.path(), sysfsNumber(folder / (stem + "_min")).value_or(0),
                    sysfsNumber(folder / (stem + "_max")).value_or(0)};
      }
    }
    HwmonChip chip{*name, {}, {}};
    for (auto& [n, t] : temperatures) chip.temperatures.push_back(std::move(t));
    for (auto& [n, f] : fans) chip.fans.push_back(std::move(f));
    chips.push_back(std::move(chip));
  }
  return chips;
}

}  // namespace tessaranth
