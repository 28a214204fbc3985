// The statistics message's writer against nlohmann's own dump() of the same 10 KB sample, in one
// run. Ours does more (sorted keys at every level, non-finite numbers as 0, shortest numbers,
// "\/"), once per watcher a second; this shows what that costs beside the plain serialiser.
//
// Prints `ratio stats-encode <nlohmann's time ÷ ours>`: above 1, ours is faster.
//
// Also the sampling itself on this machine, in processor time of the sampling thread: `latency
// stats-sample` (one whole sample with its encoding; its budget is 10 ms), `latency
// proc-read-all` (a plain loop reading every /proc/<pid>/stat once) and `ratio process-pass
// <plain loop ÷ process pass>` (the pass does that read plus its names and lists).
// Also ten sensor reads of a fixture tree the size of a large workstation (64 core inputs, four
// fans, two disks) against a plain loop reading the same files once each, in one run:
// `ratio sensors-read <plain loop's time ÷ ours>`, and `latency sensors-read` per read (the
// self-test wants under 4 ms of processor time).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hwmon_chips.h"
#include "platform/proc_folder.h"
#include "report.h"
#include "stats/process_reader.h"
#include "stats/sensors.h"
#include "stats/system_sampler.h"
#include "stats/system_stats_wire.h"
#include "wire/json.h"

namespace tessaranth {
namespace {

// A sample of the largest machines the host runs on (two 384-thread processors, so 768 "cores"
// figures) with processes of long names: about 10 KB compact, the size the message's budget
// allows for.
JsonValue recordedSample() {
  JsonValue sample = JsonValue::object();
  sample["v"] = 2;
  sample["mac"] = {{"model", "ProLiant DL385 Gen11"},
                   {"modelName", "ProLiant DL385 Gen11"},
                   {"chip", "AMD EPYC 9965 192-Core Processor"},
                   {"os", "Debian GNU/Linux 12 (bookworm)"},
                   {"build", "6.1.0-18-amd64"},
                   {"name", "Render farm 7"},
                   {"uptime", 18324311},
                   {"display", {{"w", 1920}, {"h", 1080}}}};
  JsonValue cores = JsonValue::array();
  for (int i = 0; i < 768; ++i) cores.push_back(0.1 * (i * 379 % 1001));
  sample["cpu"] = {{"cores", cores},
                   {"usage", 23.4},
                   {"user", 17.1},
                   {"system", 6.3},
                   {"levels", {{{"name", "Cores"}, {"first", 0}, {"count", 768}}}},
                   {"load", {181.52, 170.3, 160.98}},
                   {"processes", 4121}};
  sample["memory"] = {{"total", 1649267441664LL}, {"app", 912345678901LL},
                      {"wired", 18119393280LL},   {"compressed", 0},
                      {"used", 930465072181LL},   {"cached", 402272102400LL},
                      {"swapUsed", 524288000},    {"swapTotal", 8589930496LL},
                      {"pressure", "normal"},     {"freePercent", 41}};
  sample["power"] = {{"thermal", "nominal"},
                     {"temps", {{"cpu", 52.3}, {"cpuMax", 67.0}, {"gpu", 48.8}, {"ssd", 39.1}}},
                     {"fans",
                      {{{"rpm", 6311}, {"min", 1200}, {"max", 15600}},
                       {{"rpm", 6290}, {"min", 1200}, {"max", 15600}},
                       {{"rpm", 6402}, {"min", 1200}, {"max", 15600}},
                       {{"rpm", 6377}, {"min", 1200}, {"max", 15600}}}},
                     {"systemWatts", 914.7},
                     {"onAC", true}};
  sample["disk"] = {{"name", "root"},
                    {"total", 7681501126656LL},
                    {"free", 2113247150080LL},
                    {"read", 1048576},
                    {"write", 262144}};
  sample["net"] = {{"interface", "enp65s0f0np0"}, {"kind", "ethernet"}, {"name", "enp65s0f0np0"},
                   {"ip", "10.20.30.40"},         {"rx", 123456789},    {"tx", 98765432}};
  JsonValue byCpu = JsonValue::array();
  JsonValue byMemory = JsonValue::array();
  for (int i = 0; i < 5; ++i) {
    const SystemStatsWire::Proc proc{40000 + i, 0, 9731.25 / (i + 1), 91234567890LL / (i + 1)};
    const std::string name = "render-worker-" + std::to_string(i) + "-" + std::string(160, 'x');
    byCpu.push_back(SystemStatsWire::entry(proc, name));
    byMemory.push_back(SystemStatsWire::entry(proc, name + "/cache"));
  }
  sample["top"] = {{"cpu", byCpu}, {"memory", byMemory}};
  sample["self"] = {{"cpu", 1.2}, {"memory", 48234496}};
  sample["stream"] = {{"on", true},         {"path", "direct"}, {"fps", 60},   {"mbps", 18.4},
                      {"targetMbps", 20.0}, {"maxMbps", 40.0},  {"w", 1920},   {"h", 1080},
                      {"codec", "H.264"},   {"rtt", 4},         {"scale", 1.0}};
  return sample;
}

double secondsFor(const std::function<std::size_t()>& run) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < 50; ++i) bytes += run();
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const JsonValue& sample() {
  static const JsonValue value = recordedSample();
  return value;
}

std::size_t ours() { return SystemStatsWire::encode(sample(), false).size(); }
std::size_t theirs() { return sample().dump().size(); }

double interleavedRatio() {
  secondsFor(ours);
  secondsFor(theirs);
  std::vector<double> ratios;
  for (int round = 0; round < 41; ++round) {
    const bool oursFirst = round % 2 == 0;
    const double a = secondsFor(oursFirst ? ours : theirs);
    const double b = secondsFor(oursFirst ? theirs : ours);
    ratios.push_back(oursFirst ? b / a : a / b);
  }
  return bench::median(ratios);
}

void BM_OurEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours());
  state.counters["bytes"] = static_cast<double>(ours());
}
BENCHMARK(BM_OurEncode);

void BM_NlohmannDump(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(theirs());
}
BENCHMARK(BM_NlohmannDump);

// The real clock, one second later at every sample, so that no sample reuses the previous
// process pass: the figure is that of a whole sample.
class SteppingClock final : public Clock {
 public:
  MonoTime now() const override { return real_->now() + offset_; }
  WallTime wallNow() const override { return real_->wallNow(); }
  TimerHandle wakeAt(MonoTime deadline, std::function<void()> fire) override {
    return real_->wakeAt(deadline, std::move(fire));
  }
  void step() { offset_ += std::chrono::seconds(2); }

 private:
  const std::shared_ptr<Clock> real_ = Clock::system();
  Duration offset_{};
};

double cpuMillis(const std::function<void()>& run) {
  const std::uint64_t start = SystemSampler::threadCpuTime();
  run();
  return static_cast<double>(SystemSampler::threadCpuTime() - start) / 1e6;
}

// Every /proc/<pid>/stat read once, nothing kept.
void readAllStats() {
  const ProcFolder proc;
  std::size_t bytes = 0;
  std::string line;
  for (const std::int32_t pid : proc.pids()) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (std::getline(file, line)) bytes += line.size();
  }
  benchmark::DoNotOptimize(bytes);
}

void sampling() {
  SystemSampler::Dependencies dependencies = SystemSampler::Dependencies::system();
  dependencies.display = [] { return std::nullopt; };
  const auto clock = std::make_shared<SteppingClock>();
  dependencies.clock = clock;
  SystemSampler sampler("bench", std::move(dependencies));
  ProcessReader passes;
  passes.pass(0);
  sampler.sample();
  std::vector<double> samples, plain, pass;
  for (int i = 0; i < 30; ++i) {
    clock->step();
    samples.push_back(cpuMillis([&] {
      benchmark::DoNotOptimize(SystemStatsWire::encode(sampler.sample(), false).size());
    }));
    plain.push_back(cpuMillis(readAllStats));
    pass.push_back(cpuMillis([&] { benchmark::DoNotOptimize(passes.pass(1.0).count); }));
  }
  const double plainMedian = bench::median(plain);
  const double passMedian = bench::median(pass);
  std::printf("ratio process-pass %.3f\n", passMedian > 0 ? plainMedian / passMedian : 0.0);
  bench::printLatency("stats-sample", samples);
  bench::printLatency("proc-read-all", plain);
}

// A workstation's hwmon tree in a scratch folder, removed with the object.
class WorkstationTree {
 public:
  WorkstationTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sensors-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    write("hwmon/hwmon0/name", "coretemp");
    for (int i = 0; i < 64; ++i) {
      const auto stem = "hwmon/hwmon0/temp" + std::to_string(i + 2);
      write(stem + "_input", std::to_string(40000 + i * 100));
      write(stem + "_label", "Core " + std::to_string(i));
    }
    write("hwmon/hwmon1/name", "nct6798");
    for (int i = 1; i <= 4; ++i) write("hwmon/hwmon1/fan" + std::to_string(i) + "_input", "1200");
    for (int d = 0; d < 2; ++d) {
      const auto chip = "hwmon/hwmon" + std::to_string(d + 2);
      write(chip + "/name", "nvme");
      write(chip + "/temp1_input", "38000");
      write(chip + "/temp1_label", "Composite");
    }
  }
  ~WorkstationTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text << "\n";
  }
  std::filesystem::path root_;
};

void sensorsReadRatio() {
  WorkstationTree tree;
  const auto& root = tree.root();
  Sensors sensors({root / "hwmon", root / "thermal", root / "power_supply", root / "powercap"});
  std::vector<std::filesystem::path> files;
  for (const auto& chip : readHwmonChips(root / "hwmon")) {
    for (const auto& input : chip.temperatures) files.push_back(input.input);
    for (const auto& fan : chip.fans) files.push_back(fan.input);
  }
  auto tenReads = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(sensors.read());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto plainLoop = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      std::int64_t sum = 0;
      for (const auto& file : files) sum += sysfsNumber(file).value_or(0);
      benchmark::DoNotOptimize(sum);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  tenReads();
  plainLoop();
  std::vector<double> ratios, perRead;
  for (int round = 0; round < 21; ++round) {
    const bool oursFirst = round % 2 == 0;
    const double a = oursFirst ? tenReads() : plainLoop();
    const double b = oursFirst ? plainLoop() : tenReads();
    const double ourTime = oursFirst ? a : b;
    ratios.push_back((oursFirst ? b : a) / ourTime);
    perRead.push_back(ourTime / 10 * 1000);
  }
  std::printf("ratio sensors-read %.3f\n", bench::median(ratios));
  bench::printLatency("sensors-read", perRead);
}

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  std::fprintf(stderr, "stats-encode: sample of %zu bytes\n", tessaranth::ours());
  std::printf("ratio stats-encode %.3f\n", tessaranth::interleavedRatio());
  tessaranth::sampling();
  tessaranth::sensorsReadRatio();
  return 0;
}
