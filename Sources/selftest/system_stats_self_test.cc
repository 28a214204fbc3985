// The statistics groups' fixed cases: tick and memory arithmetic, the Wi-Fi words, the top
// lists, the processor layout, the message's JSON text and the sensor helpers.
#include "selftest/system_stats_self_test.h"

#include <cmath>
#include <limits>
#include <utility>

#include "stats/memory_reader.h"
#include "stats/smc.h"
#include "wire/msg_type.h"

namespace tessaranth::SystemStatsSelfTest {
namespace {

using Proc = SystemStatsWire::Proc;

// Gives 0 for a non-object, a missing key and a non-integer alike, so a case that expects 0 must
// also ask contains().
std::uint64_t integerAt(const JsonValue& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number_integer()) return 0;
  return object[key].get<std::uint64_t>();
}

// Keeps the input's order, so comparing the result checks the ranking and not just which processes
// are in it.
std::vector<std::int32_t> pids(const std::vector<Proc>& procs) {
  std::vector<std::int32_t> out;
  for (const Proc& proc : procs) out.push_back(proc.pid);
  return out;
}

// "name:first+count" for every entry of a "levels" list.
std::vector<std::string> ranges(const JsonValue& levels) {
  // A missing field arrives here as null and is dumped as text, so a malformed entry shows up as a
  // mismatch in the comparison.
  const auto text = [](const JsonValue& value) -> std::string {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return value.dump();
  };
  std::vector<std::string> out;
  // An empty result matches no row of layout(), since each row expects at least one entry.
  if (!levels.is_array()) return out;
  for (const JsonValue& level : levels) {
    if (!level.is_object()) {
      out.push_back("?");
      continue;
    }
    out.push_back(text(level.value("name", JsonValue())) + ":" +
                  text(level.value("first", JsonValue())) + "+" +
                  text(level.value("count", JsonValue())));
  }
  return out;
}

// A meminfo reading in bytes, as memInfoIn gives it.
std::map<std::string, std::uint64_t> memoryFixture() {
  // The figures add up to what math() expects: 100 + 200 + 30 + 70 is the wired 400, Zswap the
  // compressed 400, and 3000 + 500 the cached 3500.
  return {{"MemTotal", 16000}, {"AnonPages", 5000},    {"Unevictable", 100}, {"SUnreclaim", 200},
          {"KernelStack", 30}, {"PageTables", 70},     {"Zswap", 400},       {"Cached", 3000},
          {"Buffers", 500},    {"MemAvailable", 8000}, {"SwapTotal", 2000},  {"SwapFree", 1500}};
}

}  // namespace

PureParts PureParts::product() {
  PureParts parts;
  parts.coreUsage = &SystemStatsWire::coreUsage;
  // Bridges two signatures: the groups choose the ranking with a bool, while the wire helper takes
  // a pointer to the member to rank by.
  parts.top = [](const std::vector<Proc>& procs, bool byMemory, std::size_t count) {
    return byMemory ? SystemStatsWire::top(procs, &Proc::memory, count)
                    : SystemStatsWire::top(procs, &Proc::cpu, count);
  };
  parts.coreLayout = &SystemStatsWire::coreLayout;
  parts.encode = &SystemStatsWire::encode;
  parts.isBlockKey = &Sensors::isBlockKey;
  parts.decode = &SMC::decode;
  return parts;
}

// Only the core usage and top list cases go through `parts`; the memory, rate, rounding and Wi-Fi
// cases call the product directly, so a broken helper handed in cannot reach them.
void math(const Check& check, const PureParts& parts) {
  check(outcomeOf([&] {
          // The ticks grow by 60, 20, 100 and 20, 200 in all. The third counter is the idle one,
          // so busy is 100 / 200 = 50 %. User takes the first and the fourth, 80 / 200 = 40 %, and
          // system 20 / 200 = 10 %.
          const auto use = parts.coreUsage({100, 50, 800, 50}, {160, 70, 900, 70});
          return use.busy == 50 && use.user == 40 && use.system == 10;
        }),
        "stats: core usage from ticks");
  check(outcomeOf([&] {
          // The first counter stands 10 below 2^32 and ends at 10, so its unsigned difference is
          // 20. With 20 idle ticks beside it, half the time is busy.
          const auto use = parts.coreUsage({4294967286u, 0, 0, 0}, {10, 0, 20, 0});
          return std::abs(use.busy - 50) < 0.001;
        }),
        "stats: core usage across a counter wrap");
  check(outcomeOf([&] {
          // No counter moved, so the total is 0 and a plain division would be 0 / 0; the reading
          // has to count as idle.
          return parts.coreUsage({1, 2, 3, 4}, {1, 2, 3, 4}).busy == 0;
        }),
        "stats: idle reading without ticks");
  check(outcomeOf([&] {
          // One earlier counter against four later ones: lists of unequal length must give 0 and
          // not be read past the shorter end.
          return parts.coreUsage({1}, {1, 2, 3, 4}).busy == 0;
        }),
        "stats: malformed reading");

  // The memory rule as the memory section applies it to every sample.
  check(outcomeOf([] {
          const JsonValue memory = MemoryReader::section(memoryFixture(), std::nullopt);
          return integerAt(memory, "app") == 5000 && integerAt(memory, "wired") == 400 &&
                 integerAt(memory, "compressed") == 400 && integerAt(memory, "cached") == 3500;
        }),
        "stats: memory breakdown");
  check(outcomeOf([] {
          // With the parts fixed by the case above, this holds `used` to 5000 + 400 + 400 = 5800.
          const JsonValue memory = MemoryReader::section(memoryFixture(), std::nullopt);
          return integerAt(memory, "used") == integerAt(memory, "app") +
                                                  integerAt(memory, "wired") +
                                                  integerAt(memory, "compressed");
        }),
        "stats: memory used = app + wired + compressed");
  check(outcomeOf([] {
          // More swap free than there is swap (a reading torn between two lines) and no anonymous
          // pages: nothing goes below 0.
          auto figures = memoryFixture();
          figures["AnonPages"] = 0;
          figures["SwapFree"] = 3000;
          const JsonValue memory = MemoryReader::section(figures, std::nullopt);
          // contains() tells a real 0 from a missing key, which integerAt() would also give as 0.
          // Swap would be 2000 - 3000, which wraps to a huge number in unsigned arithmetic. `used`
          // is left with 0 + 400 + 400 = 800.
          return memory.contains("app") && integerAt(memory, "app") == 0 &&
                 memory.contains("swapUsed") && integerAt(memory, "swapUsed") == 0 &&
                 integerAt(memory, "used") == 800;
        }),
        "stats: app memory never negative");
  check(outcomeOf([] {
          // 2000 bytes in 2 seconds are 1000 a second. A counter that fell, from 5000 to 1000,
          // gives 0 and not a negative rate.
          return SystemStatsWire::counterRate(1000, 3000, 2.0) == 1000 &&
                 SystemStatsWire::counterRate(5000, 1000, 1.0) == 0;
        }),
        "stats: interface bytes");
  // Here a fall means a 32-bit wrap: 296 bytes up to 2^32 and 704 after it make 1000.
  // counterRate() answers a fall with 0 instead.
  check(outcomeOf([] { return SystemStatsWire::wrappingRate(4294967000u, 704, 1.0) == 1000; }),
        "stats: interface bytes across a wrap");
  check(outcomeOf([] {
          // 2.25 is exact in binary and so a true tie: it must round away from zero on both sides,
          // where rounding to even would give 2.2.
          return SystemStatsWire::rounded(12.34, 1) == 12.3 &&
                 SystemStatsWire::rounded(2.25, 1) == 2.3 &&
                 SystemStatsWire::rounded(-2.25, 1) == -2.3 &&
                 SystemStatsWire::rounded(0.04, 1) == 0.0 && Sensors::oneDecimal(2.25) == 2.3 &&
                 SystemStatsWire::entry({1, 1, 12.345, 0}, "x").value("cpu", 0.0) == 12.3;
        }),
        "stats: one decimal");
  check(outcomeOf([] {
          const auto level = [](double avg10) {
            // The figures are empty, so the level has to come from avg10 alone. The three values
            // lie inside their levels and leave the exact limits open.
            return MemoryReader::section({}, avg10).value("pressure", std::string());
          };
          return level(45) == "critical" && level(12) == "warning" && level(3) == "normal";
        }),
        "stats: pressure levels");
  check(outcomeOf([] {
          return SystemStatsWire::band(2) == std::optional<std::string>("5 GHz") &&
                 SystemStatsWire::width(3) == std::optional<int>(80) &&
                 SystemStatsWire::phy(6) == std::optional<std::string>("Wi-Fi 6 (802.11ax)") &&
                 !SystemStatsWire::band(0);
        }),
        "stats: Wi-Fi words");
  // Pids 9 and 7 tie at 5.0 with 9 listed first, so the expected 3, 7, 9 shows that the lower pid
  // wins and not the input order. By memory the same two lead, with 900 and 300.
  const std::vector<Proc> procs = {
      {9, 1, 5.0, 300}, {3, 1, 50.0, 100}, {7, 1, 5.0, 900}, {1, 1, 0.0, 200}};
  check(outcomeOf([&] {
          return pids(parts.top(procs, false, 3)) == std::vector<std::int32_t>{3, 7, 9};
        }),
        "stats: top by CPU (ties by pid)");
  check(outcomeOf([&] {
          return pids(parts.top(procs, true, 2)) == std::vector<std::int32_t>{7, 9};
        }),
        "stats: top by memory");
}

void layout(const Check& check, const PureParts& parts) {
  struct Row {
    const char* label;
    std::vector<std::pair<std::string, int>> levels;
    int cpus;
    std::vector<std::string> expected;
  };
  // Levels go in with the faster cores first, but processor numbers are given out from the last
  // level up: the 4 efficiency cores take 0 to 3, so performance starts at 4. When the counts miss
  // the total (8 against 10) or there are no levels, one "Cores" group covers every processor.
  const std::vector<Row> rows = {
      {"stats: M1 layout (efficiency cores first)",
       {{"Performance", 4}, {"Efficiency", 4}},
       8,
       {"Performance:4+4", "Efficiency:0+4"}},
      {"stats: M5 Pro layout",
       {{"Super", 6}, {"Performance", 12}},
       18,
       {"Super:12+6", "Performance:0+12"}},
      {"stats: counts that don't add up", {{"Performance", 8}}, 10, {"Cores:0+10"}},
      {"stats: no levels (Intel)", {}, 4, {"Cores:0+4"}},
  };
  for (const Row& row : rows) {
    check(outcomeOf([&] { return ranges(parts.coreLayout(row.levels, row.cpus)) == row.expected; }),
          row.label);
  }
}

void wire(const Check& check, const PureParts& parts) {
  // The keys go in as v, cpu, mac and usage before cores, so only an encoder that sorts at both
  // depths matches the expected text.
  JsonValue sample = JsonValue::object();
  sample["v"] = 1;
  sample["cpu"] = JsonValue{{"usage", 12.3}, {"cores", JsonValue::array({1.5, 99.9})}};
  sample["mac"] = JsonValue{{"name", "M"}};
  const std::string expected =
      R"({"cpu":{"cores":[1.5,99.9],"usage":12.3},"mac":{"name":"M"},"v":1})";

  std::string text;
  // Runs ahead of check() because the label quotes `text`: the order in which a call's arguments
  // are evaluated is not fixed, so the label could otherwise be built while `text` is still empty.
  const bool same = outcomeOf([&] {
    const Bytes bytes = parts.encode(sample, false);
    text.assign(bytes.begin(), bytes.end());
    return text == expected;
  });
  check(same, "stats: json, sorted, short decimals (" + text + ")");
  check(outcomeOf([&] { return parts.encode(sample, false) == parts.encode(sample, false); }),
        "stats: same sample, same bytes");
  // A changed message number stops the build, so the check below can only pass and just puts the
  // case in the report.
  static_assert(static_cast<int>(MsgType::systemStats) == 15 &&
                static_cast<int>(MsgType::statsRequest) == 73);
  check(true, "stats: message types");
}

void sensorMath(const Check& check, const PureParts& parts) {
  check(outcomeOf([] {
          const double nan = std::numeric_limits<double>::quiet_NaN();
          const double infinity = std::numeric_limits<double>::infinity();
          // Both limits are themselves refused: 5 and 130 fail while 5.1 and 129.9 pass. NaN needs
          // its own case because every ordered comparison with it is false, so a test for "too low
          // or too high" would let it through.
          return !Sensors::plausible(nan) && !Sensors::plausible(infinity) &&
                 !Sensors::plausible(5) && Sensors::plausible(5.1) && Sensors::plausible(129.9) &&
                 !Sensors::plausible(130);
        }),
        "sensors: plausible readings only");
  check(outcomeOf([] {
          const std::vector<double> values = {40, 50, 90};
          return Sensors::combine(values, Sensors::Combine::hottest) == 90.0 &&
                 Sensors::combine(values, Sensors::Combine::average) == 60.0;
        }),
        "sensors: average and hottest");
  check(outcomeOf([&] {
          for (const char* key : {"Tp0C", "Tm1E", "Tg1k", "TC0P", "TCXC", "TG0D"}) {
            if (!parts.isBlockKey(key)) return false;
          }
          // Near misses: "TCHP" and "TCMb" start like the accepted "TC0P" and "TCXC", so the first
          // two letters cannot decide alone, and "Tp" is too short.
          for (const char* key : {"TCHP", "TCMb", "TfCB", "Tp", "TVDc"}) {
            if (parts.isBlockKey(key)) return false;
          }
          return true;
        }),
        "sensors: per-block keys");
  check(outcomeOf([] {
          std::vector<int> forty;
          for (int i = 0; i < 40; ++i) forty.push_back(i);
          // 40 items cut to 4 give a step of 10 from the first one, so the last item, 39, is not
          // picked. A list shorter than the limit comes back whole.
          if (Sensors::spread(forty, 4) != std::vector<int>{0, 10, 20, 30}) return false;
          return Sensors::spread(std::vector<int>{1, 2}, 12) == std::vector<int>{1, 2};
        }),
        "sensors: spread");
  check(outcomeOf([&] {
          // Read from the last byte, this is 0x428F0000: exponent 6 and fraction 1.1171875, so 64
          // × 1.1171875 = 71.5, exact enough for ==.
          return parts.decode("flt ", {0x00, 0x00, 0x8F, 0x42}) == 71.5;
        }),
        "smc: flt (little-endian float)");
  check(outcomeOf([&] {
          struct Row {
            const char* type;
            std::vector<std::uint8_t> bytes;
            std::optional<double> expected;
          };
          // Unlike "flt ", these types put the high byte first: 0x2F80 / 256 = 47.5, 0x1A90 / 4 =
          // 1700 and 0x0102 = 258. An unknown type, or too few bytes for a float, must give no
          // value rather than 0.
          const std::vector<Row> rows = {
              {"sp78", {0x2F, 0x80}, 47.5},
              {"fpe2", {0x1A, 0x90}, 1700.0},
              {"ui8 ", {0x02}, 2.0},
              {"ui16", {0x01, 0x02}, 258.0},
              {"ioft", {0, 0, 0, 0}, std::nullopt},
              {"flt ", {0x01}, std::nullopt},
          };
          for (const Row& row : rows) {
            if (parts.decode(row.type, row.bytes) != row.expected) return false;
          }
          return true;
        }),
        "smc: fixed point, integers, unknown types");
  check(outcomeOf(
            [] { return SMC::code("F0Ac") == 1177567587u && SMC::name(1177567587u) == "F0Ac"; }),
        "smc: key codes");
}

}  // namespace tessaranth::SystemStatsSelfTest
