#include "diagnosticsui/viewer_debug_line.h"

#include <locale.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "ui/debug_words.h"

namespace tessaranth::ui {

namespace {

// The "C" locale, made once: numbers read the same whatever the user's locale.
locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

ViewerDebugLine ViewerDebugLine::read(std::string line) {
  ViewerDebugLine read;
  read.words = debugWords(line);
  read.line = std::move(line);
  return read;
}

std::optional<double> ViewerDebugLine::number(std::size_t index) const {
  if (index >= words.size()) return std::nullopt;
  const std::string& word = words[index];
  // strtod would skip leading white space (a tab stays inside a word).
  if (word.empty() || std::isspace(static_cast<unsigned char>(word[0]))) return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  char* end = nullptr;
  const double value = ::strtod_l(word.c_str(), &end, locale);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return value;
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
