/*
 * Turns readings that callers pass in into the figures and the JSON bytes of a statistics message.
 * Nothing is kept between calls: the usage and rate functions take the previous and the current
 * reading as arguments, so the caller holds the history. Bad arithmetic is caught twice, first
 * where figures are computed, by returning 0, and again in encode(), which scans the whole object
 * and rebuilds it if a NaN or infinity is left.
 */
#include "stats/system_stats_wire.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "host/stream_info.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// Infinity maps to 0 too, so such a process ranks with the idle ones rather than first; only the
// sort key changes, the returned Proc keeps its raw figure.
double orderKey(double value) { return std::isfinite(value) ? value : 0.0; }

bool holdsNonFinite(const JsonValue& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const JsonValue& element : value) {
      if (holdsNonFinite(element)) return true;
    }
  }
  return false;
}

// Key is deduced from the member pointer, so one body serves the double and the integer field. The
// sort works on a copy and leaves the caller's list in its order.
template <typename Key>
std::vector<SystemStatsWire::Proc> topBy(const std::vector<SystemStatsWire::Proc>& procs,
                                         Key SystemStatsWire::Proc::*key, std::size_t count) {
  using Proc = SystemStatsWire::Proc;
  std::vector<Proc> sorted = procs;
  // A NaN compares as neither greater nor equal, which is no strict weak order and undefined
  // behaviour in std::sort; it ranks as 0 instead.
  const auto before = [key](const Proc& a, const Proc& b) {
    if constexpr (std::is_floating_point_v<Key>) {
      const double left = orderKey(a.*key);
      const double right = orderKey(b.*key);
      if (left != right) return left > right;
    } else {
      if (a.*key != b.*key) return a.*key > b.*key;
    }
    // std::partial_sort is not stable; without this tie-break, processes with equal keys could
    // swap places between equal samples.
    return a.pid < b.pid;
  };
  // Asking for 5 of 3 processes must give 3: a middle iterator beyond the end would be undefined
  // behaviour.
  const std::size_t kept = std::min(count, sorted.size());
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(kept),
                    sorted.end(), before);
  sorted.resize(kept);
  return sorted;
}

}  // namespace

// The empty test has to come first, since payload[0] needs at least one byte.
bool SystemStatsWire::watches(ByteView payload) { return payload.empty() || payload[0] != 0; }

Bytes SystemStatsWire::encode(const JsonValue& object, bool pretty) {
  const JsonLayout layout = pretty ? JsonLayout::pretty : JsonLayout::compact;
  // Almost every sample is all finite: the copy is made only for one that is not.
  if (!holdsNonFinite(object)) return bytesOf(jsonText(object, JsonKeys::sorted, layout));
  return bytesOf(jsonText(shortened(object), JsonKeys::sorted, layout));
}

JsonValue SystemStatsWire::shortened(const JsonValue& value) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) return 0;
    return value;
  }
  if (value.is_object()) {
    // Starting from an explicit object keeps an empty one as {}; a default value would stay null.
    JsonValue out = JsonValue::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = shortened(it.value());
    return out;
  }
  if (value.is_array()) {
    JsonValue out = JsonValue::array();
    for (const JsonValue& element : value) out.push_back(shortened(element));
    return out;
  }
  return value;
}

std::vector<SystemStatsWire::Proc> SystemStatsWire::top(const std::vector<Proc>& procs,
                                                        double Proc::*key, std::size_t count) {
  return topBy(procs, key, count);
}

std::vector<SystemStatsWire::Proc> SystemStatsWire::top(const std::vector<Proc>& procs,
                                                        std::int64_t Proc::*key,
                                                        std::size_t count) {
  return topBy(procs, key, count);
}

JsonValue SystemStatsWire::entry(const Proc& proc, std::string_view name) {
  return {{"pid", proc.pid},
          {"name", printable(name)},
          {"cpu", rounded(proc.cpu, 1)},
          {"memory", proc.memory}};
}

double SystemStatsWire::rounded(double value, int decimals) {
  return roundedTo(value, decimals).value_or(0.0);
}

SystemStatsWire::CoreUse SystemStatsWire::coreUsage(const std::vector<std::uint32_t>& prev,
                                                    const std::vector<std::uint32_t>& now) {
  if (prev.size() != 4 || now.size() != 4) return {};
  double d[4];
  // Unsigned subtraction survives a counter wrap: from 4294967290 to 10 gives 16.
  for (std::size_t i = 0; i < 4; ++i) d[i] = static_cast<double>(std::uint32_t(now[i] - prev[i]));
  const double total = d[0] + d[1] + d[2] + d[3];
  if (total == 0) return {};
  // Nice time counts as user time. Increases of 30 user, 10 system, 50 idle and 10 nice give busy
  // 50, user 40, system 10.
  return {(d[0] + d[1] + d[3]) / total * 100, (d[0] + d[3]) / total * 100, d[1] / total * 100};
}

JsonValue SystemStatsWire::coreLayout(const std::vector<std::pair<std::string, int>>& levels,
                                      int cpus) {
  JsonValue list = JsonValue::array();
  if (cpus <= 0) return list;
  long long sum = 0;
  for (const auto& level : levels) sum += level.second;
  if (!levels.empty() && sum == cpus) {
    // Numbers are handed out from the top down: with 8 processors, levels of 2 and 6 get first 6
    // and first 0. The sum check above guarantees that the last level ends at 0.
    int next = cpus;
    for (const auto& [name, count] : levels) {
      next -= count;
      list.push_back({{"name", name}, {"first", next}, {"count", count}});
    }
    return list;
  }
  list.push_back({{"name", "Cores"}, {"first", 0}, {"count", cpus}});
  return list;
}

namespace {

std::int64_t perSecond(double increase, double elapsed) {
  // Written as a negation so that a NaN elapsed time is caught as well.
  if (!(elapsed > 0)) return 0;
  const double rate = increase / elapsed;
  // Converting a double beyond the int64 range is undefined, so the limit sits just below 2^63. No
  // lower limit is needed, as both callers pass unsigned differences.
  if (!std::isfinite(rate) || rate >= 9.2e18) return 0;
  return static_cast<std::int64_t>(rate);
}

}  // namespace

std::int64_t SystemStatsWire::counterRate(std::uint64_t prev, std::uint64_t now, double elapsed) {
  // Without this, a counter reset from 100 to 40 would wrap to an increase near 2^64.
  if (now < prev) return 0;
  return perSecond(static_cast<double>(now - prev), elapsed);
}

std::int64_t SystemStatsWire::wrappingRate(std::uint32_t prev, std::uint32_t now, double elapsed) {
  // From 4294967196 to 400 over 2 seconds is an increase of 500, so 250. A second wrap between two
  // readings cannot be detected.
  return perSecond(static_cast<double>(std::uint32_t(now - prev)), elapsed);
}

std::optional<std::string> SystemStatsWire::band(int code) {
  switch (code) {
    case 1:
      return "2.4 GHz";
    case 2:
      return "5 GHz";
    case 3:
      return "6 GHz";
    default:
      return std::nullopt;
  }
}

std::optional<int> SystemStatsWire::width(int code) {
  switch (code) {
    case 1:
      return 20;
    case 2:
      return 40;
    case 3:
      return 80;
    case 4:
      return 160;
    case 5:
      return 320;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> SystemStatsWire::phy(int code) {
  switch (code) {
    case 1:
      return "802.11a";
    case 2:
      return "802.11b";
    case 3:
      return "802.11g";
    case 4:
      return "Wi-Fi 4 (802.11n)";
    case 5:
      return "Wi-Fi 5 (802.11ac)";
    case 6:
      return "Wi-Fi 6 (802.11ax)";
    case 7:
      return "Wi-Fi 7 (802.11be)";
    default:
      return std::nullopt;
  }
}

}  // namespace tessaranth
