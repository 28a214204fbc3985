#include "viewer/viewer_msg.h"

#include <algorithm>
#include <array>
// GCC 12 reports uninitialised members inside libstdc++'s regex compiler at -O1 and above (a
// false positive of its std::function state copies).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "wire/byte_writer.h"
#include "wire/number.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// The picture coordinate rule: at or below 0 (-0 included) is +0, above 1 is 1, anything else,
// NaN included, unchanged.
float clampedUnit(float value) {
  if (value <= 0) return 0.0f;
  if (value > 1) return 1.0f;
  return value;
}

double clampedUnit(double value) {
  if (value <= 0) return 0.0;
  if (value > 1) return 1.0;
  return value;
}

constexpr std::array<KeyForward::ModifierKey, 10> kModifiers = {{
    {55, 0x100000, 0x8},    // left Command
    {54, 0x100000, 0x10},   // right Command
    {56, 0x20000, 0x2},     // left Shift
    {60, 0x20000, 0x4},     // right Shift
    {58, 0x80000, 0x20},    // left Option
    {61, 0x80000, 0x40},    // right Option
    {59, 0x40000, 0x1},     // left Control
    {62, 0x40000, 0x2000},  // right Control
    {57, 0x10000, 0},       // Caps Lock
    {63, 0x800000, 0},      // Fn (Globe)
}};

const KeyForward::ModifierKey* modifierFor(std::uint16_t code) {
  for (const auto& key : kModifiers) {
    if (key.code == code) return &key;
  }
  return nullptr;
}

// Tab and the Unicode space separators (general category Zs), at either end.
bool isSpaceOrTab(char32_t c) {
  return c == '\t' || c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8::sequenceLength(text);
    if (length == 0 || !isSpaceOrTab(utf8::decode(text, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t length = utf8::sequenceLength(last);
    if (length != last.size() || !isSpaceOrTab(utf8::decode(last, length))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

// libstdc++'s matcher recurses once per character of a repeated group, so a text of unbounded
// length could exhaust the stack; no relay address comes near this.
constexpr std::size_t kMaxRelayUrl = 2048;

}  // namespace

namespace ViewerMsg {

Bytes key(std::uint16_t code, KeyState state, std::uint32_t flags) {
  ByteWriter writer(7);
  writer.u16(code).u8(static_cast<std::uint8_t>(state)).u32(flags);
  return std::move(writer).take();
}

Bytes button(std::uint8_t button, bool down, int clicks) {
  const std::uint8_t count = clicks < 2 ? 1 : static_cast<std::uint8_t>(std::min(clicks, 255));
  ByteWriter writer(3);
  writer.u8(button).u8(down ? 1 : 0).u8(count);
  return std::move(writer).take();
}

Bytes mouseAbs(float x, float y) {
  ByteWriter writer(8);
  writer.f32(clampedUnit(x)).f32(clampedUnit(y));
  return std::move(writer).take();
}

Bytes scroll(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) {
  ByteWriter writer(10);
  writer.f32(dx).f32(dy).u8(phase).u8(momentum);
  return std::move(writer).take();
}

Bytes gesture(GestureKind kind, std::uint8_t phase, float value) {
  ByteWriter writer(6);
  writer.u8(static_cast<std::uint8_t>(kind)).u8(phase).f32(value);
  return std::move(writer).take();
}

Bytes viewport(std::int64_t w, std::int64_t h, std::int64_t dpi) {
  ByteWriter writer(12);
  writer.u32(saturating<std::uint32_t>(w))
      .u32(saturating<std::uint32_t>(h))
      .u32(saturating<std::uint32_t>(dpi));
  return std::move(writer).take();
}

Bytes ping(MonotonicMicros clock) {
  ByteWriter writer(8);
  writer.u64(clock.value);
  return std::move(writer).take();
}

Bytes utf8(std::string_view text) { return bytesOf(text); }

}  // namespace ViewerMsg

namespace KeyForward {

std::span<const ModifierKey> modifiers() { return kModifiers; }

bool isModifier(std::uint16_t code) { return modifierFor(code) != nullptr; }

bool modifierDown(std::uint16_t code, std::uint64_t flags) {
  const ModifierKey* key = modifierFor(code);
  if (!key) return false;
  if (key->device != 0) return (flags & key->device) != 0;
  return (flags & key->flag) != 0;
}

}  // namespace KeyForward

namespace PhaseMap {

std::optional<std::uint8_t> scroll(unsigned phase) {
  if (phase == 0) return 0;
  if (phase & kMayBegin) return std::nullopt;
  if (phase & kBegan) return 1;
  if (phase & (kEnded | kCancelled)) return 3;
  return 2;
}

std::uint8_t momentum(unsigned phase) {
  if (phase == 0) return 0;
  if (phase & kBegan) return 1;
  if (phase & (kEnded | kCancelled)) return 3;
  return 2;
}

std::uint8_t gesture(unsigned phase) {
  if (phase == 0) return 0;
  if (phase & kBegan) return 1;
  if (phase & kCancelled) return 4;
  if (phase & kEnded) return 3;
  return 2;
}

}  // namespace PhaseMap

namespace ViewerLayout {

Rect pictureRect(const Rect& view, const Size& video) {
  // Written as "not greater than 0" so that a NaN size counts as no area.
  if (!(video.width > 0) || !(video.height > 0)) return view;
  if (!(view.w() > 0) || !(view.h() > 0)) return view;
  const double scale = std::min(view.h() / video.height, view.w() / video.width);
  const double w = video.width * scale;
  const double h = video.height * scale;
  return {view.midX() - w * 0.5, view.midY() - h * 0.5, w, h};
}

Point normalize(const Point& point, const Rect& picture) {
  if (!(picture.w() > 0) || !(picture.h() > 0)) return {0.5, 0.5};
  return {clampedUnit((point.x - picture.minX()) / picture.w()),
          clampedUnit((point.y - picture.minY()) / picture.h())};
}

}  // namespace ViewerLayout

std::optional<std::string> relayUrl(std::string_view room, const std::optional<std::string>& base) {
  if (!base) return std::nullopt;
  std::string joined = *base + "/v1/phone/";
  joined.reserve(joined.size() + room.size());
  for (char c : room) {
    joined.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return relayRoomUrl(joined);
}

std::optional<std::string> relayRoomUrl(std::string_view text) {
  const std::string_view candidate = trimmedSpacesAndTabs(text);
  if (candidate.size() > kMaxRelayUrl) return std::nullopt;
  static const std::regex kPattern(
      R"(^wss?://[A-Za-z0-9.-]+(:\d{1,5})?(/[A-Za-z0-9._-]+)*/v1/phone/[0-9a-f]{64}$)",
      std::regex::ECMAScript);
  if (!std::regex_match(candidate.begin(), candidate.end(), kPattern)) return std::nullopt;
  return std::string(candidate);
}

}  // namespace tessaranth
