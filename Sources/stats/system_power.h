#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "stats/sampler_sections.h"

namespace tessaranth {

struct PowerSupply;

// The "power" section: the thermal state from the thermal zones' trip points, one sensor
// reading's temperatures, fans and power, and the battery and adapter from the power-supply
// class. The battery's slow-changing details (cycles, capacities, health, adapter, its power
// draw) are read at most every 10 s. Used from the sampler's thread only.
class SystemPower final : public PowerSection {
 public:
  struct Roots {
    std::filesystem::path thermal = "/sys/class/thermal";
    std::filesystem::path powerSupply = "/sys/class/power_supply";
  };
  static constexpr Duration kDetailsKept = std::chrono::seconds(10);

  // This machine's power figures.
  SystemPower();
  explicit SystemPower(Roots roots, std::shared_ptr<Clock> clock = Clock::system());

  JsonValue read(const SensorReading& reading) override;

  // "nominal", "fair", "serious" or "critical" for the worst zone under `root`.
  static std::string thermalState(const std::filesystem::path& root);
  // The details of the last system battery among `supplies` ({} when there is none).
  static JsonValue batteryDetails(const std::vector<PowerSupply>& supplies);

 private:
  Roots roots_;
  std::shared_ptr<Clock> clock_;
  std::optional<std::pair<MonoTime, JsonValue>> details_;
};

}  // namespace tessaranth
