/*
 * Cleans peer-chosen text for log lines: printable() copies it one UTF-8 character at a time,
 * swapping unwanted ones for a replacement mark, and quotedPrintable() escapes and quotes that
 * result.
 */
#include "wire/printable.h"

#include <algorithm>

#include "wire/utf8.h"

namespace tessaranth {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that end a line for some readers, or reorder what follows them on display.
bool isLayout(char32_t c) { return c == 0x2028 || c == 0x2029 || utf8::isBidiFormatting(c); }

}  // namespace

std::string printable(std::string_view peerText, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(peerText.size(), maxBytes) + kEllipsis.size());
  while (!peerText.empty()) {
    const std::size_t length = utf8::sequenceLength(peerText);
    const std::size_t taken = length == 0 ? 1 : length;
    std::string_view piece = peerText.substr(0, length);
    if (length == 0) {
      piece = kReplacement;
    } else if (const char32_t c = utf8::decode(peerText, length); isControl(c) || isLayout(c)) {
      piece = kReplacement;
    }
    // The limit counts bytes after replacement: with maxBytes 4, "abc\n" stops at 3 + 3 > 4 and
    // gives "abc…", the ellipsis coming on top.
    if (out.size() + piece.size() > maxBytes) {
      out += kEllipsis;
      break;
    }
    out += piece;
    peerText.remove_prefix(taken);
  }
  return out;
}

std::string quotedPrintable(std::string_view text, std::size_t maxBytes) {
  std::string out = "\"";
  // Escaping follows the cut, so backslashes and quotes can push the field past maxBytes.
  for (const char c : printable(text, maxBytes)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tessaranth
