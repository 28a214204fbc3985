#pragma once

#include <cstdint>

namespace tessaranth::HostPort {

// The TCP port the host listens on, for `HostController.port`: TESSARANTH_PORT when it reads as a
// decimal unsigned 16-bit number, else 52701. Worked out once per process; any thread. 0 asks the
// system for an ephemeral port: whatever is published afterwards uses NetworkListener::port(),
// the port actually bound.
std::uint16_t current();

inline constexpr std::uint16_t kDefault = 52701;

// The rule underneath: `value` is the variable's text, nullptr when it is unset. An optional
// leading "+" or "-", then one or more digits only, value 0 to 65535 ("-0" is 0); anything else
// (empty, letters, spaces, a larger value) gives 52701.
std::uint16_t from(const char* value);

}  // namespace tessaranth::HostPort
