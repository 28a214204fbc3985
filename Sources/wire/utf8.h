#pragma once

#include <cstddef>
#include <string_view>

namespace tessaranth::utf8 {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when it does
// not start with one (overlong forms, surrogates and values above U+10FFFF are not well formed).
// `text` must not be empty.
std::size_t sequenceLength(std::string_view text);

// The code point of a well-formed sequence of `length` bytes.
char32_t decode(std::string_view text, std::size_t length);

}  // namespace tessaranth::utf8
