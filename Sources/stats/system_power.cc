/*
 * Builds the "power" section as one JSON object from the thermal zones, the sensor reading handed
 * in and the power-supply files. read() takes charge and status afresh on each call, then merges
 * in the slower details from batteryDetails(), which it keeps in details_. The merge skips names
 * already set, so a systemWatts from the sensors wins over the battery's own draw. The helpers try
 * charge files before energy files, because a battery may report in either unit.
 */
#include "stats/system_power.h"

#include <algorithm>
#include <cmath>

#include "platform/battery.h"
#include "platform/hwmon_chips.h"
#include "platform/thermal_zones.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

double oneDecimal(double value) { return std::isfinite(value) ? std::round(value * 10) / 10 : 0; }

// A battery's level as the pair (now, full) in one unit: charge, else energy, else the
// percentage over 100.
std::optional<std::pair<std::int64_t, std::int64_t>> level(const PowerSupply& battery) {
  // Both numbers have to come from the same row; charge_now against energy_full would mix two
  // units.
  for (auto [now, full] :
       {std::pair{"charge_now", "charge_full"}, std::pair{"energy_now", "energy_full"}}) {
    auto n = battery.number(now);
    auto f = battery.number(full);
    if (n && f) return std::pair{*n, *f};
  }
  if (auto capacity = battery.number("capacity")) return std::pair{*capacity, std::int64_t{100}};
  return std::nullopt;
}

// Minutes to full while charging, else to empty on battery power: the kernel's estimate, else
// the stored (or missing) charge over the present current.
std::optional<std::int64_t> minutesLeft(const PowerSupply& battery, bool charging, bool onAC) {
  // On mains and not charging, the battery is heading neither for full nor for empty.
  if (!charging && onAC) return std::nullopt;
  // When the kernel has an estimate it is final: 5400 s gives 90 minutes, and 45 s gives nothing
  // instead of moving on to the calculation.
  if (auto seconds = battery.number(charging ? "time_to_full_now" : "time_to_empty_now"))
    return *seconds / 60 > 0 ? std::optional(*seconds / 60) : std::nullopt;
  for (auto [now, full, rate] : {std::tuple{"charge_now", "charge_full", "current_now"},
                                 std::tuple{"energy_now", "energy_full", "power_now"}}) {
    auto n = battery.number(now);
    auto f = battery.number(full);
    auto r = battery.number(rate);
    // A rate of 0 would mean dividing by zero, so the next unit gets its chance.
    if (!n || !r || *r == 0) continue;
    if (charging && !f) continue;
    const double left =
        charging ? static_cast<double>(*f) - static_cast<double>(*n) : static_cast<double>(*n);
    // The sign of the rate is dropped, as some drivers report discharge as negative. With
    // 3,000,000 µAh left at 1,500,000 µA the result is 120 minutes; charging towards 4,000,000 µAh
    // it is 40.
    const double minutes = left / std::abs(static_cast<double>(*r)) * 60;
    // Also catches a negative result, when the stored charge is above the full one, and the huge
    // figures of a tiny current.
    if (!(minutes >= 1) || minutes > 1e7) return std::nullopt;
    return static_cast<std::int64_t>(minutes);
  }
  return std::nullopt;
}

// Full and design capacity in mAh: charge in µAh, or energy in µWh over the design voltage.
std::optional<std::pair<std::int64_t, std::int64_t>> capacities(const PowerSupply& battery) {
  auto full = battery.number("charge_full");
  auto design = battery.number("charge_full_design");
  if (full && design) return std::pair{*full / 1000, *design / 1000};
  full = battery.number("energy_full");
  design = battery.number("energy_full_design");
  auto volts = battery.number("voltage_min_design");
  if (full && design && volts && *volts > 0) {
    const auto mAh = [&](std::int64_t microwattHours) {
      // Microwatt-hours over microvolts are ampere-hours: 50,000,000 over 11,400,000 is about
      // 4.386, so 4385 mAh after the cut.
      const double value = static_cast<double>(microwattHours) / static_cast<double>(*volts) * 1000;
      // Converting a double outside the range of int64_t is undefined, hence the clamp first.
      return static_cast<std::int64_t>(std::clamp(value, -1e15, 1e15));
    };
    return std::pair{mAh(*full), mAh(*design)};
  }
  return std::nullopt;
}

}  // namespace

SystemPower::SystemPower() : SystemPower(Roots{}) {}

SystemPower::SystemPower(Roots roots, std::shared_ptr<Clock> clock)
    : roots_(std::move(roots)), clock_(std::move(clock)) {}

std::string SystemPower::thermalState(const std::filesystem::path& root) {
  // Doubles as the index into kStates, so it has to stay between 0 and 3.
  int worst = 0;
  for (const auto& zone : readThermalZones(root)) {
    auto temperature = sysfsNumber(zone.input);
    if (!temperature) continue;
    for (const auto& trip : zone.trips) {
      // Both sides are raw file numbers, so nothing is scaled. A zone at 96000 with a passive trip
      // at 95000 and a critical one at 105000 counts as 1, "fair".
      if (*temperature < trip.temperature) continue;
      if (trip.type == "critical") worst = std::max(worst, 3);
      if (trip.type == "hot") worst = std::max(worst, 2);
      if (trip.type == "passive") worst = std::max(worst, 1);
    }
  }
  static constexpr const char* kStates[] = {"nominal", "fair", "serious", "critical"};
  return kStates[worst];
}

JsonValue SystemPower::batteryDetails(const std::vector<PowerSupply>& supplies) {
  JsonValue details = JsonValue::object();
  for (const auto& battery : supplies) {
    if (!battery.isSystemBattery()) continue;
    // Starts over for each battery, so the fields of two batteries are not mixed.
    details = JsonValue::object();
    if (auto cycles = battery.number("cycle_count")) details["cycles"] = *cycles;
    // The lower bound on the design capacity also protects the division: 4385 of 5000 mAh gives a
    // health of 87.7.
    if (auto mAh = capacities(battery); mAh && mAh->first >= 1 && mAh->second >= 1) {
      details["capacity"] = mAh->first;
      details["designCapacity"] = mAh->second;
      details["health"] =
          oneDecimal(static_cast<double>(mAh->first) / static_cast<double>(mAh->second) * 100);
    }
    // While charging, the flow at the battery says nothing about what the system draws.
    if (battery.status == "Discharging") {
      std::optional<double> microwatts;
      if (auto power = battery.number("power_now")) {
        microwatts = static_cast<double>(*power);
      } else if (auto current = battery.number("current_now")) {
        // Microamperes times microvolts are a million times too small for microwatts: 1,500,000 by
        // 12,000,000, over 1e6, is 18,000,000 µW, or 18 W.
        if (auto volts = battery.number("voltage_now"))
          microwatts = static_cast<double>(*current) * static_cast<double>(*volts) / 1e6;
      }
      if (microwatts) {
        const double milliwatts = std::abs(*microwatts) / 1000;
        if (milliwatts > 0 && milliwatts < 1000000)
          details["systemWatts"] = oneDecimal(milliwatts / 1000);
      }
    }
  }
  for (const auto& supply : supplies) {
    // A supply without an "online" number compares unequal to 1 and is skipped as well.
    if (supply.peripheral || !supply.type.starts_with("USB") || supply.number("online") != 1)
      continue;
    auto volts = supply.number("voltage_max");
    auto amps = supply.number("current_max");
    if (!volts || !amps || *volts <= 0 || *amps <= 0) continue;
    // 20,000,000 µV at 3,250,000 µA is 65 W.
    const double power = static_cast<double>(*volts) / 1e6 * static_cast<double>(*amps) / 1e6;
    // No adapter delivers a megawatt: such a figure is a broken file, not a value to send.
    if (!(power >= 1 && power < 1e6)) continue;
    const auto watts = static_cast<std::int64_t>(power);
    JsonValue adapter = {{"watts", watts}};
    if (!supply.modelName.empty()) adapter["name"] = printable(supply.modelName, kWholeText);
    details["adapter"] = std::move(adapter);
    // The first supply that passes the checks is the adapter; later ones are not looked at.
    break;
  }
  return details;
}

JsonValue SystemPower::read(const SensorReading& reading) {
  JsonValue object = {{"thermal", thermalState(roots_.thermal)}};
  if (!reading.temps.empty()) {
    JsonValue temps = JsonValue::object();
    for (const auto& [name, value] : reading.temps) temps[name] = value;
    object["temps"] = std::move(temps);
  }
  if (!reading.fans.empty()) {
    JsonValue fans = JsonValue::array();
    for (const auto& fan : reading.fans)
      fans.push_back({{"rpm", fan.rpm}, {"min", fan.min}, {"max", fan.max}});
    object["fans"] = std::move(fans);
  }
  if (reading.systemWatts) object["systemWatts"] = *reading.systemWatts;

  const auto supplies = readPowerSupplies(roots_.powerSupply);
  // A desktop without any supply runs from the mains.
  const bool onAC = onPower(supplies).value_or(true);
  bool hasBattery = false;
  for (const auto& battery : supplies) {
    if (!battery.isSystemBattery()) continue;
    hasBattery = true;
    auto charge = level(battery);
    // A battery without a usable level adds no charge fields, but hasBattery stays set, so its
    // details are still sent.
    if (!charge || charge->second <= 0) continue;
    // In a wide type: the files may hold any number.
    const long double percent =
        static_cast<long double>(charge->first) * 100 / static_cast<long double>(charge->second);
    object["battery"] = static_cast<std::int64_t>(std::clamp(percent, 0.0L, 100.0L));
    const bool charging = battery.status == "Charging";
    object["charging"] = charging;
    object["charged"] = battery.status == "Full";
    if (auto minutes = minutesLeft(battery, charging, onAC)) object["minutesLeft"] = *minutes;
  }
  object["onAC"] = onAC;

  if (hasBattery) {
    const auto now = clock_->now();
    // The details are made from the supplies just read, so a refresh needs no second listing.
    if (!details_ || now - details_->first >= kDetailsKept)
      details_ = {now, batteryDetails(supplies)};
    for (const auto& [key, value] : details_->second.items()) {
      // The kept details may be up to 10 s old and still hold an adapter that has since been
      // unplugged.
      if (key == "adapter" && !onAC) continue;
      if (!object.contains(key)) object[key] = value;
    }
  }
  return object;
}

}  // namespace tessaranth
