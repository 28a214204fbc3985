#pragma once

#include <QKeyEvent>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "phone/phone_key_map.h"

namespace tessaranth::ui {

// This computer's key events in the phone key map's terms. The phone window works like an app
// on the phone's host: Control plays Command (Ctrl+V pastes, Ctrl+W closes), Alt plays Option
// and Super plays Control. The viewer window maps keys by physical position instead, because it
// drives a whole computer; here the logical key decides, as a text field would. Key codes are
// the Mac ones the key map reads, from Qt::Key; the reverse table turns a Mac code back into a
// Qt key for synthesised events. Pure functions; GUI thread (they read no state).
class PhoneKeyBridge {
 public:
  struct MacKey {
    std::uint16_t code = 0xFFFF;  // 0xFFFF: no Mac key
    std::optional<std::string> characters;
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;
  };

  PhoneKeyBridge() = delete;

  // `text`: what the event types. With Command held the characters ignore the modifiers (the
  // key's own lower-case character where it has one).
  static MacKey macKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
  static MacKey macKey(const QKeyEvent& event) {
    return macKey(event.key(), event.modifiers(), event.text());
  }
  static PhoneKeyMap::Action action(const QKeyEvent& event);

  // The Qt key of a Mac key code; nothing for a code the table does not know.
  static std::optional<Qt::Key> qtKey(std::uint16_t macCode);
  // The modifiers that play the Mac ones.
  static Qt::KeyboardModifiers qtModifiers(bool command, bool shift, bool option, bool control);
};

}  // namespace tessaranth::ui
