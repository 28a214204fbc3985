/*
 * Splits the text at each "x" and keeps, in order, the pieces that parseDouble() accepts.
 */
#include "ui/size_numbers.h"

#include "wire/decimal.h"

namespace tessaranth::ui {

std::vector<double> sizeNumbers(std::string_view value) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find('x', start);
    if (end == std::string_view::npos) end = value.size();
    if (const auto number = parseDouble(value.substr(start, end - start))) {
      numbers.push_back(*number);
    }
    // After the last piece this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return numbers;
}

}  // namespace tessaranth::ui
