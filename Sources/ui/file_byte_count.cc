#include "ui/file_byte_count.h"

#include <array>

namespace tessaranth::ui {

namespace {

struct Unit {
  const char* name;
  std::uint64_t size;
  int decimals;
};

constexpr std::array<Unit, 6> kUnits{{{"KB", 1'000ULL, 0},
                                      {"MB", 1'000'000ULL, 1},
                                      {"GB", 1'000'000'000ULL, 2},
                                      {"TB", 1'000'000'000'000ULL, 2},
                                      {"PB", 1'000'000'000'000'000ULL, 2},
                                      {"EB", 1'000'000'000'000'000'000ULL, 2}}};

std::uint64_t power10(int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// `bytes` in `unit`, rounded half up to the unit's decimals, as a count of its last decimal
// place. Split so that nothing overflows for the largest sizes.
std::uint64_t scaled(std::uint64_t bytes, const Unit& unit) {
  const std::uint64_t place = unit.size / power10(unit.decimals);
  return bytes / place + (bytes % place >= place - place / 2 ? 1 : 0);
}

std::string format(std::uint64_t value, int decimals, const char* unit) {
  const std::uint64_t factor = power10(decimals);
  std::string text = std::to_string(value / factor);
  if (decimals == 0) return text + " " + unit;
  std::string fraction = std::to_string(value % factor);
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text + " " + unit;
}

}  // namespace

std::string fileByteCount(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const Unit& unit = kUnits[i];
    const std::uint64_t value = scaled(bytes, unit);
    // 1000 of this unit after rounding is 1 of the next.
    if (value >= 1000 * power10(unit.decimals) && i + 1 < kUnits.size()) continue;
    return format(value, unit.decimals, unit.name);
  }
  return {};  // not reached: the last unit always answers
}

}  // namespace tessaranth::ui
