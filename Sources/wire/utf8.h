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

// Text from outside (peers' records, files): UTF-8 with every ill-formed sequence (each maximal
// subpart, so also a character cut at the end) replaced by U+FFFD, never rejected.
std::string lenientText(std::string_view bytes);
std::string lenientText(ByteView bytes);

}  // namespace tessaranth::utf8
