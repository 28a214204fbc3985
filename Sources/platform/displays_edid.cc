/*
 * Picks a monitor's name out of raw EDID bytes by checking the header and then searching four
 * 18-byte descriptors for the name tag.
 */
#include "platform/displays_edid.h"

#include <algorithm>
#include <array>

namespace tessaranth {

std::string edidMonitorName(std::span<const std::uint8_t> edid) {
  static constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128 || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) return "";
  // The last descriptor covers bytes 108 to 125, so the 128-byte check above keeps every read in
  // bounds.
  for (std::size_t offset : {54u, 72u, 90u, 108u}) {
    auto d = edid.subspan(offset, 18);
    if (d[0] != 0 || d[1] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (std::size_t i = 5; i < 18 && d[i] != 0x0A; ++i) name.push_back(static_cast<char>(d[i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return "";
}

}  // namespace tessaranth
