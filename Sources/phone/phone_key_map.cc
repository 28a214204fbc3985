/*
 * Translates a key press with its characters and modifiers into one action for the phone: a key, a
 * navigation button, typed text, paste, close or nothing. map hands presses with command to
 * withCommand, then tries the key code, and only then treats the characters as text, filtered by
 * printable. No state is kept between presses.
 */
#include "phone/phone_key_map.h"

#include <cctype>

namespace tessaranth {

namespace {

using Action = PhoneKeyMap::Action;
using Kind = Action::Kind;

std::string lowered(const std::string& text) {
  std::string result = text;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which UTF-8 bytes can be as plain char.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// One code point of well-formed UTF-8 at `at`: its value and length; nothing when ill-formed.
std::optional<std::pair<char32_t, std::size_t>> decode(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `at` must lie inside `text`, which printable's loop condition ensures.
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Indexed by sequence length, this holds the smallest value that needs that many bytes. The
  // bytes C0 80 decode to 0, below 0x80, and are refused as overlong.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair<char32_t, std::size_t>{value, length};
}

Action withCommand(std::uint16_t keyCode, const std::optional<std::string>& characters,
                   bool shift) {
  const std::uint32_t ctrl = PhoneKeyMap::kMetaCtrl;
  const std::uint32_t shiftMeta = shift ? PhoneKeyMap::kMetaShift : 0;
  if (characters) {
    // Lowering lets the shortcuts match when shift or caps lock delivers a capital, as in "Z" with
    // shift, which sends key 54 with both metas.
    const std::string c = lowered(*characters);
    if (c == "v") return Action::of(Kind::paste);
    if (c == "c") return Action::key(31, ctrl);
    if (c == "x") return Action::key(52, ctrl);
    if (c == "a") return Action::key(29, ctrl);
    if (c == "z") return Action::key(54, ctrl | shiftMeta);
    if (c == "w") return Action::of(Kind::close);
    if (c == "[") return Action::button(PhoneNav::back);
  }
  // Pressed codes and the numbers given to Action::key are separate numberings: a pressed 124
  // sends 123, and a pressed 123 sends 122. Unlisted combinations are ignored, so a command
  // shortcut does not end up as typed text.
  switch (keyCode) {
    case 51:
      return Action::key(67, ctrl);
    case 123:
      return Action::key(122, shiftMeta);
    case 124:
      return Action::key(123, shiftMeta);
    default:
      return Action::of(Kind::ignore);
  }
}

}  // namespace

std::string PhoneKeyMap::printable(const std::string& characters) {
  std::string result;
  std::size_t at = 0;
  while (at < characters.size()) {
    const auto point = decode(characters, at);
    if (!point) {
      // Skipping one byte lets decoding resume at the next valid start, so "a", FF, "b" gives
      // "ab".
      ++at;
      continue;
    }
    const auto [value, length] = *point;
    const bool dropped = value < 0x20 || value == 0x7F || (value >= 0xF700 && value <= 0xF8FF);
    // The original bytes are copied, so kept characters stay exactly as they came.
    if (!dropped) result.append(characters, at, length);
    at += length;
  }
  return result;
}

Action PhoneKeyMap::map(std::uint16_t keyCode, const std::optional<std::string>& characters,
                        bool command, bool shift, bool option, bool control) {
  if (command) return withCommand(keyCode, characters, shift);
  const std::uint32_t shiftMeta = shift ? kMetaShift : 0;
  const std::uint32_t altMeta = option ? kMetaAlt : 0;
  // Key codes go before characters, so a listed key acts as a key even if it also delivers text.
  // Each case passes on only the modifiers named in it.
  switch (keyCode) {
    case 36:
    case 76:
      return Action::key(66, shiftMeta);
    case 48:
      return Action::key(61, shiftMeta);
    case 51:
      return Action::key(67, altMeta);
    case 53:
      return Action::button(PhoneNav::back);
    case 115:
      return Action::key(122, shiftMeta);
    case 116:
      return Action::key(92, 0);
    case 117:
      return Action::key(112, 0);
    case 119:
      return Action::key(123, shiftMeta);
    case 121:
      return Action::key(93, 0);
    case 123:
      return Action::key(21, shiftMeta | altMeta);
    case 124:
      return Action::key(22, shiftMeta | altMeta);
    case 125:
      return Action::key(20, shiftMeta);
    case 126:
      return Action::key(19, shiftMeta);
    default:
      break;
  }
  // Control blocks text only; the keys listed above still work with it held.
  if (control || !characters || characters->empty()) return Action::of(Kind::ignore);
  std::string text = printable(*characters);
  // Characters that were all filtered out become no action rather than empty text.
  if (text.empty()) return Action::of(Kind::ignore);
  return Action::typed(std::move(text));
}

}  // namespace tessaranth
