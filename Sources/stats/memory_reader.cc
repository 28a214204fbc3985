/*
 * Turns the kernel's memory figures and its memory pressure average into one JSON object. The
 * reading method does the file access and hands plain values to section(), which holds the
 * arithmetic and touches no file, so the rules can be tried with a made-up map. A missing figure
 * travels as an empty optional to the key that needs it, and that key is then left out; "total"
 * alone is written regardless.
 */
#include "stats/memory_reader.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/proc_figures.h"

namespace tessaranth {

MemoryReader::MemoryReader(std::filesystem::path proc) : proc_(std::move(proc)) {}

JsonValue MemoryReader::read() {
  const auto text = procText(proc_, "meminfo");
  // An unreadable meminfo becomes an empty map, so section() still gives an object, with "total"
  // 0.
  const auto info = text ? memInfoIn(*text) : std::map<std::string, std::uint64_t>{};
  std::optional<double> avg10;
  if (const auto pressure = procText(proc_, "pressure/memory"))
    avg10 = pressureSomeAvg10In(*pressure);
  return section(info, avg10);
}

JsonValue MemoryReader::section(const std::map<std::string, std::uint64_t>& info,
                                std::optional<double> someAvg10) {
  const auto get = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second;
  };
  // Sums of kernel figures stay far below 2^63; JSON integers carry them as they are.
  const auto sum = [&](std::initializer_list<const char*> keys) -> std::optional<std::uint64_t> {
    std::uint64_t total = 0;
    for (const char* key : keys) {
      const auto value = get(key);
      // One missing key voids the whole sum, so that a partial figure never passes for the full
      // one.
      if (!value) return std::nullopt;
      total += *value;
    }
    return total;
  };

  JsonValue memory = JsonValue::object();
  const auto total = get("MemTotal");
  memory["total"] = total.value_or(0);
  const auto app = get("AnonPages");
  const auto wired = sum({"Unevictable", "SUnreclaim", "KernelStack", "PageTables"});
  // A missing Zswap line counts as 0 here, since "used" must not depend on it.
  const std::uint64_t compressed = get("Zswap").value_or(0);
  if (app) memory["app"] = *app;
  if (wired) memory["wired"] = *wired;
  if (info.size() > 0) memory["compressed"] = compressed;
  if (app && wired) memory["used"] = *app + *wired + compressed;
  if (const auto cached = sum({"Cached", "Buffers"})) memory["cached"] = *cached;
  const auto swapTotal = get("SwapTotal");
  const auto swapFree = get("SwapFree");
  if (swapTotal && swapFree) {
    memory["swapTotal"] = *swapTotal;
    // The figures are unsigned, so without the comparison a free size above the total would wrap
    // to a huge number.
    memory["swapUsed"] = *swapTotal >= *swapFree ? *swapTotal - *swapFree : 0;
  }
  const auto available = get("MemAvailable");
  if (available && total && *total > 0) {
    // Multiplying first keeps the whole percent: 6000 available of 16000 gives 600000 / 16000 =
    // 37.
    memory["freePercent"] = std::min<std::uint64_t>(*available * 100 / *total, 100);
  }
  if (someAvg10) {
    memory["pressure"] = *someAvg10 >= 40 ? "critical" : *someAvg10 >= 10 ? "warning" : "normal";
  }
  return memory;
}

}  // namespace tessaranth
