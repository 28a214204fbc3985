#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11_displays.h"
#include "stream/display_list.h"

namespace tessaranth {

// The one display identity rule of the system (also in docs/protocol.md):
// - id: the RandR output id;
// - uuid: the first 16 bytes of SHA-256 over the output's EDID block, else over its output name,
//   as 8-4-4-4-12 upper-case hexadecimal, so a display keeps its UUID across restarts and ports
//   as long as its EDID is readable;
// - builtin: an output named eDP, LVDS or DSI (any letter case, any suffix);
// - name: the EDID's monitor name descriptor, else the output name, else "Built-in Display" or
//   "Display".
std::string displayUuid(const std::vector<std::uint8_t>& edid, std::string_view outputName);
bool isBuiltinOutput(std::string_view outputName);

// One StreamDisplay per id, in the order given (unsorted); ids without an output are left out.
// `main` is the primary output, else the first output listed.
std::vector<StreamDisplay> describe(const std::vector<DisplayId>& ids,
                                    const std::vector<XDisplayOutput>& outputs);

}  // namespace tessaranth
