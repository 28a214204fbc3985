#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {

// One reading of the temperature, fan and power sensors, as the "power" section of the
// statistics message shows it. The sampler keeps a reading for a while and reuses it.
struct SensorReading {
  struct Fan {
    int rpm = 0;
    int min = 0;
    int max = 0;
    bool operator==(const Fan&) const = default;
  };
  // Degrees Celsius by group ("cpu", "cpuMax", "gpu", "ssd", "battery"), one decimal.
  std::map<std::string, double> temps;
  std::vector<Fan> fans;
  // Watts drawn by the whole system, one decimal.
  std::optional<double> systemWatts;

  bool operator==(const SensorReading&) const = default;
};

}  // namespace tessaranth
