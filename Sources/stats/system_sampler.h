#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "stats/sampler_sections.h"
#include "wire/json.h"

namespace tessaranth {

// Takes one statistics sample of this computer per call: the "mac" description, then the
// sections in a fixed order (processes, cpu, gpu, memory, sensors, power, disk, net), with the
// two costly ones (the process pass and the sensor reading) reused while younger than 1.9 s.
// It books the wall-clock and processor time of every section for the dump command. The first
// sample of a sampler only sets the reference points, so its owners take it and throw it away.
//
// One per statistics service while it samples (on "tessaranth.stats"), and one per dump command
// run (on its thread): calls must not overlap. Time comes from the injected clock.
class SystemSampler {
 public:
  struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
  };
  // One section's accumulated times, in milliseconds.
  struct Timing {
    double wall = 0;
    double cpu = 0;
  };

  struct Dependencies {
    std::shared_ptr<Clock> clock = Clock::system();
    // This thread's processor time in nanoseconds.
    std::function<std::uint64_t()> threadTime = &SystemSampler::threadCpuTime;
    // The fixed part of "mac"; none: MachineDescription::current().
    std::optional<JsonValue> fixed;
    // Seconds since 1970 of the boot (/proc/stat's btime).
    std::function<std::optional<std::int64_t>()> bootTime;
    // The main display's pixel size; none without a display.
    std::function<std::optional<PixelSize>()> display;
    SamplerSections sections;

    // This computer: its boot time, its session's display and its section readers.
    static Dependencies system();
  };

  static constexpr Duration kReuse = std::chrono::milliseconds(1900);
  static constexpr Duration kDisplayKept = std::chrono::seconds(10);
  static constexpr std::size_t kTopCount = 5;

  SystemSampler(std::string hostName, Dependencies dependencies);
  // This computer's sampler.
  explicit SystemSampler(std::string hostName);
  SystemSampler(const SystemSampler&) = delete;
  SystemSampler& operator=(const SystemSampler&) = delete;

  // One sample: the message object without "stream".
  JsonValue sample();
  // Per section, the times of every sample so far, the first included.
  const std::map<std::string, Timing>& timings() const { return timings_; }
  // The sensor reader's account of what it found.
  std::string sensorSummary() { return sections_.sensors->summary(); }

  // The firmware's model name for the host information's "model"; none when blank. Read once.
  static std::optional<std::string> modelName();
  // The pixel size of the main monitor of `displayName` (the session's display when none); none
  // without an X display (also on Wayland) or with a monitor of no width.
  static std::optional<PixelSize> mainDisplay(
      const std::optional<std::string>& displayName = std::nullopt);
  // CLOCK_THREAD_CPUTIME_ID in nanoseconds.
  static std::uint64_t threadCpuTime();

  // The statistics dump (`--stats`): a thrown-away sample, 0.5 s, then max(count, 1) samples a
  // second apart, each as "// sample i, N bytes" (N the compact size) and its indented JSON;
  // then "// sensors: " and the sensor summary, and "// ms per part over n+1 samples
  // (wall/cpu): " with every section's totals, the most wall-clock time first. `sleep` waits.
  static void dump(SystemSampler& sampler, std::int64_t count, std::ostream& out,
                   const std::function<void(Duration)>& sleep);
  // dump() of this computer's sampler, named as the host names itself, to standard output with
  // real sleeps. Returns the exit status, 0.
  static int debugRun(std::int64_t count);

 private:
  struct Kept {
    MonoTime at;
    std::any value;
  };

  JsonValue mac();
  const SensorReading& sensorReading();

  const std::string hostName_;
  const std::shared_ptr<Clock> clock_;
  const std::function<std::uint64_t()> threadTime_;
  const JsonValue fixed_;
  const std::function<std::optional<std::int64_t>()> bootTime_;
  const std::function<std::optional<PixelSize>()> display_;
  SamplerSections sections_;

  std::optional<MonoTime> lastAt_;
  std::optional<ProcessPass> procs_;
  std::optional<MonoTime> procsAt_;
  // Values kept between samples with the time they were taken: "sensors" (a SensorReading) and
  // "display" (an optional PixelSize). Each user decides how long its entry stays valid.
  std::map<std::string, Kept> kept_;
  std::map<std::string, Timing> timings_;
};

}  // namespace tessaranth
