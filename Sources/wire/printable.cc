#include "wire/printable.h"

#include "wire/utf8.h"

namespace tessaranth {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string printable(std::string_view peerText) {
  std::string out;
  out.reserve(peerText.size());
  while (!peerText.empty()) {
    const std::size_t length = utf8::sequenceLength(peerText);
    if (length == 0) {
      out += kReplacement;
      peerText.remove_prefix(1);
      continue;
    }
    if (isControl(utf8::decode(peerText, length))) {
      out += kReplacement;
    } else {
      out += peerText.substr(0, length);
    }
    peerText.remove_prefix(length);
  }
  return out;
}

}  // namespace tessaranth
