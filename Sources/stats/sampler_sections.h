#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "stats/sensor_reading.h"
#include "wire/json.h"

namespace tessaranth {

// The readers of the statistics sections, one small interface each, so that the sampler's order,
// reuse and timings do not depend on the machine and tests drive them with fakes. A reader
// belongs to one sampler and keeps its own reference points (the previous ticks, counters and
// process times) for as long as that sampler lives. Readers never throw and never log: what
// cannot be read is left out, as the message's rules say. Called on the sampler's thread only.

// "cpu" without "processes"; each call replaces the reference ticks.
class CpuSection {
 public:
  virtual ~CpuSection() = default;
  virtual JsonValue read() = 0;
};

// "memory".
class MemorySection {
 public:
  virtual ~MemorySection() = default;
  virtual JsonValue read() = 0;
};

// What one pass over every process gives: the "top" object ({} when the listing failed; "cpu"
// only when the pass covered an interval), this program's "self" object, the pid count.
struct ProcessPass {
  JsonValue top = JsonValue::object();
  std::optional<JsonValue> me;
  std::int64_t count = 0;
};

// One process pass over `elapsed` seconds since the previous one (0: none before).
class ProcessSection {
 public:
  virtual ~ProcessSection() = default;
  virtual ProcessPass pass(double elapsed) = 0;
};

// "gpu", when the machine reports one.
class GpuSection {
 public:
  virtual ~GpuSection() = default;
  virtual std::optional<JsonValue> read() = 0;
};

// The temperature, fan and power sensors, and a one-line account of what was found for the
// dump command.
class SensorSection {
 public:
  virtual ~SensorSection() = default;
  virtual SensorReading read() = 0;
  virtual std::string summary() = 0;
};

// "power", made with a sensor reading.
class PowerSection {
 public:
  virtual ~PowerSection() = default;
  virtual JsonValue read(const SensorReading& reading) = 0;
};

// "disk" and "net", with the rates over `elapsed` seconds since the previous sample (0: none).
class DiskSection {
 public:
  virtual ~DiskSection() = default;
  virtual std::optional<JsonValue> read(double elapsed) = 0;
};
class NetSection {
 public:
  virtual ~NetSection() = default;
  virtual std::optional<JsonValue> read(double elapsed) = 0;
};

// One sampler's readers. A reader left empty reads as a machine where nothing could be read:
// "cpu" with empty "levels", "memory" with "total" 0, a failed process listing, no "gpu", no
// sensors (summary "none"), "power" with "thermal" "nominal" and "onAC" true, no "disk", no
// "net".
struct SamplerSections {
  std::unique_ptr<CpuSection> cpu;
  std::unique_ptr<MemorySection> memory;
  std::unique_ptr<ProcessSection> processes;
  std::unique_ptr<GpuSection> gpu;
  std::unique_ptr<SensorSection> sensors;
  std::unique_ptr<PowerSection> power;
  std::unique_ptr<DiskSection> disk;
  std::unique_ptr<NetSection> net;

  // Every empty reader replaced by its nothing-read stand-in.
  void complete();
  // This machine's readers, for one sampler.
  static SamplerSections system();
};

}  // namespace tessaranth
