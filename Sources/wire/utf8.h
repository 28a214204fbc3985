#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth::utf8 {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when it does
// not start with one (overlong forms, surrogates and values above U+10FFFF are not well formed).
// `text` must not be empty.
std::size_t sequenceLength(std::string_view text);

// The code point of a well-formed sequence of `length` bytes.
char32_t decode(std::string_view text, std::size_t length);

// The bidirectional formatting characters: the direction marks (U+200E, U+200F and the Arabic
// letter mark U+061C), embeddings and overrides (U+202A-U+202E) and isolates (U+2066-U+2069).
// Text a peer or the system chose never carries them into a sentence, a title or a log line of
// ours, where they would reorder what surrounds them.
constexpr bool isBidiFormatting(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Whether `text` is well-formed UTF-8 throughout (empty text is). Text from a source we do not
// control goes on the wire as text only when it is, or once made so.
bool isValid(std::string_view text);

// Text from outside (peers' records, files): UTF-8 with every ill-formed sequence (each maximal
// subpart, so also a character cut at the end) replaced by U+FFFD, never rejected.
std::string lenientText(std::string_view bytes);
std::string lenientText(ByteView bytes);

}  // namespace tessaranth::utf8
