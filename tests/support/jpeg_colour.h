#pragma once

#include <cstdint>
#include <optional>

#include "wire/bytes.h"

namespace tessaranth::test {

// The colour at the middle of a JPEG picture as 0xRRGGBB, each channel snapped to 0 or 255 (JPEG
// is lossy, and the tests' windows are painted in pure colours); nothing when it does not decode.
std::optional<std::uint32_t> jpegMiddleColour(const Bytes& jpeg);

}  // namespace tessaranth::test
