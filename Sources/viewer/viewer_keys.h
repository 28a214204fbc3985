#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

#include "viewer/viewer_msg.h"

namespace tessaranth {

// This computer's keys as the viewed computer's, by physical position: the X keycode of each
// event (Qt's native scan code) becomes the Mac key at that place (platform/key_code_table), so
// a German or a French layout here types what the host's layout says. Flags are built from the
// modifier keys held here (class and side bits) and Caps Lock's state from the event's X state;
// a key that is no modifier also carries the class bit of every modifier the X state holds (one
// held before the view had the keyboard, or named by a script), as a Mac's key event carries the
// modifiers down at that moment. The host reads them as a Mac's. Caps Lock reports its toggle, as a
// Mac does: a press that turns it on is a down, the next press an up, and its release is nothing.
//
// Holds which modifier keys are down here. GUI thread.
class ViewerKeys {
 public:
  // One key as the host gets it.
  struct Key {
    std::uint16_t code = 0;
    KeyState state = KeyState::down;
    std::uint64_t flags = 0;
    bool modifier = false;

    bool operator==(const Key&) const = default;
  };

  // X's Caps Lock bit in an event's state.
  static constexpr std::uint32_t kLockMask = 0x2;
  static constexpr std::uint64_t kCapsLock = 0x10000;
  // X's Shift, Control, Mod1 (Alt) and Mod4 (Super) bits, and the Mac modifier at each key's
  // place: Shift, Control, Option and Command.
  struct StateModifier {
    std::uint32_t xMask;
    std::uint64_t flag;
  };
  static constexpr StateModifier kStateModifiers[] = {
      {0x1, 0x20000}, {0x4, 0x40000}, {0x8, 0x80000}, {0x40, 0x100000}};

  // A key event: press or release, its X keycode, whether X repeats it (Qt pairs a repeat's
  // release with its press; the release is nothing) and the X modifier state before the event.
  // Nothing for a key without a Mac key (logged once at debug level), for a repeat's release, and
  // for Caps Lock's release.
  std::optional<Key> read(bool press, std::uint32_t xKeycode, bool autoRepeat,
                          std::uint32_t xState);
  // The flags of the modifiers held now, with Caps Lock from `xState`.
  std::uint64_t flags(std::uint32_t xState) const;
  // Forgets the held modifiers (focus left the view: their releases go elsewhere).
  void clear() { held_.reset(); }

 private:
  std::uint64_t heldFlags() const;

  std::bitset<128> held_;
  std::bitset<256> unknownLogged_;
};

}  // namespace tessaranth
