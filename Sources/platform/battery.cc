/*
 * Turns the folders under a power-supply root into a battery percentage and an on-power answer.
 * readPowerSupplies takes one snapshot of the attributes, and the later steps work on that
 * snapshot alone without touching the files again. readBattery picks the first system battery with
 * a usable level and passes the same list to onPower, which applies the same choice when no
 * adapter gives an answer. Missing or malformed values travel as empty optionals, so they stay
 * distinct from a real 0.
 */
#include "platform/battery.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sysfs_attribute.h"

namespace tessaranth {

namespace {

namespace fs = std::filesystem;

// The numeric attributes the statistics and the status probe use.
constexpr const char* kNumbers[] = {"online",
                                    "present",
                                    "capacity",
                                    "charge_now",
                                    "charge_full",
                                    "charge_full_design",
                                    "energy_now",
                                    "energy_full",
                                    "energy_full_design",
                                    "current_now",
                                    "power_now",
                                    "voltage_now",
                                    "voltage_min_design",
                                    "voltage_max",
                                    "current_max",
                                    "time_to_full_now",
                                    "time_to_empty_now",
                                    "cycle_count",
                                    "temp"};

std::optional<std::int64_t> parse(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  // from_chars takes a leading minus but no plus sign or leading space, and reports overflow as an
  // error. Requiring it to stop at the very end refuses text such as "85%".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A percentage kept within 0-100 before it becomes an int, whatever the file said.
int percentOf(long double value) { return static_cast<int>(std::clamp(value, 0.0L, 100.0L)); }

// now × 100 / full, truncated; nothing without a positive full value.
std::optional<int> ratio(const PowerSupply& supply, const char* now, const char* full) {
  auto n = supply.number(now);
  auto f = supply.number(full);
  if (!n || !f || *f <= 0) return std::nullopt;
  // Multiplying as floating point keeps a large reading times 100 from overflowing 64 bits. For
  // example, 45500000 of 60000000 gives 75.83, hence 75.
  return percentOf(static_cast<long double>(*n) * 100.0L / static_cast<long double>(*f));
}

std::optional<int> levelOf(const PowerSupply& supply) {
  if (auto capacity = supply.number("capacity"))
    return percentOf(static_cast<long double>(*capacity));
  if (auto percent = ratio(supply, "energy_now", "energy_full")) return percent;
  return ratio(supply, "charge_now", "charge_full");
}

}  // namespace

std::optional<std::int64_t> PowerSupply::number(const std::string& attribute) const {
  auto it = numbers.find(attribute);
  if (it == numbers.end()) return std::nullopt;
  return it->second;
}

bool PowerSupply::isSystemBattery() const {
  // A missing "present" compares unequal to 0, so only an explicit 0 rules the battery out.
  return type == "Battery" && !peripheral && number("present") != 0;
}

std::vector<PowerSupply> readPowerSupplies(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> folders;
  // With the error code passed in, a root that can't be opened yields an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(root, error)) folders.push_back(entry.path());
  // Directory order is unspecified; sorting makes "first battery" the same choice on each read.
  std::sort(folders.begin(), folders.end());

  std::vector<PowerSupply> supplies;
  for (const auto& dir : folders) {
    auto type = sysfsAttribute(dir, "type");
    if (!type) continue;
    PowerSupply supply;
    supply.name = dir.filename().string();
    supply.type = *type;
    // Mice, keyboards and headsets report their own batteries with scope "Device".
    supply.peripheral = sysfsAttribute(dir, "scope") == "Device";
    supply.status = sysfsAttribute(dir, "status");
    supply.modelName = sysfsAttribute(dir, "model_name").value_or("");
    for (const char* name : kNumbers) {
      if (auto text = sysfsAttribute(dir, name)) {
        // Text that doesn't parse leaves no entry, so number() answers nothing rather than 0.
        if (auto value = parse(*text)) supply.numbers[name] = *value;
      }
    }
    supplies.push_back(std::move(supply));
  }
  return supplies;
}

std::optional<bool> onPower(const std::vector<PowerSupply>& supplies) {
  bool sawAdapter = false;
  bool adapterOnline = false;
  std::optional<std::string> batteryStatus;
  bool sawBattery = false;
  for (const auto& supply : supplies) {
    if (supply.peripheral) continue;
    if (supply.isAdapter()) {
      // An adapter without a numeric "online" doesn't count as adapter information, which leaves
      // the battery's status to decide.
      if (auto online = supply.number("online")) {
        sawAdapter = true;
        adapterOnline = adapterOnline || *online == 1;
      }
    } else if (supply.isSystemBattery() && !sawBattery && levelOf(supply)) {
      sawBattery = true;
      batteryStatus = supply.status;
    }
  }
  // Adapters outrank the battery: with one adapter at 0, the answer is false even if the battery
  // says "Full".
  if (sawAdapter) return adapterOnline;
  if (!sawBattery) return std::nullopt;
  // An absent status equals none of these, so it reads as not on power.
  return batteryStatus == "Charging" || batteryStatus == "Full" || batteryStatus == "Not charging";
}

std::optional<Battery> readBattery(const fs::path& root) {
  const auto supplies = readPowerSupplies(root);
  for (const auto& supply : supplies) {
    if (!supply.isSystemBattery()) continue;
    auto level = levelOf(supply);
    if (!level) continue;
    return Battery{*level, onPower(supplies).value_or(false)};
  }
  return std::nullopt;
}

}  // namespace tessaranth
