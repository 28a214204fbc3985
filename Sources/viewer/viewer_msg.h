#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stream/geometry.h"
#include "wire/bytes.h"

namespace tessaranth {

// The payloads of the input records the viewer sends (keys, pointer, buttons, scroll, gestures,
// its window's size, its clock) and the small tables the input side shares: the modifier keys,
// the scroll phases, where the picture sits in the view, and the check of a relay room address.
// The host side and the product's Linux host program parse exactly these bytes (big-endian, a
// Float32 as its IEEE-754 bits). Pure functions: no state, any thread. A builder returns only
// the payload; the link adds the type byte and seals the record.

// A key record's state byte: an auto-repeat of a held key is its own state.
enum class KeyState : std::uint8_t { up = 0, down = 1, repeat = 2 };

// A gesture record's kind byte.
enum class GestureKind : std::uint8_t { magnify = 1, rotate = 2, smartMagnify = 3 };

// A reading of the monotonic clock in microseconds (monotonicMicros()): the only clock a ping
// may carry, since the host echoes it and the link measures the round trip against it.
struct MonotonicMicros {
  std::uint64_t value = 0;
  static MonotonicMicros now() { return {monotonicMicros()}; }
};

namespace ViewerMsg {

// 7 bytes: key code (16 bits), state, modifier flags (32 bits, written as given).
Bytes key(std::uint16_t code, KeyState state, std::uint32_t flags);
// 3 bytes: button number, pressed, click count (1 when `clicks` is below 2, at most 255).
Bytes button(std::uint8_t button, bool down, int clicks);
// 8 bytes: x, y in picture coordinates, each at or below 0 written as +0, above 1 as 1.
Bytes mouseAbs(float x, float y);
// 10 bytes: the deltas unchanged, then the phase and momentum bytes.
Bytes scroll(float dx, float dy, std::uint8_t phase, std::uint8_t momentum);
// 6 bytes: kind, phase, value.
Bytes gesture(GestureKind kind, std::uint8_t phase, float value);
// 12 bytes: width, height and dots per inch as 32-bit numbers; a negative value is written as 0.
Bytes viewport(std::int64_t w, std::int64_t h, std::int64_t dpi);
// 8 bytes: the sender's clock, which the host echoes in its pong.
Bytes ping(MonotonicMicros clock);
// The text's bytes, no length and no terminator (the unlock record).
Bytes utf8(std::string_view text);

}  // namespace ViewerMsg

namespace KeyForward {

// One modifier key: its class bit in the flags and its side's device bit (0 where the key has
// no side, as Caps Lock and Fn).
struct ModifierKey {
  std::uint16_t code;
  std::uint32_t flag;
  std::uint32_t device;
};

// The flags a key record carries: the modifier class masks (Caps Lock, Shift, Control, Option,
// Command, the numeric pad, Help, Fn) and the keys' device bits; nothing of the event's other
// bits.
inline constexpr std::uint64_t kForwardedFlags = 0xFF207F;

// The ten modifier keys by virtual key code.
std::span<const ModifierKey> modifiers();
bool isModifier(std::uint16_t code);
// Whether the modifier key `code` is down in `flags`: by its device bit where it has one, so
// left and right keys are told apart, else by its class bit (Caps Lock thus reports its toggle).
// False for a code that is no modifier.
bool modifierDown(std::uint16_t code, std::uint64_t flags);

}  // namespace KeyForward

namespace PhaseMap {

// The platform's gesture phase bits, which the view makes of its toolkit's phases.
constexpr unsigned kBegan = 0x1;
constexpr unsigned kStationary = 0x2;
constexpr unsigned kChanged = 0x4;
constexpr unsigned kEnded = 0x8;
constexpr unsigned kCancelled = 0x10;
constexpr unsigned kMayBegin = 0x20;

// The scroll phase byte for the phase bits: 0 for none, nothing for may-begin (nothing is sent
// for it), 1 began, 3 ended or cancelled, else 2.
std::optional<std::uint8_t> scroll(unsigned phase);
// The scroll record's momentum byte: 0 for none, 1 began, 3 ended or cancelled, else 2.
std::uint8_t momentum(unsigned phase);
// A gesture record's phase byte: 0 for none (a smart zoom), 1 began, 3 ended, 4 cancelled,
// else 2.
std::uint8_t gesture(unsigned phase);

}  // namespace PhaseMap

namespace ViewerLayout {

// The picture fitted into the view with its aspect kept and centred, unrounded; the view itself
// when the video or the view has no area.
Rect pictureRect(const Rect& view, const Size& video);
// The point in picture coordinates 0...1 (y grows downward, as the view's), clamped; the
// centre (0.5, 0.5) for a picture without area.
Point normalize(const Point& point, const Rect& picture);

}  // namespace ViewerLayout

// The relay room's address: `base` + "/v1/phone/" + the room in lower case, trimmed, and only
// when the whole matches "^wss?://[A-Za-z0-9.-]+(:\d{1,5})?(/[A-Za-z0-9._-]+)*/v1/phone/
// [0-9a-f]{64}$"; nothing without a base.
std::optional<std::string> relayUrl(std::string_view room, const std::optional<std::string>& base);
// A relay room address as a host sent it or the store keeps it: trimmed of spaces and tabs, and
// only when the whole matches the pattern above (room in lower case).
std::optional<std::string> relayRoomUrl(std::string_view text);

}  // namespace tessaranth
