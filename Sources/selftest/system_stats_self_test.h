#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "selftest/self_test.h"
#include "stats/sensors.h"
#include "stats/system_sampler.h"
#include "stats/system_stats_wire.h"

namespace tessaranth {

// The statistics groups of the self-test, in the runner's order: math, layout, wire and
// sensorMath run the pure helpers of the statistics on fixed fixtures and give the same outcome
// everywhere; real and sensors take samples and sensor readings of this machine, print report
// lines and measure what they cost. Each takes the runner's statistics callback; the live ones
// also take what they read and print through, so that tests hand in fakes and fixture trees.
// Nothing is kept between runs and a failing case never stops a group.
namespace SystemStatsSelfTest {

// The fixed waits of the step: 0.5 s once and 1.0 s six times in real.
inline constexpr Duration kPauses = std::chrono::milliseconds(6500);

// The helpers that the fixed groups check, the statistics' own by default; tests hand in broken
// ones.
struct PureParts {
  std::function<SystemStatsWire::CoreUse(const std::vector<std::uint32_t>& prev,
                                         const std::vector<std::uint32_t>& now)>
      coreUsage;
  // The `count` greatest by memory or else by processor.
  std::function<std::vector<SystemStatsWire::Proc>(const std::vector<SystemStatsWire::Proc>&,
                                                   bool byMemory, std::size_t count)>
      top;
  std::function<JsonValue(const std::vector<std::pair<std::string, int>>& levels, int cpus)>
      coreLayout;
  std::function<Bytes(const JsonValue& object, bool pretty)> encode;
  std::function<bool(const std::string& key)> isBlockKey;
  std::function<std::optional<double>(std::string_view type,
                                      const std::vector<std::uint8_t>& bytes)>
      decode;

  static PureParts product();
};

void math(const Check& check, const PureParts& parts = PureParts::product());
void layout(const Check& check, const PureParts& parts = PureParts::product());
void wire(const Check& check, const PureParts& parts = PureParts::product());
void sensorMath(const Check& check, const PureParts& parts = PureParts::product());

// Report lines (printed always, counted for nothing) and cases that cannot run here.
using Print = std::function<void(std::string_view line)>;
using Skip = std::function<void(std::string_view label, std::string_view reason)>;

// What real samples and compares against.
struct LiveParts {
  // A sampler named "Test Mac".
  std::function<std::unique_ptr<SystemSampler>()> sampler;
  // Online processors and the physical memory in bytes (pages × page size); 0 when unreadable.
  int cpus = 0;
  std::uint64_t memory = 0;
  // The cluster type of every processor in order ("P", "E"), or nothing when the machine does
  // not tell (see clusterTypes()).
  std::function<std::optional<std::vector<std::string>>()> clusterTypes;
  std::function<void(Duration)> sleep;
  // This thread's processor time in nanoseconds.
  std::function<std::uint64_t()> threadTime = &SystemSampler::threadCpuTime;
  Print print;

  // This machine, with real pauses.
  static LiveParts system(Print print);
};
void real(const Check& check, const LiveParts& parts);

// Processor cluster types from the hybrid core lists under `sys` (devices/cpu_core/cpus "P",
// devices/cpu_atom/cpus "E"): nothing unless both lists parse and together name every processor
// from 0 to cpus - 1 exactly once.
std::optional<std::vector<std::string>> clusterTypes(const std::filesystem::path& sys, int cpus);

struct SensorParts {
  Sensors::Roots roots;
  Print print;
  Skip skip;
  std::function<std::uint64_t()> threadTime = &SystemSampler::threadCpuTime;  // nanoseconds
  std::shared_ptr<Clock> clock = Clock::system();

  static SensorParts system(Print print, Skip skip);
};
void sensors(const Check& check, const SensorParts& parts);

}  // namespace SystemStatsSelfTest
}  // namespace tessaranth
