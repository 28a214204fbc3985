/*
 * Finds the machine's temperature, fan and power inputs once, at construction, and turns them into
 * one rounded reading on each pass. The constructor sorts hwmon inputs into groups by chip name,
 * adds battery temperatures and falls back to thermal zones for the processor. read() fetches
 * numbers through readKey, drops implausible ones and reduces a group with combine(). Values of
 * chip groups are remembered in last_, so that a large group can be refreshed in halves chosen by
 * phase_. Power is the difference of two counter readings, so the first pass has none.
 */
#include "stats/sensors.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <set>

#include "platform/battery.h"
#include "platform/hwmon_chips.h"
#include "platform/thermal_zones.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// A group of 16 inputs is still read in full on each pass; one of 17 is read in alternating
// halves.
constexpr std::size_t kHalfReadAbove = 16;
constexpr int kGpuKeys = 8;

bool plausibleTemperature(double value) { return Sensors::plausible(value); }

Sensors::Key keyOf(const std::string& chip, const HwmonTemperature& input) {
  return {input.input, printable(chip + "/" + input.label, kWholeText), 1000};
}

// The inputs of a chip whose label begins with the first of `preferences` that any label has.
std::vector<Sensors::Key> preferred(const HwmonChip& chip,
                                    std::initializer_list<const char*> preferences) {
  // The order of the prefixes is a ranking: a chip labelled "Tctl", "Tccd1" and "Tccd2", asked for
  // "Tccd" first, yields the two "Tccd" inputs and leaves "Tctl" out.
  for (const char* prefix : preferences) {
    std::vector<Sensors::Key> keys;
    for (const auto& input : chip.temperatures)
      if (input.label.starts_with(prefix)) keys.push_back(keyOf(chip.name, input));
    if (!keys.empty()) return keys;
  }
  return {};
}

}  // namespace

Sensors::Sensors() : Sensors(Roots{}) {}

Sensors::Sensors(Roots roots, std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
  std::vector<Key> cpu, gpu, ssd, battery;
  for (const auto& chip : readHwmonChips(roots.hwmon)) {
    const auto& name = chip.name;
    if (name == "coretemp") {
      auto cores = preferred(chip, {"Core "});
      // Without a "Core " label the chip still counts, with whatever inputs it has.
      if (cores.empty())
        for (const auto& input : chip.temperatures) cores.push_back(keyOf(name, input));
      cpu.insert(cpu.end(), cores.begin(), cores.end());
    } else if (name == "k10temp" || name == "zenpower") {
      // There is no such fallback here: a chip with none of these labels adds nothing, and the
      // zones may then take over.
      auto dies = preferred(chip, {"Tccd", "Tdie", "Tctl"});
      cpu.insert(cpu.end(), dies.begin(), dies.end());
    } else if (name == "amdgpu" || name == "radeon" || name == "nouveau" || name == "i915" ||
               name == "xe") {
      for (const auto& input : chip.temperatures) gpu.push_back(keyOf(name, input));
    } else if (name == "nvme" || name == "drivetemp") {
      for (const auto& input : chip.temperatures) ssd.push_back(keyOf(name, input));
    }
    for (const auto& fan : chip.fans) {
      // Clamping comes before the cast because the 64-bit number from the file might not fit an
      // int.
      fans_.push_back({fan.input, static_cast<int>(std::clamp<std::int64_t>(fan.min, 0, 1 << 30)),
                       static_cast<int>(std::clamp<std::int64_t>(fan.max, 0, 1 << 30))});
    }
  }
  for (const auto& supply : readPowerSupplies(roots.powerSupply)) {
    if (supply.isSystemBattery() && supply.number("temp"))
      battery.push_back({roots.powerSupply / supply.name / "temp",
                         printable(supply.name + "/temp", kWholeText), 10});
  }
  if (!cpu.empty()) {
    // Both groups hold the same inputs; read() uses `seen` so that the second one does not read
    // the files again.
    groups_.push_back({"cpu", Combine::average, cpu});
    groups_.push_back({"cpuMax", Combine::hottest, cpu});
  }
  // With 20 inputs and 8 picks, spread() takes indexes 0, 2, 5, 7, 10, 12, 15 and 17.
  if (!gpu.empty()) groups_.push_back({"gpu", Combine::average, spread(gpu, kGpuKeys)});
  if (!ssd.empty()) groups_.push_back({"ssd", Combine::hottest, ssd});
  if (!battery.empty()) groups_.push_back({"battery", Combine::hottest, battery});

  // Thermal zones stand in for the processor where no chip reports it (many laptops' ARM and
  // embedded boards have only zones).
  if (cpu.empty()) {
    // The zone groups reuse the names "cpu" and "cpuMax". read() handles them last and stores by
    // name, so building them beside chip groups would overwrite the chips' figures.
    std::vector<Key> zones;
    for (const auto& zone : readThermalZones(roots.thermal)) {
      if (zone.type == "x86_pkg_temp" || zone.type.find("cpu") != std::string::npos ||
          zone.type.find("soc") != std::string::npos)
        zones.push_back({zone.input, printable("zone/" + zone.type, kWholeText), 1000});
    }
    if (!zones.empty()) {
      zoneGroups_.push_back({"cpu", Combine::average, zones});
      zoneGroups_.push_back({"cpuMax", Combine::hottest, zones});
    }
  }
  power_ = RaplEnergy::find(roots.powercap);
}

SensorReading Sensors::read() {
  SensorReading reading;
  phase_ = 1 - phase_;
  std::set<std::filesystem::path> seen;
  for (const auto& group : groups_) {
    std::vector<double> values;
    for (std::size_t i = 0; i < group.keys.size(); ++i) {
      const auto& key = group.keys[i];
      // An input is marked as seen even when its read fails, so a second group sharing it does not
      // retry within the same pass.
      if (!seen.count(key.input)) {
        // With 20 inputs the first pass reads them all, since last_ is still empty; the next takes
        // the even indexes, the one after that the odd ones.
        const bool due = group.keys.size() <= kHalfReadAbove || static_cast<int>(i % 2) == phase_ ||
                         !last_.count(key.input);
        if (due) {
          seen.insert(key.input);
          auto value = readKey(key);
          if (value && plausibleTemperature(*value)) {
            last_[key.input] = *value;
          } else {
            // Forgetting the value keeps a dead sensor out of the group and makes its input due
            // again on the next pass, whatever its half.
            last_.erase(key.input);
          }
        }
      }
      if (auto it = last_.find(key.input); it != last_.end()) values.push_back(it->second);
    }
    // A group without values gets no entry at all, which a reader can tell apart from 0 degrees.
    if (auto value = combine(values, group.combine)) reading.temps[group.name] = oneDecimal(*value);
  }
  for (const auto& group : zoneGroups_) {
    std::vector<double> values;
    // Zones bypass last_ and phase_, so a zone that fails to read drops out of the figure at once.
    for (const auto& key : group.keys) {
      if (auto value = readKey(key); value && plausibleTemperature(*value))
        values.push_back(*value);
    }
    if (auto value = combine(values, group.combine)) reading.temps[group.name] = oneDecimal(*value);
  }
  for (const auto& fan : fans_) {
    auto rpm = sysfsNumber(fan.input);
    // A stopped fan at 0 rpm is kept. A skipped one leaves no gap, so positions in the reading may
    // differ from those in fans_.
    if (!rpm || *rpm < 0 || *rpm >= 20000) continue;
    reading.fans.push_back({static_cast<int>(*rpm), fan.min, fan.max});
  }
  reading.systemWatts = systemWatts();
  return reading;
}

std::string Sensors::summary() {
  std::vector<std::string> parts;
  for (const auto& group : groups_) {
    std::string part = group.name + ": ";
    for (std::size_t i = 0; i < std::min<std::size_t>(3, group.keys.size()); ++i) {
      if (i > 0) part += ",";
      part += group.keys[i].name;
    }
    // Five inputs show as three names, the ellipsis and "(5)".
    if (group.keys.size() >= 4) part += "…";
    part += " (" + std::to_string(group.keys.size()) + ")";
    parts.push_back(std::move(part));
  }
  if (!fans_.empty()) parts.push_back("fans: " + std::to_string(fans_.size()));
  if (power_) parts.push_back("power: psys");
  if (!zoneGroups_.empty()) {
    std::string part = "zones: ";
    for (std::size_t i = 0; i < zoneGroups_.size(); ++i)
      part += (i > 0 ? "," : "") + zoneGroups_[i].name;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "; " : "") + parts[i];
  // Labels come from the kernel; the line stays one line whatever they hold.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

bool Sensors::isBlockKey(const std::string& name) {
  if (name.size() != 4 || name[0] != 'T') return false;
  const auto second = static_cast<unsigned char>(name[1]);
  const auto third = static_cast<unsigned char>(name[2]);
  // An 'X' in third place counts after an upper-case letter but not after a lower-case one: "TCXP"
  // passes, "TpXP" does not.
  if (std::isupper(second)) return std::isdigit(third) || third == 'X';
  return std::isdigit(third) != 0;
}

std::optional<double> Sensors::combine(const std::vector<double>& values, Combine how) {
  if (values.empty()) return std::nullopt;
  if (how == Combine::hottest) return *std::max_element(values.begin(), values.end());
  // The start value 0.0 makes the sum a double; an integer 0 would cut off the fraction at each
  // step.
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double Sensors::oneDecimal(double value) {
  if (!std::isfinite(value)) return 0;
  return std::round(value * 10) / 10;
}

std::optional<double> Sensors::readKey(const Key& key) const {
  auto value = sysfsNumber(key.input);
  if (!value) return std::nullopt;
  return static_cast<double>(*value) / key.scale;
}

std::optional<double> Sensors::systemWatts() {
  if (!power_) return std::nullopt;
  auto energy = power_->energy();
  const auto now = clock_->now();
  // Dropping the stored reading makes the next good one a fresh start, so no difference spans the
  // gap.
  if (!energy || *energy > power_->range()) {
    energy_.reset();
    return std::nullopt;
  }
  auto previous = energy_;
  // Stored before the checks below, so that the next call has a base even when this one returns
  // nothing.
  energy_ = {*energy, now};
  if (!previous || now <= previous->second) return std::nullopt;
  // The counter wraps to 0 after its range.
  const auto used = *energy >= previous->first ? *energy - previous->first
                                               : power_->range() - previous->first + *energy;
  // The counter is in microjoules: 30,000,000 used over 2 s gives 15 W.
  const double watts = static_cast<double>(used) / 1e6 / toSeconds(now - previous->second);
  if (!(watts > 0 && watts < 2000)) return std::nullopt;
  return oneDecimal(watts);
}

}  // namespace tessaranth
