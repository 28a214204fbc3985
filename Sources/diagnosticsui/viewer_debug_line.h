#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/debug_numbers.h"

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

// The value checks both debug pipes share.
using debug_numbers::coordinate;
using debug_numbers::milliseconds;
using debug_numbers::singlePrecision;
using debug_numbers::truncated;

}  // namespace viewer_debug

}  // namespace tessaranth::ui
