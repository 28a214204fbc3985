#pragma once

#include <filesystem>
#include <optional>

namespace tessaranth {

// The machine's own battery as the kernel's power-supply class reports it.
struct Battery {
  int percent = 0;       // 0-100
  bool onPower = false;  // a mains adapter feeds the machine

  bool operator==(const Battery&) const = default;
};

// The first system battery (type "Battery", not a peripheral's, present) under `root`, in name
// order: its percentage from "capacity", else from energy_now/energy_full or
// charge_now/charge_full (truncated). On power when any mains or USB adapter is online; without
// adapter information, when the battery reports "Charging", "Full" or "Not charging". Nothing
// when there is no such battery or it reports no usable level. Reads files only; any thread.
std::optional<Battery> readBattery(const std::filesystem::path& root = "/sys/class/power_supply");

}  // namespace tessaranth
