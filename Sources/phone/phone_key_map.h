#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "phone/phone_msg.h"

namespace tessaranth {

// What one key event of this computer means to the phone, in the Mac key codes and modifier
// names the wire speaks: an Android key with its meta state, text, a navigation button, a paste
// of the clipboard, the window's close, or nothing (the event goes on to this computer). Pure
// rules without state; any thread.
class PhoneKeyMap {
 public:
  // Android meta state bits.
  static constexpr std::uint32_t kMetaShift = 0x1;
  static constexpr std::uint32_t kMetaAlt = 0x2;
  static constexpr std::uint32_t kMetaCtrl = 0x1000;

  struct Action {
    enum class Kind { key, text, nav, paste, close, ignore };
    Kind kind = Kind::ignore;
    std::uint16_t code = 0;  // key
    std::uint32_t meta = 0;  // key
    std::string text;        // text
    PhoneNav nav = PhoneNav::back;

    static Action key(std::uint16_t code, std::uint32_t meta) {
      return {Kind::key, code, meta, {}, PhoneNav::back};
    }
    static Action typed(std::string text) {
      return {Kind::text, 0, 0, std::move(text), PhoneNav::back};
    }
    static Action button(PhoneNav nav) { return {Kind::nav, 0, 0, {}, nav}; }
    static Action of(Kind kind) { return {kind, 0, 0, {}, PhoneNav::back}; }
    bool operator==(const Action&) const = default;
  };

  PhoneKeyMap() = delete;

  // `characters`: the event's text (with Command held, the text ignoring modifiers).
  static Action map(std::uint16_t keyCode, const std::optional<std::string>& characters,
                    bool command, bool shift, bool option, bool control);
  // The characters without control characters, U+007F and the function-key range
  // U+F700...U+F8FF; ill-formed bytes are dropped too.
  static std::string printable(const std::string& characters);
};

}  // namespace tessaranth
