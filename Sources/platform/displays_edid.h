#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessaranth {

// The monitor name descriptor (tag 0xFC) of an EDID base block, trimmed at its line feed and of
// trailing spaces; "" when the block is shorter than 128 bytes, lacks the EDID header or has no
// name. The bytes come from the monitor, so nothing here trusts them beyond their bounds.
std::string edidMonitorName(std::span<const std::uint8_t> edid);

}  // namespace tessaranth
