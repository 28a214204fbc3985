#include "diagnosticsui/viewer_debug_line.h"

#include <cmath>
#include <limits>
#include <utility>

#include "ui/debug_words.h"
#include "wire/decimal.h"

namespace tessaranth::ui {

ViewerDebugLine ViewerDebugLine::read(std::string line) {
  ViewerDebugLine read;
  read.words = debugWords(line);
  read.line = std::move(line);
  return read;
}

std::optional<double> ViewerDebugLine::number(std::size_t index) const {
  if (index >= words.size()) return std::nullopt;
  // A tab stays inside a word, and a word that begins with one is no number.
  return parseDouble(words[index]);
}

bool ViewerDebugLine::has(const char* word) const {
  for (const std::string& each : words) {
    if (each == word) return true;
  }
  return false;
}

std::string ViewerDebugLine::rest(std::size_t count) const {
  return line.size() > count ? line.substr(count) : std::string();
}

namespace viewer_debug {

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
  const long double nanos = static_cast<long double>(value) * 1e6L;
  constexpr long double kLimit =
      static_cast<long double>(std::numeric_limits<Duration::rep>::max());
  if (!(nanos > -kLimit && nanos < kLimit)) return std::nullopt;
  return Duration(static_cast<Duration::rep>(nanos));
}

}  // namespace viewer_debug

}  // namespace tessaranth::ui
