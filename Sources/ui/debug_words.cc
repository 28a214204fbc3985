/*
 * Splits a debug command line into words in one forward scan.
 */
#include "ui/debug_words.h"

namespace tessaranth::ui {

std::vector<std::string> debugWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string::npos ? line.size() : end;
    // After trailing spaces stop equals at, so no empty word is added.
    if (stop > at) words.push_back(line.substr(at, stop - at));
    at = stop;
  }
  return words;
}

}  // namespace tessaranth::ui
