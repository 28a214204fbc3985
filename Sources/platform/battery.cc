#include "platform/battery.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sysfs_attribute.h"

namespace tessaranth {

namespace {

namespace fs = std::filesystem;

std::optional<std::int64_t> number(const fs::path& dir, const char* name) {
  auto text = sysfsAttribute(dir, name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool isAdapter(const std::string& type) { return type == "Mains" || type.starts_with("USB"); }

// A percentage kept within 0-100 before it becomes an int, whatever the file said.
int percentOf(long double value) { return static_cast<int>(std::clamp(value, 0.0L, 100.0L)); }

// now × 100 / full, truncated; nothing without a positive full value.
std::optional<int> ratio(const fs::path& dir, const char* now, const char* full) {
  auto n = number(dir, now);
  auto f = number(dir, full);
  if (!n || !f || *f <= 0) return std::nullopt;
  return percentOf(static_cast<long double>(*n) * 100.0L / static_cast<long double>(*f));
}

std::optional<int> levelOf(const fs::path& dir) {
  if (auto capacity = number(dir, "capacity"))
    return percentOf(static_cast<long double>(*capacity));
  if (auto percent = ratio(dir, "energy_now", "energy_full")) return percent;
  return ratio(dir, "charge_now", "charge_full");
}

}  // namespace

std::optional<Battery> readBattery(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> supplies;
  for (const auto& entry : fs::directory_iterator(root, error)) supplies.push_back(entry.path());
  if (error) return std::nullopt;
  std::sort(supplies.begin(), supplies.end());

  std::optional<Battery> battery;
  std::optional<std::string> batteryStatus;
  bool sawAdapter = false;
  bool adapterOnline = false;
  for (const auto& dir : supplies) {
    const auto type = sysfsAttribute(dir, "type");
    if (!type) continue;
    // Mice, keyboards and headsets report their own batteries with scope "Device".
    if (sysfsAttribute(dir, "scope") == "Device") continue;
    if (isAdapter(*type)) {
      if (auto online = number(dir, "online")) {
        sawAdapter = true;
        adapterOnline = adapterOnline || *online == 1;
      }
    } else if (*type == "Battery" && !battery) {
      if (number(dir, "present") == 0) continue;
      auto level = levelOf(dir);
      if (!level) continue;
      battery = Battery{*level, false};
      batteryStatus = sysfsAttribute(dir, "status");
    }
  }
  if (!battery) return std::nullopt;
  if (sawAdapter) {
    battery->onPower = adapterOnline;
  } else {
    battery->onPower =
        batteryStatus == "Charging" || batteryStatus == "Full" || batteryStatus == "Not charging";
  }
  return battery;
}

}  // namespace tessaranth
