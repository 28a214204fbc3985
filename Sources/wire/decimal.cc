#include "wire/decimal.h"

#include <stdlib.h>

#include <cctype>
#include <string>

namespace tessaranth {

locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

std::optional<double> parseDouble(std::string_view text) {
  // strtod would skip white space before the number; a word has none.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  // A copy ends in NUL; a NUL inside the text stops strtod short of the end, so it reads as no
  // number.
  const std::string word(text);
  char* end = nullptr;
  const double value = ::strtod_l(word.c_str(), &end, locale);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return value;
}

}  // namespace tessaranth
