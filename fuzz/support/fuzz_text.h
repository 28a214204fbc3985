#pragma once

#include <cstddef>
#include <string_view>

#include "support/fuzz_check.h"
#include "wire/utf8.h"

namespace tessaranth::fuzz {

// Whether `text` is well-formed UTF-8 throughout.
inline bool isWellFormed(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// One line as a command pipe hands it on (the debug pipes' lines, the apps pipe's names): not
// empty, well-formed UTF-8, no line feed, no space or tab at either end. Fails otherwise.
inline void checkPipeLine(std::string_view line) {
  FUZZ_CHECK(!line.empty());
  FUZZ_CHECK(isWellFormed(line));
  FUZZ_CHECK(line.find('\n') == std::string_view::npos);
  FUZZ_CHECK(line.front() != ' ' && line.front() != '\t');
  FUZZ_CHECK(line.back() != ' ' && line.back() != '\t');
}

}  // namespace tessaranth::fuzz
