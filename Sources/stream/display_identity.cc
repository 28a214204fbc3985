/*
 * Turns output records into the display entries that a peer is shown. describe() settles the main
 * output first, then looks up each requested id and fills its entry, using displayUuid() for the
 * identity and isBuiltinOutput() for the flag and the fallback name. Nothing is kept between
 * calls.
 */
#include "stream/display_identity.h"

#include <algorithm>
#include <cctype>

#include "wire/crypto.h"
#include "wire/printable.h"

namespace tessaranth {

std::string displayUuid(const std::vector<std::uint8_t>& edid, std::string_view outputName) {
  Bytes digest = edid.empty() ? crypto::sha256(bytesOf(outputName)) : crypto::sha256(edid);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // dashes, the 36 reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xF]);
  }
  return text;
}

bool isBuiltinOutput(std::string_view outputName) {
  auto startsWith = [&](std::string_view prefix) {
    if (outputName.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // Only the name is folded, so prefixes must be given in upper case. The cast is needed
      // because toupper() is undefined for negative char values.
      if (std::toupper(static_cast<unsigned char>(outputName[i])) != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("EDP") || startsWith("LVDS") || startsWith("DSI");
}

std::vector<StreamDisplay> describe(const std::vector<DisplayId>& ids,
                                    const std::vector<XDisplayOutput>& outputs) {
  const XDisplayOutput* primary = nullptr;
  for (const auto& output : outputs) {
    if (output.primary) {
      primary = &output;
      break;
    }
  }
  if (primary == nullptr && !outputs.empty()) primary = &outputs.front();

  std::vector<StreamDisplay> result;
  for (DisplayId id : ids) {
    auto it = std::find_if(outputs.begin(), outputs.end(),
                           [&](const XDisplayOutput& o) { return o.id == id; });
    if (it == outputs.end()) continue;
    StreamDisplay display;
    display.id = id;
    display.uuid = displayUuid(it->edid, it->name);
    display.builtin = isBuiltinOutput(it->name);
    // Monitor and output names come from the hardware; they reach a peer's screen.
    display.name = printable(!it->edidName.empty() ? it->edidName : it->name);
    // Tested after printable(), so a name that comes back empty also gets the fallback.
    if (display.name.empty()) display.name = display.builtin ? "Built-in Display" : "Display";
    display.frame = {double(it->x), double(it->y), double(it->width), double(it->height)};
    display.pixelWidth = it->width;
    display.pixelHeight = it->height;
    // Comparing addresses marks one output even if several are flagged primary. If that output's
    // id was not asked for, no entry is main.
    display.main = &*it == primary;
    result.push_back(std::move(display));
  }
  return result;
}

}  // namespace tessaranth
