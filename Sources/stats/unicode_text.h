#pragma once

#include <string>
#include <string_view>

namespace tessaranth::UnicodeText {

// The text that the system's own strings give: bytes from the kernel (process names, arguments,
// paths) decoded as UTF-8, each ill-formed subpart replaced by U+FFFD.
std::string repaired(std::string_view bytes);

// The bytes decoded as Unicode scalars, with the same repair.
std::u32string scalars(std::string_view bytes);
std::string utf8(std::u32string_view scalars);

// Unicode's default (locale-independent) lower-casing; ill-formed input is repaired first.
std::string lowerCased(std::string_view text);

}  // namespace tessaranth::UnicodeText
