#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "stream/cursor_capture.h"
#include "viewer/host_caps.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The host's information record as the viewer reads it.
struct HostInfo {
  HostCaps caps;
  std::optional<std::string> relayUrl;  // only a valid relay room address
  std::optional<std::string> name;      // cut to HostRecords::kMaxNameBytes
  std::optional<std::string> os;
  std::optional<std::string> desktop;
};

// Readers of the records a viewed host sends that change the viewer session's state. Every one
// takes any bytes: what does not read is dropped (nothing) or reads as empty, never an error.
// Pure functions; any thread.
struct HostRecords {
  // JSON payloads larger than this read as empty objects.
  static constexpr std::size_t kMaxJsonPayload = 64 * 1024;
  static constexpr std::size_t kMaxNameBytes = 128;
  static constexpr std::size_t kMaxCursorBytes = 1024 * 1024;
  // In points for the announced size, in pixels for the PNG.
  static constexpr double kMaxCursorSide = 256;

  // hostInfo (1): a JSON object; anything else reads as an empty one.
  static HostInfo hostInfo(ByteView payload);
  // status (9): the JSON object; anything else, or a payload over kMaxJsonPayload, gives {}.
  static JsonValue status(ByteView payload);
  // cursor (10): the visibility byte after two skipped 32-bit fields; nothing when the payload
  // is shorter than 9 bytes.
  static std::optional<bool> cursorVisible(ByteView payload);
  // cursorShape (13): size and hot spot (four 32-bit floats) and a PNG. Nothing for a payload
  // over kMaxCursorBytes, a size that is not above 0 or is above kMaxCursorSide, or a PNG that
  // claims more than kMaxCursorSide pixels a side or does not decode.
  static std::optional<CursorShape> cursorShape(ByteView payload);

  // A host's relay room address, as the host information may carry it (after trimming spaces
  // and tabs): ws or wss, a host of letters, digits, dots and dashes, an optional port of one to
  // five digits, optional path segments, then "/v1/phone/" and 64 lower-case hexadecimal digits.
  static bool validRelayUrl(std::string_view url);
  // At most `maxBytes` of valid UTF-8 text, cut before a character that would not fit whole.
  static std::string cutAtCharacter(std::string text, std::size_t maxBytes);
};

}  // namespace tessaranth
