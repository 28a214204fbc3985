#include "stats/sampler_sections.h"

#include "stats/cpu_reader.h"
#include "stats/disk_reader.h"
#include "stats/drm_gpu.h"
#include "stats/memory_reader.h"
#include "stats/net_reader.h"
#include "stats/process_reader.h"
#include "stats/sensors.h"
#include "stats/system_power.h"

namespace tessaranth {

namespace {

// The answers of a machine on which the section could not be read.
class UnreadCpu final : public CpuSection {
 public:
  JsonValue read() override { return {{"levels", JsonValue::array()}}; }
};

// The same object MemoryReader gives when neither of its files can be read.
class UnreadMemory final : public MemorySection {
 public:
  JsonValue read() override { return {{"total", 0}}; }
};

// A default ProcessPass has an empty "top", no figures for this program and a count of 0, as after
// a failed listing.
class UnreadProcesses final : public ProcessSection {
 public:
  ProcessPass pass(double) override { return {}; }
};

class UnreadGpu final : public GpuSection {
 public:
  std::optional<JsonValue> read() override { return std::nullopt; }
};

class UnreadSensors final : public SensorSection {
 public:
  SensorReading read() override { return {}; }
  std::string summary() override { return "none"; }
};

class UnreadPower final : public PowerSection {
 public:
  JsonValue read(const SensorReading&) override { return {{"thermal", "nominal"}, {"onAC", true}}; }
};

class UnreadDisk final : public DiskSection {
 public:
  std::optional<JsonValue> read(double) override { return std::nullopt; }
};

class UnreadNet final : public NetSection {
 public:
  std::optional<JsonValue> read(double) override { return std::nullopt; }
};

template <typename Stand, typename Reader>
void fill(std::unique_ptr<Reader>& reader) {
  if (!reader) reader = std::make_unique<Stand>();
}

}  // namespace

// Readers already set are left alone, so a second call changes nothing.
void SamplerSections::complete() {
  fill<UnreadCpu>(cpu);
  fill<UnreadMemory>(memory);
  fill<UnreadProcesses>(processes);
  fill<UnreadGpu>(gpu);
  fill<UnreadSensors>(sensors);
  fill<UnreadPower>(power);
  fill<UnreadDisk>(disk);
  fill<UnreadNet>(net);
}

// Each call makes new readers, because some, such as NetReader and ProcessReader, keep previous
// figures that two samplers must not share.
SamplerSections SamplerSections::system() {
  // The machine's section readers join here as they are built; until then each section reads
  // as nothing found.
  SamplerSections sections;
  sections.cpu = std::make_unique<CpuReader>();
  sections.memory = std::make_unique<MemoryReader>();
  sections.processes = std::make_unique<ProcessReader>();
  sections.disk = std::make_unique<DiskReader>();
  sections.net = std::make_unique<NetReader>();
  sections.gpu = std::make_unique<DrmGpu>();
  sections.sensors = std::make_unique<Sensors>();
  sections.power = std::make_unique<SystemPower>();
  sections.complete();
  return sections;
}

}  // namespace tessaranth
