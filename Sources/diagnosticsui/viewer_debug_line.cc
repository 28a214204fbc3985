#include "diagnosticsui/viewer_debug_line.h"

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

}  // namespace tessaranth::ui
