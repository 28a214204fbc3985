/*
 * Assembles one statistics message per sample() call and books the time spent on each part. The
 * order of the parts matters: the process pass runs before the "cpu" section, which carries its
 * count, and the sensor reading before the "power" section, which is built from it. The process
 * pass, the sensor reading and the display size are kept for a while and reused, whereas disk and
 * net are handed the seconds since the previous sample. These times and kept values live in the
 * sampler, so successive samples depend on one another.
 */
#include "stats/system_sampler.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host/host_identity.h"
#include "platform/machine_info.h"
#include "platform/monitor.h"
#include "platform/x_connection.h"
#include "stats/machine_description.h"
#include "stats/system_stats_wire.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

SystemSampler::Dependencies SystemSampler::Dependencies::system() {
  Dependencies dependencies;
  // The bare name would find the member being assigned here, hence the namespace in front of the
  // call.
  dependencies.bootTime = [] { return tessaranth::bootTime(); };
  dependencies.display = [] { return mainDisplay(); };
  dependencies.sections = SamplerSections::system();
  return dependencies;
}

// Replaces what the caller left out: the system clock, the thread's CPU time and this machine's
// description. A missing boot time or display source becomes a function that returns nothing, so
// mac() can call both without a check.
SystemSampler::SystemSampler(std::string hostName, Dependencies dependencies)
    : hostName_(std::move(hostName)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Clock::system()),
      threadTime_(dependencies.threadTime ? std::move(dependencies.threadTime)
                                          : &SystemSampler::threadCpuTime),
      fixed_(dependencies.fixed ? std::move(*dependencies.fixed)
                                : MachineDescription::current().json()),
      bootTime_(dependencies.bootTime
                    ? std::move(dependencies.bootTime)
                    : std::function<std::optional<std::int64_t>()>([] { return std::nullopt; })),
      display_(dependencies.display
                   ? std::move(dependencies.display)
                   : std::function<std::optional<PixelSize>()>([] { return std::nullopt; })),
      sections_(std::move(dependencies.sections)) {
  // Has to come before the first sample, which calls through the section pointers without testing
  // them.
  sections_.complete();
}

SystemSampler::SystemSampler(std::string hostName)
    : SystemSampler(std::move(hostName), Dependencies::system()) {}

JsonValue SystemSampler::sample() {
  const MonoTime t0 = clock_->now();
  // On the first call there is no earlier sample, and 0 tells the sections so.
  const double elapsed = lastAt_ ? toSeconds(t0 - *lastAt_) : 0.0;
  lastAt_ = t0;
  MonoTime wallMark = t0;
  std::uint64_t cpuMark = threadTime_();
  // Books what has passed since the previous lap, so each call has to follow its part directly;
  // work placed between two laps is charged to the later one. The totals add up over the samples.
  const auto lap = [&](const char* name) {
    const MonoTime now = clock_->now();
    const std::uint64_t cpu = threadTime_();
    Timing& timing = timings_[name];
    timing.wall += millis(now - wallMark);
    // A thread clock never runs backwards; a fake one might, and then books nothing.
    timing.cpu += cpu >= cpuMark ? static_cast<double>(cpu - cpuMark) / 1e6 : 0.0;
    wallMark = now;
    cpuMark = cpu;
  };

  JsonValue object = JsonValue::object();
  object["v"] = SystemStatsWire::kVersion;
  object["mac"] = mac();
  lap("mac");

  // A pass without an interval has no "cpu" list and is never reused.
  const bool reuse = procs_ && procs_->top.contains("cpu") && procsAt_ && t0 - *procsAt_ < kReuse;
  if (!reuse) {
    // The interval runs from the last real pass, not from the last sample: with passes at 0 s and
    // 3 s and a reused one between them, the second gets 3.
    procs_ = sections_.processes->pass(procsAt_ ? toSeconds(t0 - *procsAt_) : 0.0);
    procsAt_ = t0;
  }
  lap("processes");

  JsonValue cpu = sections_.cpu->read();
  // The count below needs an object to go into, whatever the section returned.
  if (!cpu.is_object()) cpu = JsonValue::object();
  cpu["processes"] = procs_ ? procs_->count : 0;
  object["cpu"] = std::move(cpu);
  lap("cpu");

  // A section that returns nothing leaves its name out of the message.
  if (auto gpu = sections_.gpu->read()) object["gpu"] = std::move(*gpu);
  lap("gpu");

  object["memory"] = sections_.memory->read();
  lap("memory");

  const SensorReading& reading = sensorReading();
  lap("sensors");

  object["power"] = sections_.power->read(reading);
  lap("power");

  if (auto disk = sections_.disk->read(elapsed)) object["disk"] = std::move(*disk);
  lap("disk");

  if (auto net = sections_.net->read(elapsed)) object["net"] = std::move(*net);
  lap("net");

  if (procs_) {
    // Copied rather than moved, because the next sample may reuse the same pass.
    object["top"] = procs_->top;
    if (procs_->me) object["self"] = *procs_->me;
  }
  return object;
}

JsonValue SystemSampler::mac() {
  JsonValue section = fixed_;
  section["name"] = printable(hostName_);
  if (const auto boot = bootTime_(); boot && *boot > 0) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->wallNow().time_since_epoch())
            .count();
    // The boot time is compared with the wall clock, which can be set back; without the lower
    // bound the uptime could then go negative. A boot at 1,000 and a clock at 4,600 give 3600.
    section["uptime"] = std::max<std::int64_t>(now - *boot, 0);
  }

  const MonoTime t = clock_->now();
  // A null pointer means nothing fresh is kept; a pointer to an empty optional means the display
  // was asked for and there was none. Thus a machine without a display is not asked again on each
  // sample.
  const std::optional<PixelSize>* size = nullptr;
  if (auto it = kept_.find("display"); it != kept_.end() && t - it->second.at < kDisplayKept) {
    size = std::any_cast<std::optional<PixelSize>>(&it->second.value);
  }
  if (!size) {
    // The assignment yields the stored entry, so `size` points into kept_ and not at a temporary.
    Kept& entry = kept_["display"] = Kept{t, display_()};
    size = std::any_cast<std::optional<PixelSize>>(&entry.value);
  }
  if (*size && (*size)->width > 0) {
    section["display"] = {{"w", (*size)->width}, {"h", (*size)->height}};
  }
  return section;
}

const SensorReading& SystemSampler::sensorReading() {
  const MonoTime now = clock_->now();
  if (auto it = kept_.find("sensors"); it != kept_.end() && now - it->second.at < kReuse) {
    // The pointer form gives null when the stored type differs, and a fresh reading is then taken.
    if (const auto* reading = std::any_cast<SensorReading>(&it->second.value)) return *reading;
  }
  Kept& entry = kept_["sensors"] = Kept{now, sections_.sensors->read()};
  // The caller gets a reference into kept_, good until a later call replaces the entry.
  return *std::any_cast<SensorReading>(&entry.value);
}

std::optional<std::string> SystemSampler::modelName() {
  const auto& name = MachineDescription::current().modelName;
  if (!name) return std::nullopt;
  return printable(*name);
}

std::optional<SystemSampler::PixelSize> SystemSampler::mainDisplay(
    const std::optional<std::string>& displayName) {
  auto opened = displayName ? XConnection::open(*displayName) : XConnection::openSession();
  // Null when the variant holds something other than a connection, which counts as having no
  // display.
  auto* connection = std::get_if<std::unique_ptr<XConnection>>(&opened);
  if (!connection) return std::nullopt;
  const std::vector<Monitor> monitors = (*connection)->monitors();
  const Monitor* main = mainMonitor(monitors);
  if (!main || main->width <= 0) return std::nullopt;
  return PixelSize{main->width, main->height};
}

std::uint64_t SystemSampler::threadCpuTime() {
  timespec now = {};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  // Seconds and nanoseconds become one count: 2 s and 500 ns give 2,000,000,500.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void SystemSampler::dump(SystemSampler& sampler, std::int64_t count, std::ostream& out,
                         const std::function<void(Duration)>& sleep) {
  // Its result is dropped: this pass gives the next one an interval to measure rates over.
  sampler.sample();
  sleep(std::chrono::milliseconds(500));
  // A count of zero or less still prints one sample.
  const std::int64_t n = std::max<std::int64_t>(count, 1);
  for (std::int64_t i = 1; i <= n; ++i) {
    if (i > 1) sleep(std::chrono::seconds(1));
    const JsonValue object = sampler.sample();
    const Bytes compact = SystemStatsWire::encode(object, false);
    out << "// sample " << i << ", " << compact.size() << " bytes\n"
        << stringOf(SystemStatsWire::encode(object, true)) << "\n";
  }
  out << "// sensors: " << sampler.sensorSummary() << "\n";

  std::vector<std::pair<std::string, Timing>> parts(sampler.timings().begin(),
                                                    sampler.timings().end());
  // Slowest part first by wall time; parts with equal times keep their order.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.second.wall > b.second.wall; });
  // The extra one is the dropped first sample, whose times are in the totals too.
  std::string line = "// ms per part over " + std::to_string(n + 1) + " samples (wall/cpu): ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    char figures[64];
    std::snprintf(figures, sizeof figures, " %.2f/%.2f", parts[i].second.wall, parts[i].second.cpu);
    if (i > 0) line += ", ";
    line += parts[i].first + figures;
  }
  out << line << "\n";
  out.flush();
}

int SystemSampler::debugRun(std::int64_t count) {
  SystemSampler sampler(HostIdentity::currentHostName());
  dump(sampler, count, std::cout, [](Duration d) { std::this_thread::sleep_for(d); });
  return 0;
}

}  // namespace tessaranth
