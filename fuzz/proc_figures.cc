// The /proc files of the statistics as their parsers take them: processor ticks, load averages,
// meminfo, pressure, diskstats, mountinfo with escaped paths, and both route tables. The kernel
// writes them, but a mount point or an interface can carry a user's bytes. Nothing crashes, the
// readings keep their shapes, and every value found comes from the text.

#include "platform/proc_figures.h"

#include <cmath>
#include <string_view>

#include "platform/sys_figures.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto ticks = cpuTicksIn(text);
  FUZZ_CHECK(ticks.size() <= size / 8);

  if (const auto load = loadAveragesIn(text)) {
    for (const double value : *load) FUZZ_CHECK(std::isfinite(value) && value >= 0);
  }
  for (const auto& [key, value] : memInfoIn(text)) {
    FUZZ_CHECK(!key.empty() && key.size() < size);
    FUZZ_CHECK(key.find('\n') == std::string::npos);
    (void)value;
  }
  if (const auto avg10 = pressureSomeAvg10In(text))
    FUZZ_CHECK(std::isfinite(*avg10) && *avg10 >= 0);

  for (const auto& disk : diskStatsIn(text)) {
    FUZZ_CHECK(!disk.name.empty() && disk.name.find('\n') == std::string::npos);
  }

  FUZZ_CHECK(unescapedMountField(text).size() <= size);
  if (const auto source = mountSourceIn(text, "/")) FUZZ_CHECK(source->size() < size);

  for (const auto& route : {defaultRouteIn(text), defaultRoute6In(text)}) {
    if (!route) continue;
    FUZZ_CHECK(!route->empty() && route->size() < size);
    FUZZ_CHECK(route->find('\n') == std::string::npos);
  }

  if (const auto cpus = cpuListIn(text)) FUZZ_CHECK(cpus->size() <= 65536 * (size + 1));
  return 0;
}
