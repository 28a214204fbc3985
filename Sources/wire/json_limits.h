#pragma once

#include <cstddef>

namespace tessaranth {

// What parseJson (wire/json.h) builds of one text at most.

// The most elements of one array that it builds: the largest number any reader looks at (apps
// keep 4,000 "have" keys, windows 200 pairs, icons 96 keys). The rest of a longer array is only
// checked to be valid JSON, so a huge array costs its bytes' scanning and nothing more.
inline constexpr std::size_t kMaxJsonArrayElements = 4000;
// The most values (scalars, arrays and objects, the skipped elements not counted) that it builds
// of one text; a text that would build more is refused. No message or file the system knows comes
// near it.
inline constexpr std::size_t kMaxJsonNodes = 100000;

}  // namespace tessaranth
