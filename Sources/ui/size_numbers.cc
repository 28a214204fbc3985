#include "ui/size_numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <string>

namespace tessaranth::ui {

namespace {

// The "C" locale, made once.
locale_t cLocale() {
  static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return made;
}

}  // namespace

std::vector<double> sizeNumbers(std::string_view value) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find('x', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string piece(value.substr(start, end - start));
    if (!piece.empty() && !std::isspace(static_cast<unsigned char>(piece.front())) && cLocale()) {
      char* rest = nullptr;
      const double number = strtod_l(piece.c_str(), &rest, cLocale());
      if (rest == piece.c_str() + piece.size()) numbers.push_back(number);
    }
    start = end + 1;
  }
  return numbers;
}

}  // namespace tessaranth::ui
