#include "diagnosticsui/snapshot_options.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>

namespace tessaranth {

namespace {

// The first element equal to `flag`, and the one after it when there is one.
const std::string* after(const std::vector<std::string>& arguments, std::string_view flag) {
  const auto it = std::find(arguments.begin(), arguments.end(), flag);
  if (it == arguments.end() || it + 1 == arguments.end()) return nullptr;
  return &*(it + 1);
}

bool has(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// The "C" locale, made once: the numbers read alike whatever the user's locale says.
locale_t cLocale() {
  static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return made;
}

}  // namespace

std::vector<double> SnapshotOptions::sizeNumbers(std::string_view value) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find('x', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string piece(value.substr(start, end - start));
    // A whole piece that reads as a number: no leading space, nothing left over.
    if (!piece.empty() && !std::isspace(static_cast<unsigned char>(piece.front())) && cLocale()) {
      char* rest = nullptr;
      const double number = strtod_l(piece.c_str(), &rest, cLocale());
      if (rest == piece.c_str() + piece.size()) numbers.push_back(number);
    }
    start = end + 1;
  }
  return numbers;
}

SnapshotOptions SnapshotOptions::parse(const std::vector<std::string>& arguments) {
  SnapshotOptions options;
  options.all = has(arguments, "--all");
  if (const std::string* state = after(arguments, "--state")) options.state = *state;
  if (has(arguments, "--linked")) options.state = "linked";
  if (has(arguments, "--setup")) options.state = "setup";
  if (const std::string* size = after(arguments, "--size")) {
    const std::vector<double> numbers = sizeNumbers(*size);
    if (numbers.size() == 2) options.size = Size{numbers[0], numbers[1]};
  }
  return options;
}

std::string SnapshotOptions::fileName(std::string_view state, int width) {
  return std::string(state) + "-" + std::to_string(width) + ".png";
}

std::vector<std::string> SnapshotOptions::allFileNames() {
  std::vector<std::string> names;
  for (std::string_view state : kStates) {
    for (int width : kWidths) names.push_back(fileName(state, width));
  }
  names.push_back("linked-viewport.png");
  names.push_back("changelog.png");
  for (std::string_view state : kFixedStates) names.push_back(std::string(state) + ".png");
  for (std::string_view frame : kPhoneFrames) names.push_back(std::string(frame) + ".png");
  return names;
}

}  // namespace tessaranth
