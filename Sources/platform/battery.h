#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {

// The machine's own battery as the kernel's power-supply class reports it.
struct Battery {
  int percent = 0;       // 0-100
  bool onPower = false;  // a mains adapter feeds the machine

  bool operator==(const Battery&) const = default;
};

// One folder of the kernel's power-supply class: its name, "type", whether it belongs to a
// peripheral (scope "Device"), "status", "model_name", and its whole-number attributes by file
// name (only those that hold a number: "online", "present", "capacity", "charge_now", ...).
struct PowerSupply {
  std::string name;
  std::string type;
  bool peripheral = false;
  std::optional<std::string> status;
  std::string modelName;
  std::map<std::string, std::int64_t> numbers;

  std::optional<std::int64_t> number(const std::string& attribute) const;
  bool isAdapter() const { return type == "Mains" || type.starts_with("USB"); }
  // The machine's own battery: type "Battery", not a peripheral's, not reported absent.
  bool isSystemBattery() const;
};

// Every supply under `root`, in name order. Reads files only; any thread.
std::vector<PowerSupply> readPowerSupplies(
    const std::filesystem::path& root = "/sys/class/power_supply");

// The power-supply rule for "on power": any adapter online; without adapter information, a
// system battery that is not discharging ("Charging", "Full", "Not charging"). Nothing when there
// is neither.
std::optional<bool> onPower(const std::vector<PowerSupply>& supplies);

// The first system battery (type "Battery", not a peripheral's, present) under `root`, in name
// order: its percentage from "capacity", else from energy_now/energy_full or
// charge_now/charge_full (truncated). On power when any mains or USB adapter is online; without
// adapter information, when the battery reports "Charging", "Full" or "Not charging". Nothing
// when there is no such battery or it reports no usable level. Reads files only; any thread.
std::optional<Battery> readBattery(const std::filesystem::path& root = "/sys/class/power_supply");

}  // namespace tessaranth
