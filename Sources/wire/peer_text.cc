#include "wire/peer_text.h"

#include <algorithm>

#include "wire/utf8.h"

namespace tessaranth {

std::string boundedText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t length = utf8::sequenceLength(text.substr(end));
    if (length == 0) length = 1;  // an ill-formed byte counts as one
    if (end + length > limit) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

std::string peerText(std::string_view text, std::size_t limit) {
  std::string kept;
  kept.reserve(std::min(text.size(), limit));
  // Stops once the limit is reached: a megabyte of name costs no more than its first bytes.
  while (!text.empty() && kept.size() < limit) {
    const std::size_t length = utf8::sequenceLength(text);
    const std::size_t taken = length == 0 ? 1 : length;
    if (length == 0 || !utf8::isBidiFormatting(utf8::decode(text, length))) {
      kept += text.substr(0, taken);
    }
    text.remove_prefix(taken);
  }
  return boundedText(kept, limit);
}

}  // namespace tessaranth
