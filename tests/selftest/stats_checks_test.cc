// The statistics groups' fixed cases on the real helpers and on broken ones: every case passes on
// the real code, and each broken helper fails exactly the cases that pin it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "selftest/system_stats_self_test.h"
#include "stats/smc.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace SystemStatsSelfTest;

// Runs four groups of fixed statistics cases on a replaceable set of helpers and compares the
// labels and failures they record. PureParts::product() supplies the real helpers; a test may swap
// one of them before runAll() hands the set to the math, layout, wire and sensor math groups. The
// label lists pin names and order for the real helpers, while the broken ones are judged by their
// exact list of failures. This shows that the cases notice a fault and that a fault in one helper
// does not spill into unrelated cases.
const std::vector<std::string> kMathLabels = {
    "stats: core usage from ticks",
    "stats: core usage across a counter wrap",
    "stats: idle reading without ticks",
    "stats: malformed reading",
    "stats: memory breakdown",
    "stats: memory used = app + wired + compressed",
    "stats: app memory never negative",
    "stats: interface bytes",
    "stats: interface bytes across a wrap",
    "stats: one decimal",
    "stats: pressure levels",
    "stats: Wi-Fi words",
    "stats: top by CPU (ties by pid)",
    "stats: top by memory",
};
const std::vector<std::string> kLayoutLabels = {
    "stats: M1 layout (efficiency cores first)", "stats: M5 Pro layout",
    "stats: counts that don't add up", "stats: no levels (Intel)"};
// Keys are in sorted order and 12.3 is written short, the two properties the first wire case is
// about.
const std::string kJson = R"({"cpu":{"cores":[1.5,99.9],"usage":12.3},"mac":{"name":"M"},"v":1})";
// The label quotes the encoded bytes, so a different encoding changes the label as well as the
// verdict. kJson has to stay above this list, because globals in one file are initialised in the
// order they are declared.
const std::vector<std::string> kWireLabels = {"stats: json, sorted, short decimals (" + kJson + ")",
                                              "stats: same sample, same bytes",
                                              "stats: message types"};
const std::vector<std::string> kSensorMathLabels = {"sensors: plausible readings only",
                                                    "sensors: average and hottest",
                                                    "sensors: per-block keys",
                                                    "sensors: spread",
                                                    "smc: flt (little-endian float)",
                                                    "smc: fixed point, integers, unknown types",
                                                    "smc: key codes"};

struct GroupsRun {
  RecordedChecks math, layout, wire, sensorMath;
};
// Each group gets a recorder of its own, so its order can be compared separately.
GroupsRun runAll(const PureParts& parts) {
  GroupsRun run;
  SystemStatsSelfTest::math(run.math.check(), parts);
  SystemStatsSelfTest::layout(run.layout.check(), parts);
  SystemStatsSelfTest::wire(run.wire.check(), parts);
  SystemStatsSelfTest::sensorMath(run.sensorMath.check(), parts);
  return run;
}

TEST(StatsChecksTest, EveryCasePassesOnTheRealHelpersInItsOrder) {
  const GroupsRun run = runAll(PureParts::product());
  EXPECT_EQ(run.math.labels(), kMathLabels);
  EXPECT_EQ(run.layout.labels(), kLayoutLabels);
  EXPECT_EQ(run.wire.labels(), kWireLabels);
  EXPECT_EQ(run.sensorMath.labels(), kSensorMathLabels);
  for (const RecordedChecks* group : {&run.math, &run.layout, &run.wire, &run.sensorMath})
    EXPECT_TRUE(group->failed().empty()) << ::testing::PrintToString(group->failed());
}

// Each broken helper and the failed cases it must give, across all four groups.
TEST(StatsChecksTest, BrokenHelpersFailTheirCases) {
  struct Case {
    const char* what;
    std::function<void(PureParts&)> breakIt;
    std::vector<std::string> failed;
  };
  using Proc = SystemStatsWire::Proc;
  const std::vector<Case> cases = {
      {"core usage without the wrap",
       [](PureParts& parts) {
         parts.coreUsage = [](const std::vector<std::uint32_t>& prev,
                              const std::vector<std::uint32_t>& now) {
           SystemStatsWire::CoreUse use;
           // Malformed and idle readings are still handled here, so that only the wrap case fails.
           if (prev.size() != 4 || now.size() != 4) return use;
           double delta[4];
           // Converting before subtracting is the break. For a counter going from 4294967290 to 4,
           // unsigned 32-bit subtraction gives 10 ticks, but this gives -4294967286.
           for (int i = 0; i < 4; ++i) delta[i] = double(now[i]) - double(prev[i]);
           const double total = delta[0] + delta[1] + delta[2] + delta[3];
           if (total <= 0) return use;
           use.user = (delta[0] + delta[3]) / total * 100;
           use.system = delta[1] / total * 100;
           use.busy = (delta[0] + delta[1] + delta[3]) / total * 100;
           return use;
         };
       },
       {"stats: core usage across a counter wrap"}},
      {"ties sorted by pid descending",
       [](PureParts& parts) {
         parts.top = [](const std::vector<Proc>& procs, bool byMemory, std::size_t count) {
           std::vector<Proc> sorted = procs;
           // Only the order among equal values differs from the real rule; larger values still
           // come first, so the memory case keeps passing.
           std::stable_sort(sorted.begin(), sorted.end(), [byMemory](const Proc& a, const Proc& b) {
             const double left = byMemory ? double(a.memory) : a.cpu;
             const double right = byMemory ? double(b.memory) : b.cpu;
             if (left != right) return left > right;
             return a.pid > b.pid;
           });
           // Without the minimum, a count above the number of processes would pad the list with
           // empty entries.
           sorted.resize(std::min(count, sorted.size()));
           return sorted;
         };
       },
       {"stats: top by CPU (ties by pid)"}},
      {"an encoder writing every digit",
       [](PureParts& parts) {
         // Ignores its input and returns the same bytes on each call, so the case for equal bytes
         // still passes and only the one comparing the text fails.
         parts.encode = [](const JsonValue&, bool) {
           return bytesOf(std::string(
               R"({"cpu":{"cores":[1.5,99.9],"usage":12.300000000000001},"mac":{"name":"M"},"v":1})"));
         };
       },
       {"stats: json, sorted, short decimals "
        R"(({"cpu":{"cores":[1.5,99.9],"usage":12.300000000000001},"mac":{"name":"M"},"v":1}))"}},
      {"a block key rule that takes TCHP",
       [](PureParts& parts) {
         // Adds one key to the real rule and leaves its other answers alone, so the failure comes
         // from accepting TCHP.
         parts.isBlockKey = [](const std::string& key) {
           return key == "TCHP" || Sensors::isBlockKey(key);
         };
       },
       {"sensors: per-block keys"}},
      {"sp78 read little-endian",
       [](PureParts& parts) {
         parts.decode = [](std::string_view type, const std::vector<std::uint8_t>& bytes) {
           // Swapping the bytes changes both size and sign: 2A 80 is 42.5 with the high byte
           // first, but about -127.8 read this way. Other types, and values shorter than two
           // bytes, go to the real decoder.
           if (type == "sp78" && bytes.size() >= 2)
             return std::optional<double>(std::int16_t(bytes[1] << 8 | bytes[0]) / 256.0);
           return SMC::decode(type, bytes);
         };
       },
       {"smc: fixed point, integers, unknown types"}},
      {"levels numbered from the bottom",
       [](PureParts& parts) {
         parts.coreLayout = [](const std::vector<std::pair<std::string, int>>& levels, int cpus) {
           JsonValue out = SystemStatsWire::coreLayout(levels, cpus);
           // Swaps the starting numbers of a layout with exactly two levels. Other results pass
           // through unchanged, which keeps the cases for wrong counts and for no levels passing.
           if (out.size() == 2) std::swap(out[0]["first"], out[1]["first"]);
           return out;
         };
       },
       {"stats: M1 layout (efficiency cores first)", "stats: M5 Pro layout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each case, so one break does not carry over into the next.
    PureParts parts = PureParts::product();
    c.breakIt(parts);
    const GroupsRun run = runAll(parts);
    std::vector<std::string> failed;
    // Failures are joined in the order math, layout, wire, sensor math, and the comparison below
    // is exact: an extra failure in another group counts as an error too.
    for (const RecordedChecks* group : {&run.math, &run.layout, &run.wire, &run.sensorMath}) {
      for (const std::string& label : group->failed()) failed.push_back(label);
    }
    EXPECT_EQ(failed, c.failed);
  }
}

// A helper that throws fails its own case only; the group goes on.
TEST(StatsChecksTest, AThrowingHelperFailsItsCaseAndTheGroupGoesOn) {
  PureParts parts = PureParts::product();
  // The return type is needed, since a lambda that only throws would return void and not fit the
  // encoder's signature.
  parts.encode = [](const JsonValue&, bool) -> Bytes { throw std::runtime_error("no"); };
  RecordedChecks wire;
  SystemStatsSelfTest::wire(wire.check(), parts);
  // Both cases that encode fail, and the first label has empty brackets because no bytes were
  // produced to quote. The message type case does not depend on the encoder and still passes after
  // them.
  EXPECT_EQ(wire.failed(), (std::vector<std::string>{"stats: json, sorted, short decimals ()",
                                                     "stats: same sample, same bytes"}));
  EXPECT_TRUE(wire.passed("stats: message types"));
}

}  // namespace
}  // namespace tessaranth::test
