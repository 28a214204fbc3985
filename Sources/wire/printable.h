#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaranth {

// The most bytes of one peer text that printable() lets into a log line by default. A line
// carries a few such texts at most, so no line grows with what a peer sends.
inline constexpr std::size_t kPrintableMax = 256;
// For text that goes on the wire (names, paths, titles): cleaned the same way, never cut.
inline constexpr std::size_t kWholeText = std::string_view::npos;

// Text that a peer chose (device names, close reasons, error texts, display ids), made safe for
// a log line: control characters (C0, DEL, and C1 when they are whole UTF-8 code points), the
// line and paragraph separators (U+2028, U+2029), every bidirectional formatting character
// (utf8::isBidiFormatting: U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), and bytes that
// are not valid UTF-8 each become U+FFFD, so a peer can neither break a line, forge one, nor make
// it read differently from what it holds. Every other character is kept. The result holds at most
// `maxBytes` bytes of text (cut between characters); a longer text ends in "…" after them.
std::string printable(std::string_view peerText, std::size_t maxBytes = kPrintableMax);

// A text as a quoted field of a debug line: printable(), then in double quotes, with a backslash
// before every double quote and backslash, so the field ends where its closing quote stands.
std::string quotedPrintable(std::string_view text, std::size_t maxBytes = kPrintableMax);

}  // namespace tessaranth
