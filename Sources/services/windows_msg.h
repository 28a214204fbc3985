#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stream/geometry.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The payloads of the window messages: `windowsList` (0x35, JSON) and `windowThumb` (0x36,
// binary) to the peer, and the JSON requests 0x8a-0x8e from it. Every string the encoders write
// passes through printable() first, as for the app messages. Pure values and functions; any
// thread.

// One desktop of a display.
struct WindowSpaceInfo {
  std::uint64_t id = 0;
  std::int64_t number = 0;  // position from 1 among the ordinary desktops; 0 for a full-screen one
  bool fullscreen = false;
  bool current = false;
  // {"id", "n" or "full": true, "current": true only when current}; ids above 2^63 - 1 as that.
  JsonValue json() const;
  bool operator==(const WindowSpaceInfo&) const = default;
};

// One display and its desktops.
struct WindowDisplayInfo {
  std::uint32_t id = 0;
  std::string name;
  bool main = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<WindowSpaceInfo> spaces;
  // All six keys: "h", "id", "main", "name", "spaces", "w".
  JsonValue json() const;
  bool operator==(const WindowDisplayInfo&) const = default;
};

// One listed window.
struct WindowInfo {
  std::uint32_t id = 0;  // the client window's XID
  std::int32_t pid = 0;
  std::string bundleId;
  std::string app;
  std::string iconKey;
  std::string title;
  Rect frame;                 // from the main screen's top-left corner, y down, without decorations
  std::uint32_t display = 0;  // 0: none found
  std::uint64_t space = 0;    // 0: none found
  bool onScreen = false;
  bool minimized = false;
  bool focused = false;
  bool hidden = false;
  // Every key, except "display" and "space" when they are 0; the frame's "x", "y", "w", "h"
  // rounded half away from zero.
  JsonValue json() const;
  bool operator==(const WindowInfo&) const = default;
};

// A window request from the peer. Numbers follow requestNumber with Booleans as 1 and 0.
struct WindowRequest {
  // The longest `bundleId` and `title` taken, in bytes, as an app request's: a longer one is
  // absent.
  static constexpr std::size_t kMaxTextBytes = 4096;
  std::uint32_t id = 0;                 // negative as 0, then the low 32 bits; 0: none named
  std::optional<std::int32_t> pid;      // low 32 bits; 0 and negative ones are absent
  std::optional<std::string> bundleId;  // "" is absent
  std::optional<std::string> title;     // "" counts
  std::optional<std::int64_t> width;    // any sign; its user checks the range
  static WindowRequest fromJson(const JsonValue& object);

  // The (id, seq) pairs of a `windowsSubscribe`'s "have": among its first kHaveLimit elements,
  // each array of exactly two numbers, as the low 32 bits of each.
  static constexpr std::size_t kHaveLimit = 200;
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> have(const JsonValue& object);

  bool operator==(const WindowRequest&) const = default;
};

// A `windowThumb` payload read back.
struct WindowThumb {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint8_t flags = 0;  // bit 0: the large picture of a peeked window
  Bytes jpeg;
  bool operator==(const WindowThumb&) const = default;
};

namespace WindowsMsg {

// {"displays": [...], "windows": [...]} through the apps writer.
Bytes list(const std::vector<WindowDisplayInfo>& displays, const std::vector<WindowInfo>& windows);

inline constexpr std::size_t kThumbHeader = 13;
inline constexpr std::uint8_t kThumbPeek = 0x01;
// id, seq, width and height (each clamped to 0..65535), flags, then the JPEG as it is.
Bytes thumb(std::uint32_t id, std::uint32_t seq, std::int64_t width, std::int64_t height,
            std::uint8_t flags, ByteView jpeg);
// Throws WireError::truncated for a payload shorter than the 13-byte head.
WindowThumb parseThumb(ByteView payload);

}  // namespace WindowsMsg

}  // namespace tessaranth
