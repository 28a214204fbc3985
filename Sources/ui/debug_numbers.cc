#include "ui/debug_numbers.h"

#include <cmath>

namespace tessaranth::ui::debug_numbers {

std::optional<std::int64_t> truncated(double value, std::int64_t low, std::int64_t high) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // 2^63 is the first double past the 64-bit range; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;
  const auto result = static_cast<std::int64_t>(whole);
  if (result < low || result > high) return std::nullopt;
  return result;
}

std::optional<Duration> milliseconds(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Compared in nanoseconds, the unit the duration holds; long double keeps the product exact
  // enough that the limit is never crossed by rounding.
  const long double nanos = static_cast<long double>(value) * 1e6L;
  const auto limit = static_cast<long double>(kMaxDuration.count());
  if (!(nanos >= -limit && nanos <= limit)) return std::nullopt;
  return Duration(static_cast<Duration::rep>(nanos));
}

bool coordinate(double pixels) {
  return std::isfinite(pixels) && std::fabs(pixels) <= kMaxCoordinate;
}

bool singlePrecision(double value) {
  return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

}  // namespace tessaranth::ui::debug_numbers
