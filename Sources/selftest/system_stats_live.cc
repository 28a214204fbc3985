// The statistics groups that read this machine: a few real samples and the sensors, with what
// they cost.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "platform/hwmon_chips.h"
#include "platform/proc_figures.h"
#include "platform/sys_figures.h"
#include "platform/thermal_zones.h"
#include "selftest/label_text.h"
#include "selftest/system_stats_self_test.h"
#include "stats/system_stats_wire.h"

namespace tessaranth::SystemStatsSelfTest {
namespace {

// section() hands out references, so the empty object must outlive every call; a static one does.
const JsonValue& emptyObject() {
  static const JsonValue empty = JsonValue::object();
  return empty;
}

// The entry `key` of `object` when it is there and of the wanted kind; the sample's entries are
// read this way only, so that a missing or mistyped one takes its default.
const JsonValue* entryOf(const JsonValue& object, const char* key) {
  // find() is only called on objects, so a number or null in the object's place gives nullptr too.
  // The pointer refers into `object` and is good only as long as that lives unchanged. The kind of
  // the entry is left to the callers.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
// Never fails: a missing section becomes the shared empty object, in which each later lookup finds
// nothing and takes its own default. Lookups can therefore be chained without tests in between.
const JsonValue& section(const JsonValue& sample, const char* key) {
  const JsonValue* value = entryOf(sample, key);
  return value && value->is_object() ? *value : emptyObject();
}
std::optional<double> doubleAt(const JsonValue& object, const char* key) {
  const JsonValue* value = entryOf(object, key);
  // Whole numbers count as well, so a usage of exactly 12 reads as 12.0.
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}
// Strict about the kind: 3.0 is a floating-point number in JSON and gives nothing here.
std::optional<std::int64_t> integerAt(const JsonValue& object, const char* key) {
  const JsonValue* value = entryOf(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Values above INT64_MAX are held unsigned and would turn negative in the conversion, so they
  // count as missing.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return value->get<std::int64_t>();
}
std::string stringAt(const JsonValue& object, const char* key, std::string fallback = "") {
  const JsonValue* value = entryOf(object, key);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}
std::vector<JsonValue> objectsAt(const JsonValue& object, const char* key) {
  const JsonValue* value = entryOf(object, key);
  std::vector<JsonValue> out;
  if (!value || !value->is_array()) return out;
  for (const JsonValue& element : *value) {
    // All or nothing: a single element that isn't an object empties the whole list. Skipping it
    // instead would hide a malformed list from the checks on counts.
    if (!element.is_object()) return {};
    out.push_back(element);
  }
  return out;
}

// A value as a report line shows it: strings bare, numbers in their shortest form.
std::string shown(const JsonValue* value, const std::string& fallback) {
  if (!value) return fallback;
  if (value->is_string()) return value->get<std::string>();
  // Integers are dumped as they are, because going through double would lose digits above 2^53.
  if (value->is_number_integer()) return value->dump();
  if (value->is_number_float()) return LabelText::number(value->get<double>());
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  // A null entry is treated like a missing one, so a battery of null is reported as "none".
  if (value->is_null()) return fallback;
  return value->dump();
}

// Always passes three doubles, so the pattern may hold up to three floating-point conversions and
// no other kind. Text over 255 characters is cut.
std::string format(const char* pattern, double a, double b, double c) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

double millis(std::uint64_t nanos) { return static_cast<double>(nanos) / 1e6; }
double millis(Duration duration) { return toSeconds(duration) * 1000; }

// Adds up the CPU milliseconds of all parts. The timings accumulate over the sampler's life, so
// the cost of a stretch of samples is the difference between two calls.
double cpuMillisOf(const std::map<std::string, SystemSampler::Timing>& timings) {
  double total = 0;
  for (const auto& entry : timings) total += entry.second.cpu;
  return total;
}

// Matches by substring and in lower case only: "cpu-thermal" and "soc_thermal" count as processor
// zones.
bool isCpuZone(const std::string& type) {
  return type == "x86_pkg_temp" || type.find("cpu") != std::string::npos ||
         type.find("soc") != std::string::npos;
}

}  // namespace

LiveParts LiveParts::system(Print print) {
  LiveParts parts;
  parts.sampler = [] { return std::make_unique<SystemSampler>("Test Mac"); };
  // sysconf gives -1 on failure. Each figure then becomes 0 below rather than a huge number after
  // the cast to unsigned.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  parts.cpus = online > 0 ? static_cast<int>(online) : 0;
  // Both factors are widened before multiplying, so the product is made in 64 bits: 4194304 pages
  // of 4096 bytes are 17179869184 bytes.
  parts.memory = pages > 0 && pageSize > 0
                     ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                     : 0;
  const int cpus = parts.cpus;
  // Captures the count by value because `parts` is local to this function. The full name is needed
  // since the member clusterTypes would otherwise hide the free function.
  parts.clusterTypes = [cpus] { return SystemStatsSelfTest::clusterTypes("/sys", cpus); };
  parts.sleep = [](Duration duration) { std::this_thread::sleep_for(duration); };
  parts.threadTime = &SystemSampler::threadCpuTime;
  parts.print = std::move(print);
  return parts;
}

// Gives one letter per CPU, taken from the kernel's own lists of core kinds. With 12 CPUs, "0-7"
// under cpu_core and "8-11" under cpu_atom, the result is eight times P and then four times E.
// Anything incomplete gives nothing, which makes real() leave out its comparison.
std::optional<std::vector<std::string>> clusterTypes(const std::filesystem::path& sys, int cpus) {
  if (cpus <= 0) return std::nullopt;
  std::vector<std::string> types(static_cast<std::size_t>(cpus));
  for (const auto& [folder, type] : {std::pair<const char*, const char*>{"cpu_core", "P"},
                                     std::pair<const char*, const char*>{"cpu_atom", "E"}}) {
    // A machine with one kind of core lacks these folders and ends here.
    const auto text = procText(sys / "devices" / folder, "cpus");
    if (!text) return std::nullopt;
    const auto list = cpuListIn(*text);
    if (!list) return std::nullopt;
    for (int cpu : *list) {
      // A CPU outside the range, or one that already has a letter, makes the lists contradictory,
      // so none of it is used. The range test must come first because it guards the index.
      if (cpu < 0 || cpu >= cpus || !types[static_cast<std::size_t>(cpu)].empty())
        return std::nullopt;
      types[static_cast<std::size_t>(cpu)] = type;
    }
  }
  // A CPU that neither list mentions would leave a gap in the layout, so the whole answer is
  // dropped.
  for (const std::string& type : types) {
    if (type.empty()) return std::nullopt;
  }
  return types;
}

void real(const Check& check, const LiveParts& parts) {
  auto sampler = parts.sampler();
  // This result is dropped and the checks read a sample taken half a second later, so that figures
  // measured between two samples have a span to cover.
  sampler->sample();
  parts.sleep(std::chrono::milliseconds(500));
  // The sections below are references into this value, so it has to stay alive and unchanged to
  // the end of the function.
  const JsonValue sample = sampler->sample();
  const int ncpu = parts.cpus;

  const JsonValue& cpu = section(sample, "cpu");
  std::vector<double> cores;
  if (const JsonValue* list = entryOf(cpu, "cores"); list && list->is_array()) {
    for (const JsonValue& core : *list) {
      if (!core.is_number()) {
        // Clearing the list makes its size differ from the CPU count, so one malformed entry fails
        // the check instead of being passed over.
        cores.clear();
        break;
      }
      cores.push_back(core.get<double>());
    }
  }
  check(static_cast<int>(cores.size()) == ncpu &&
            std::all_of(cores.begin(), cores.end(), [](double v) { return v >= 0 && v <= 100; }),
        "stats: one reading per CPU (" + std::to_string(cores.size()) + " of " +
            std::to_string(ncpu) + ")");
  const auto usage = doubleAt(cpu, "usage");
  check(usage && *usage >= 0 && *usage <= 100,
        "stats: total CPU " + (usage ? shown(entryOf(cpu, "usage"), "-") : "-") + "%");

  const std::vector<JsonValue> levels = objectsAt(cpu, "levels");
  std::string levelText = "[";
  // The levels' counts must add up to the CPU count, as 8 + 4 does on a machine with 12. A level
  // without a count adds 0 and leaves the sum short.
  std::int64_t covered = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::int64_t count = integerAt(levels[i], "count").value_or(0);
    covered += count;
    levelText +=
        (i > 0 ? ", \"" : "\"") + stringAt(levels[i], "name") + " ×" + std::to_string(count) + "\"";
  }
  levelText += "]";
  check(covered == ncpu, "stats: levels cover every CPU " + levelText);

  const auto types = parts.clusterTypes ? parts.clusterTypes() : std::nullopt;
  // Compared only when the second source has a full answer and there are at least two levels; a
  // single level has no boundary that could be in the wrong place.
  if (types && static_cast<int>(types->size()) == ncpu && levels.size() >= 2) {
    std::string joined;
    for (const std::string& type : *types) joined += type;
    bool same = true;
    for (const JsonValue& level : levels) {
      const std::int64_t first = integerAt(level, "first").value_or(0);
      const std::int64_t count = integerAt(level, "count").value_or(0);
      // Keeps both indexes below inside `types`. A missing count reads as 0 and fails here as
      // well.
      if (count <= 0 || first < 0 || first + count > ncpu) {
        same = false;
        break;
      }
      for (std::int64_t i = first; i < first + count; ++i) {
        // Each CPU of a level must have the same letter as the level's first one. Two levels may
        // share a letter, since only a mix within one level is wrong.
        if ((*types)[static_cast<std::size_t>(i)] != (*types)[static_cast<std::size_t>(first)])
          same = false;
      }
    }
    check(same, "stats: layout matches the device tree's clusters " + joined);
  }

  const JsonValue& memory = section(sample, "memory");
  const std::int64_t total = integerAt(memory, "total").value_or(0);
  // The fallback of -1 fails the check on used memory; the label clips it to 0 so that the report
  // doesn't show a negative size.
  const std::int64_t used = integerAt(memory, "used").value_or(-1);
  check(total > 0 && static_cast<std::uint64_t>(total) == parts.memory, "stats: memory total");
  check(used > 0 && used <= total, "stats: memory used " +
                                       std::to_string(std::max<std::int64_t>(used, 0) / 1000000) +
                                       " MB of " + std::to_string(total / 1000000) + " MB");
  const std::set<std::string> pressures = {"normal", "warning", "critical"};
  check(pressures.count(stringAt(memory, "pressure")) > 0, "stats: memory pressure");

  const JsonValue& disk = section(sample, "disk");
  check(integerAt(disk, "free").value_or(-1) < integerAt(disk, "total").value_or(0),
        "stats: startup disk");

  // The process count travels inside the "cpu" section of this system's message.
  const auto processes = integerAt(cpu, "processes");
  check(processes && *processes >= 21,
        "stats: processes counted (" + std::to_string(processes.value_or(0)) + ")");

  const JsonValue& top = section(sample, "top");
  const auto byCpu = objectsAt(top, "cpu");
  const auto byMemory = objectsAt(top, "memory");
  // Both lists must be full with five entries, but only those of the memory list must have names.
  check(byCpu.size() == 5 && byMemory.size() == 5 &&
            std::all_of(byMemory.begin(), byMemory.end(),
                        [](const JsonValue& entry) { return !stringAt(entry, "name").empty(); }),
        "stats: top processes named");

  const auto own = integerAt(section(sample, "self"), "memory");
  check(own && *own > 0, "stats: this app's own use");

  const JsonValue& power = section(sample, "power");
  const std::set<std::string> thermal = {"nominal", "fair", "serious", "critical"};
  check(thermal.count(stringAt(power, "thermal")) > 0, "stats: thermal state");

  const JsonValue& mac = section(sample, "mac");
  const auto uptime = integerAt(mac, "uptime");
  check(!stringAt(mac, "chip").empty() && uptime && *uptime > 0, "stats: chip and uptime");

  const JsonValue* model = entryOf(mac, "modelName");
  if (!model) model = entryOf(mac, "model");
  const JsonValue& net = section(sample, "net");
  // A report line only: its entries differ between machines, so a missing one is printed as "-",
  // "none" or "no" and fails nothing.
  parts.print(
      "stats: this Mac: " + shown(model, "-") + ", " + shown(entryOf(mac, "chip"), "-") + ", " +
      shown(entryOf(mac, "os"), "-") + "; gpu " + (entryOf(sample, "gpu") ? "yes" : "no") +
      "; battery " + shown(entryOf(power, "battery"), "none") + ", health " +
      shown(entryOf(power, "health"), "-") + ", " + shown(entryOf(power, "systemWatts"), "-") +
      " W; net " + shown(entryOf(net, "kind"), "none") + " " +
      (entryOf(net, "wifi") ? "with Wi-Fi details" : ""));

  // Taken after the first two samples, so that their cost, including any first-time work, stays
  // out of the average.
  const double partsBefore = cpuMillisOf(sampler->timings());
  double encoding = 0;
  std::size_t length = 0;
  for (int i = 0; i < 6; ++i) {
    parts.sleep(std::chrono::seconds(1));
    const JsonValue next = sampler->sample();
    // Only the encoding is timed here, as the sampler keeps its own timings. The clock counts this
    // thread's CPU time, so the sleep would add nothing noticeable anyway.
    const std::uint64_t start = parts.threadTime();
    const Bytes bytes = SystemStatsWire::encode(next, false);
    encoding += millis(parts.threadTime() - start);
    length = bytes.size();
  }
  // Average per sample, and with one sample a second also the milliseconds of CPU per second. One
  // percent of a core is 10 ms a second, hence cost / 10: 5 ms is 0.50%.
  const double cost = (encoding + cpuMillisOf(sampler->timings()) - partsBefore) / 6;
  char line[256];
  std::snprintf(line, sizeof line,
                "stats: %.2f ms of CPU a second while watched (%.2f%% of one core), %zu bytes of "
                "JSON",
                cost, cost / 10, length);
  parts.print(line);

  // Copied to a vector because a map can't be ordered by its values. The slowest part comes first,
  // and the stable sort keeps equal ones in the order of their names.
  std::vector<std::pair<std::string, SystemSampler::Timing>> byWall(sampler->timings().begin(),
                                                                    sampler->timings().end());
  std::stable_sort(byWall.begin(), byWall.end(),
                   [](const auto& a, const auto& b) { return a.second.wall > b.second.wall; });
  // The eight samples are the two at the top and the six of the loop. Unlike `cost`, these totals
  // cover all of them.
  std::string perPart = "stats: per part, ms over 8 samples (wall/cpu): ";
  for (std::size_t i = 0; i < byWall.size(); ++i) {
    std::snprintf(line, sizeof line, "%s %.1f/%.1f", byWall[i].first.c_str(), byWall[i].second.wall,
                  byWall[i].second.cpu);
    perPart += (i > 0 ? ", " : "") + std::string(line);
  }
  parts.print(perPart);
  // Limits are 10 ms of CPU per sample and 16000 bytes for the last message.
  check(cost < 10.0 && length < 16000, "stats: a sample is cheap");
}

// The roots and the clock keep the values SensorParts starts with; only the output, the skip
// report and the CPU clock are set here.
SensorParts SensorParts::system(Print print, Skip skip) {
  SensorParts parts;
  parts.print = std::move(print);
  parts.skip = std::move(skip);
  parts.threadTime = &SystemSampler::threadCpuTime;
  return parts;
}

void sensors(const Check& check, const SensorParts& parts) {
  // Setting up is timed apart from reading, with the same clock that Sensors is given, so a
  // substituted clock governs both.
  const MonoTime setUpStart = parts.clock->now();
  Sensors sensors(parts.roots, parts.clock);
  const double setUp = millis(parts.clock->now() - setUpStart);
  char line[256];
  std::snprintf(line, sizeof line, " (set up in %.0f ms)", setUp);
  parts.print("sensors: " + sensors.summary() + line);

  const SensorReading reading = sensors.read();
  // Clusters of their own sensor family exist only on the other platform's own processors.
  if (parts.skip) parts.skip("sensors: CPU temperature on Apple silicon", "no Apple silicon");

  // A sensor this machine lacks gives nothing, and the checks below are then left out rather than
  // failed.
  const auto temp = [&](const char* key) -> std::optional<double> {
    const auto it = reading.temps.find(key);
    if (it == reading.temps.end()) return std::nullopt;
    return it->second;
  };
  const auto cpu = temp("cpu");
  const auto cpuMax = temp("cpuMax");
  if (cpu && cpuMax) {
    // The hottest reading can't lie below the general one, so values swapped between the two keys
    // fail even when both are in range.
    check(*cpu >= 20 && *cpu <= 110 && *cpuMax >= *cpu && *cpuMax < 115,
          "sensors: CPU " + LabelText::number(*cpu) + " °C, hottest " + LabelText::number(*cpuMax) +
              " °C");
  }
  struct Range {
    const char* key;
    const char* name;
    double low;
    double high;
  };
  // Each kind has its own plausible range in °C, wide enough for an idle and a busy machine.
  for (const Range& range : {Range{"gpu", "GPU", 20, 110}, Range{"ssd", "SSD", 15, 90},
                             Range{"battery", "battery", 10, 60}}) {
    if (const auto value = temp(range.key)) {
      check(*value >= range.low && *value <= range.high,
            std::string("sensors: ") + range.name + " " + LabelText::number(*value) + " °C");
    }
  }
  for (std::size_t i = 0; i < reading.fans.size(); ++i) {
    const SensorReading::Fan& fan = reading.fans[i];
    // A fan may turn up to 1500 rpm above its stated maximum: with a maximum of 5000, a reading of
    // 6400 passes. The minimum must be strictly below the maximum, so a fan with both at 0 fails.
    check(fan.rpm >= 0 && fan.rpm <= fan.max + 1500 && fan.min < fan.max,
          "sensors: fan " + std::to_string(i + 1) + " at " + std::to_string(fan.rpm) + " rpm (" +
              std::to_string(fan.min) + "–" + std::to_string(fan.max) + ")");
  }
  if (reading.systemWatts) {
    check(*reading.systemWatts > 1 && *reading.systemWatts < 400,
          "sensors: the Mac draws " + LabelText::number(*reading.systemWatts) + " W (psys)");
  }

  // The thermal zones stand in for the other platform's fallback sensors: when processor zones
  // exist, one of them must read a plausible temperature.
  const auto zones = readThermalZones(parts.roots.thermal);
  // Without any processor zone the block is skipped, since there would be nothing to expect from
  // it.
  if (std::any_of(zones.begin(), zones.end(),
                  [](const ThermalZone& zone) { return isCpuZone(zone.type); })) {
    const std::uint64_t start = parts.threadTime();
    int plausible = 0;
    std::optional<double> hottest;
    for (const ThermalZone& zone : zones) {
      const auto value = sysfsNumber(zone.input);
      if (!value) continue;
      // The files hold thousandths of a degree: 45000 is 45.0 °C.
      const double celsius = static_cast<double>(*value) / 1000;
      if (!Sensors::plausible(celsius)) continue;
      // Zones of every type count as plausible, but only processor zones can set `hottest`, which
      // decides the check.
      ++plausible;
      // value_or(celsius) lets the first processor zone stand as it is, where a start value of 0
      // would hide readings below zero.
      if (isCpuZone(zone.type)) hottest = std::max(hottest.value_or(celsius), celsius);
    }
    const double took = millis(parts.threadTime() - start);
    char label[256];
    std::snprintf(label, sizeof label,
                  "sensors: zone fallback, %d of %d zones plausible, hottest %.1f °C (%.2f ms)",
                  plausible, static_cast<int>(zones.size()), hottest.value_or(0), took);
    check(hottest.has_value(), label);
  }

  // Ten reads are timed together because one is short for the clock. The read made above isn't
  // included. CPU time covers this thread's work, while wall time also includes waiting for a slow
  // sensor.
  const std::uint64_t cpuStart = parts.threadTime();
  const MonoTime wallStart = parts.clock->now();
  for (int i = 0; i < 10; ++i) sensors.read();
  const double cpuPerRead = millis(parts.threadTime() - cpuStart) / 10;
  const double wallPerRead = millis(parts.clock->now() - wallStart) / 10;
  // One read every two seconds is half a read per second, hence the division by 2: 3 ms per read
  // is 1.5 ms a second.
  parts.print(
      format("sensors: a read takes %.2f ms of CPU (%.1f ms wall), %.2f ms a second at "
             "one read every 2 s",
             cpuPerRead, wallPerRead, cpuPerRead / 2));
  // Only CPU time is limited; a read that waits long but works little passes.
  check(cpuPerRead < 4.0, "sensors: a read is cheap");
}

}  // namespace tessaranth::SystemStatsSelfTest
