#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/rapl_energy.h"
#include "stats/sampler_sections.h"

namespace tessaranth {

// The machine's temperature, fan and power sensors as a few figures a phone can show: one
// temperature per group ("cpu" mean and "cpuMax" hottest, "gpu", "ssd", "battery"), each fan's
// speed with its range, and the whole system's power. Keys are the hwmon inputs, grouped by
// chip name and found once when the object is made; thermal zones stand in for the processor
// when no chip gives it; power comes from the platform's "psys" energy counter where it is
// readable. Large groups are read half at a time so a read stays cheap on many-core machines.
// Used from the sampler's thread only.
class Sensors final : public SensorSection {
 public:
  enum class Combine { average, hottest };

  // One input: its file is its identity; "<chip>/<label>" its name. `scale` turns the file's
  // number into degrees (1000 for millidegrees, 10 for a battery's tenths).
  struct Key {
    std::filesystem::path input;
    std::string name;
    double scale = 1000;
  };
  struct Group {
    std::string name;
    Combine combine = Combine::average;
    std::vector<Key> keys;
  };
  struct Fan {
    std::filesystem::path input;
    int min = 0;
    int max = 0;
  };

  // Where the kernel's classes live; tests point them at fixture trees.
  struct Roots {
    std::filesystem::path hwmon = "/sys/class/hwmon";
    std::filesystem::path thermal = "/sys/class/thermal";
    std::filesystem::path powerSupply = "/sys/class/power_supply";
    std::filesystem::path powercap = "/sys/class/powercap";
  };

  // This machine's sensors.
  Sensors();
  explicit Sensors(Roots roots, std::shared_ptr<Clock> clock = Clock::system());

  SensorReading read() override;
  std::string summary() override;

  const std::vector<Group>& groups() const { return groups_; }

  // A four-character controller key that names one block's temperature ("Tp0C", "TC0P").
  static bool isBlockKey(const std::string& name);
  // `count` elements spread evenly over `items` (all of them when count < 1 or ≥ their number).
  template <typename T>
  static std::vector<T> spread(const std::vector<T>& items, int count);
  // The mean or the maximum; nothing for no values.
  static std::optional<double> combine(const std::vector<double>& values, Combine how);
  // A temperature worth counting: finite, above 5 and below 130 degrees; others are dropped
  // before a group is combined.
  static bool plausible(double celsius) {
    return std::isfinite(celsius) && celsius > 5 && celsius < 130;
  }
  // Halves away from zero, one decimal; a value that is not finite becomes 0.
  static double oneDecimal(double value);

 private:
  std::optional<double> readKey(const Key& key) const;
  std::optional<double> systemWatts();

  std::shared_ptr<Clock> clock_;
  std::vector<Group> groups_;
  std::vector<Group> zoneGroups_;
  std::vector<Fan> fans_;
  std::optional<RaplEnergy> power_;
  std::map<std::filesystem::path, double> last_;
  int phase_ = 0;
  // The previous energy reading and its time, for power as a difference.
  std::optional<std::pair<std::uint64_t, MonoTime>> energy_;
};

template <typename T>
std::vector<T> Sensors::spread(const std::vector<T>& items, int count) {
  if (count < 1 || static_cast<std::size_t>(count) >= items.size()) return items;
  std::vector<T> picked;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    picked.push_back(items[i * items.size() / static_cast<std::size_t>(count)]);
  return picked;
}

}  // namespace tessaranth
