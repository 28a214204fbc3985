/*
 * Turns numbers and lists into label text through three independent functions that keep no state.
 * The global locale never shows: to_chars and to_string on integers ignore it, and fixed() imbues
 * the classic one.
 */
#include "selftest/label_text.h"

#include <charconv>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace tessaranth::LabelText {

std::string number(std::optional<double> value) {
  if (!value) return "0.0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
  // to_chars writes no terminating zero, so result.ptr marks the end of the text.
  std::string text(buffer, result.ptr);
  // A whole value gets its point and zero; infinities, NaN and exponents stay as they are.
  if (std::isfinite(*value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string fixed(double value, int digits) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(digits) << value;
  return stream.str();
}

std::string list(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

}  // namespace tessaranth::LabelText
