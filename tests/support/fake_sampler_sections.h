/*
 * Gives a statistics sampler made-up section readers whose time and cost the test controls. The
 * dependencies hand out the clock, a thread-time reading and eight readers, and each read passes
 * through one shared step that logs it and moves both times on. Counters, logs and settings sit in
 * the machine rather than in the readers, so a test can change a setting between samples and the
 * next read follows it. Some figures grow with each read, which lets a test tell a fresh value
 * from a kept one.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stats/sampler_sections.h"
#include "stats/system_sampler.h"
#include "support/manual_clock.h"

namespace tessaranth::test {

// A machine for the statistics sampler: section readers that record each call in order, take
// `cost` of virtual wall time and `cpuCost` of thread time, and answer with recognisable
// figures; a boot time and a display that the test sets. The test owns it; it must outlive
// every sampler made from it. Single-threaded, like the sampler.
class FakeMachine {
 public:
  explicit FakeMachine(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  // Readers' calls, in order ("cpu", "pass", "sensors", ...).
  std::vector<std::string> calls;
  // The interval each process pass and each disk read was given.
  std::vector<double> passIntervals;
  std::vector<double> diskIntervals;
  bool listingFails = false;
  Duration cost{0};
  std::uint64_t cpuCost = 0;
  std::uint64_t threadNanos = 0;
  std::optional<std::int64_t> boot;
  std::optional<SystemSampler::PixelSize> display;
  int displayReads = 0;
  int sensorReads = 0;
  int passes = 0;

  // Dependencies whose readers all report here.
  SystemSampler::Dependencies dependencies() {
    // Each call builds new readers over the same counters, so the figures carry on from one set to
    // the next: after two sensor reads through one set, the first read through another gives 43.
    SystemSampler::Dependencies d;
    d.clock = clock_;
    d.threadTime = [this] { return threadNanos; };
    d.fixed = JsonValue{{"model", "computer"}, {"chip", "Test CPU"}, {"os", "Test OS"}};
    d.bootTime = [this] { return boot; };
    // Counted so that a test can tell how often the display was looked up, even when the answer is
    // empty.
    d.display = [this] {
      ++displayReads;
      return display;
    };
    d.sections.cpu = std::make_unique<Cpu>(*this);
    d.sections.memory = std::make_unique<Memory>(*this);
    d.sections.processes = std::make_unique<Processes>(*this);
    d.sections.gpu = std::make_unique<Gpu>(*this);
    d.sections.sensors = std::make_unique<Sensors>(*this);
    d.sections.power = std::make_unique<Power>(*this);
    d.sections.disk = std::make_unique<Disk>(*this);
    d.sections.net = std::make_unique<Net>(*this);
    return d;
  }

 private:
  // Readers call this before they build their answer, so a read that gives nothing is still logged
  // and still costs time. With `cost` at zero the clock is left alone, while thread time grows by
  // `cpuCost` regardless; the sampler sees that growth through `threadTime`.
  void step(const char* name) {
    calls.emplace_back(name);
    if (cost.count() > 0) clock_->advance(cost);
    threadNanos += cpuCost;
  }

  struct Cpu final : CpuSection {
    explicit Cpu(FakeMachine& m) : m(m) {}
    JsonValue read() override {
      m.step("cpu");
      return {{"usage", 12.5}};
    }
    FakeMachine& m;
  };
  struct Memory final : MemorySection {
    explicit Memory(FakeMachine& m) : m(m) {}
    JsonValue read() override {
      m.step("memory");
      return {{"total", 1024}};
    }
    FakeMachine& m;
  };
  struct Processes final : ProcessSection {
    explicit Processes(FakeMachine& m) : m(m) {}
    // The first pass that succeeds answers pid 1 and count 101, the second pid 2 and count 102.
    ProcessPass pass(double elapsed) override {
      m.step("pass");
      m.passIntervals.push_back(elapsed);
      // A failed listing is logged with its interval but does not raise `passes`, so the numbering
      // of good passes has no gaps.
      if (m.listingFails) return {};
      const int number = ++m.passes;
      ProcessPass pass;
      pass.top["memory"] = JsonValue::array({{{"pid", number}, {"name", "p"}}});
      // Processor use needs an interval to measure over, so a pass with no elapsed time leaves out
      // the "cpu" list and gives only "memory".
      if (elapsed > 0) pass.top["cpu"] = JsonValue::array({{{"pid", number}, {"name", "p"}}});
      pass.me = JsonValue{{"cpu", 0.5}, {"memory", 4096}};
      pass.count = 100 + number;
      return pass;
    }
    FakeMachine& m;
  };
  struct Gpu final : GpuSection {
    explicit Gpu(FakeMachine& m) : m(m) {}
    std::optional<JsonValue> read() override {
      m.step("gpu");
      return std::nullopt;
    }
    FakeMachine& m;
  };
  struct Sensors final : SensorSection {
    explicit Sensors(FakeMachine& m) : m(m) {}
    SensorReading read() override {
      m.step("sensors");
      SensorReading reading;
      // The count goes up before it is added: the first read gives 41 degrees, the second 42.
      reading.temps["cpu"] = 40.0 + ++m.sensorReads;
      return reading;
    }
    std::string summary() override { return "cpu: TC0P (1)"; }
    FakeMachine& m;
  };
  struct Power final : PowerSection {
    explicit Power(FakeMachine& m) : m(m) {}
    // Temperatures are copied from the reading passed in, so the result shows which sensor read
    // the sampler handed on, be it new or kept.
    JsonValue read(const SensorReading& reading) override {
      m.step("power");
      JsonValue temps = JsonValue::object();
      for (const auto& [group, value] : reading.temps) temps[group] = value;
      return {{"thermal", "nominal"}, {"onAC", true}, {"temps", temps}};
    }
    FakeMachine& m;
  };
  struct Disk final : DiskSection {
    explicit Disk(FakeMachine& m) : m(m) {}
    std::optional<JsonValue> read(double elapsed) override {
      m.step("disk");
      m.diskIntervals.push_back(elapsed);
      return JsonValue{{"name", "root"}};
    }
    FakeMachine& m;
  };
  struct Net final : NetSection {
    explicit Net(FakeMachine& m) : m(m) {}
    std::optional<JsonValue> read(double) override {
      m.step("net");
      return std::nullopt;
    }
    FakeMachine& m;
  };

  std::shared_ptr<ManualClock> clock_;
};

}  // namespace tessaranth::test
