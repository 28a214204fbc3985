#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace tessaranth::ui {

// One line of the viewer's debug command pipe as the commands read it: its words (split on
// U+0020 only, as both debug pipes split them) and the numbers those words hold. Pure; the
// interpreter builds its commands on it, and the fuzz target reads lines through it alone.
struct ViewerDebugLine {
  std::string line;
  std::vector<std::string> words;

  static ViewerDebugLine read(std::string line);

  // Word `index` when it reads whole as a number ("C" locale strtod: sign, digits, fraction,
  // exponent, infinity, NaN, hexadecimal; no leading white space); else nothing.
  std::optional<double> number(std::size_t index) const;
  double number(std::size_t index, double fallback) const {
    return number(index).value_or(fallback);
  }
  // Whether any word, the command word included, is `word`.
  bool has(const char* word) const;
  // The line without its first `count` bytes (the command word and one space).
  std::string rest(std::size_t count) const;
};

namespace viewer_debug {

// `value` truncated toward zero, when it is finite and the result lies in [low, high].
std::optional<std::int64_t> truncated(double value, std::int64_t low, std::int64_t high);
// A number of milliseconds as a duration; nothing when not finite or beyond the clock's range.
std::optional<Duration> milliseconds(double value);

}  // namespace viewer_debug

}  // namespace tessaranth::ui
