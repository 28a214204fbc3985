#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The statistics messages as a peer sees them: the watch request it sends (statsRequest) and the
// one JSON object a second it receives (systemStats), written so that equal samples give equal
// bytes. Also the choice of the busiest processes that the object lists. Pure functions; any
// thread.
class SystemStatsWire {
 public:
  // The object's format version, "v".
  static constexpr int kVersion = 2;

  // One process of a process pass; `pid` and `start` together name one process over time.
  struct Proc {
    std::int32_t pid = 0;
    std::uint64_t start = 0;  // start time, in the process reader's units
    double cpu = 0;           // percent of one core since the previous pass
    std::int64_t memory = 0;  // resident bytes
    bool operator==(const Proc&) const = default;
  };

  // Whether a statsRequest payload asks to watch: no byte or a first byte other than 0 watches,
  // a first byte 0 stops; further bytes never count.
  static bool watches(ByteView payload);

  // The object as JSON: keys sorted in every object, numbers in their shortest form (2.0 as 2),
  // every NaN or infinite number as 0; compact, or indented for a person when `pretty`. "{}" when
  // it still cannot be written (text that is not UTF-8).
  static Bytes encode(const JsonValue& object, bool pretty);

  // The `count` greatest processes by `key`, the lower pid first among equal keys. A processor
  // figure that is not finite counts as 0, so the order stays total.
  static std::vector<Proc> top(const std::vector<Proc>& procs, double Proc::*key,
                               std::size_t count);
  static std::vector<Proc> top(const std::vector<Proc>& procs, std::int64_t Proc::*key,
                               std::size_t count);

  // One entry of the "top" lists: {"pid", "name", "cpu" (one decimal), "memory"}. The name comes
  // from the system and goes through printable().
  static JsonValue entry(const Proc& proc, std::string_view name);

  // One processor's use between two tick readings (user, system, idle, nice), in percent: each
  // increase taken modulo 2^32; all 0 unless both have four counters and some tick passed.
  struct CoreUse {
    double busy = 0;
    double user = 0;
    double system = 0;
  };
  static CoreUse coreUsage(const std::vector<std::uint32_t>& prev,
                           const std::vector<std::uint32_t>& now);
  // The "levels" list from levels (name, count) numbered the other platform's way: the first
  // level takes the highest processor numbers; a single "Cores" entry when the counts do not add
  // up to `cpus`; empty for no processor.
  static JsonValue coreLayout(const std::vector<std::pair<std::string, int>>& levels, int cpus);

  // Bytes per second between two counters over `elapsed` seconds, the fraction dropped; 0 when
  // elapsed is not above 0. The 64-bit form gives 0 for a counter that went back; the 32-bit
  // form takes the increase modulo 2^32.
  static std::int64_t counterRate(std::uint64_t prev, std::uint64_t now, double elapsed);
  static std::int64_t wrappingRate(std::uint32_t prev, std::uint32_t now, double elapsed);

  // `value` rounded to `decimals` places, halves away from zero; 0 when it is not finite (or
  // would not be once scaled).
  static double rounded(double value, int decimals);

  // The Wi-Fi word tables of the "wifi" object, by the platform's Wi-Fi codes: the band's text
  // (1 "2.4 GHz", 2 "5 GHz", 3 "6 GHz"), the channel width in MHz (1 20, 2 40, 3 80, 4 160,
  // 5 320) and the PHY mode's text (1 "802.11a" to 7 "Wi-Fi 7 (802.11be)"). Any other code gives
  // nothing, and the key is left out.
  static std::optional<std::string> band(int code);
  static std::optional<int> width(int code);
  static std::optional<std::string> phy(int code);

 private:
  // Every NaN or infinite number of the value turned into the integer 0, recursively.
  static JsonValue shortened(const JsonValue& value);
};

}  // namespace tessaranth
