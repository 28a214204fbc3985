/*
 * Turns the snapshot command's arguments into a choice of state and size, and builds the picture
 * file names. Parsing rejects nothing: unknown words are passed over and a missing or unusable
 * value leaves the default.
 */
#include "diagnosticsui/snapshot_options.h"

#include <algorithm>

#include "ui/size_numbers.h"

namespace tessaranth {

namespace {

// The first element equal to `flag`, and the one after it when there is one.
const std::string* after(const std::vector<std::string>& arguments, std::string_view flag) {
  const auto it = std::find(arguments.begin(), arguments.end(), flag);
  if (it == arguments.end() || it + 1 == arguments.end()) return nullptr;
  // Points into `arguments`, so it lives only as long as that vector. The next word is taken even
  // if it is a flag itself.
  return &*(it + 1);
}

bool has(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace

std::vector<double> SnapshotOptions::sizeNumbers(std::string_view value) {
  return ui::sizeNumbers(value);
}

SnapshotOptions SnapshotOptions::parse(const std::vector<std::string>& arguments) {
  SnapshotOptions options;
  options.all = has(arguments, "--all");
  if (const std::string* state = after(arguments, "--state")) options.state = *state;
  // Applied after "--state" and so winning over it; "--setup" in turn wins over both.
  if (has(arguments, "--linked")) options.state = "linked";
  if (has(arguments, "--setup")) options.state = "setup";
  if (const std::string* size = after(arguments, "--size")) {
    const std::vector<double> numbers = sizeNumbers(*size);
    // Any other count of numbers keeps the default size.
    if (numbers.size() == 2) options.size = Size{numbers[0], numbers[1]};
  }
  return options;
}

std::string SnapshotOptions::fileName(std::string_view state, int width) {
  return std::string(state) + "-" + std::to_string(width) + ".png";
}

// Repeats by hand the names and order Snapshot::run uses for its windows, so a picture added there
// needs its entry here too.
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
