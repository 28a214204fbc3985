#pragma once

#include <cstdint>
#include <optional>

#include "platform/event_sink.h"

namespace tessaranth {

// The one table from the wire's Mac virtual key codes to X key codes (evdev + 8), by physical
// position (ANSI, ISO and JIS keys), so a peer's key lands where it is on the peer's keyboard
// whatever layout this computer uses. Both Command keys map to the Control keys: the peer's
// copy, paste and select-all shortcuts then do the same thing here. Option maps to Alt. Fn and
// unknown codes have no X key.
std::optional<XKeycode> xKeycodeForMacKey(std::uint16_t macKeyCode);

// The other way, for the viewer, which sends this computer's keys by physical position: the
// table's rows inverted, except the modifiers, which keep their own side and kind here (Super is
// Command, Alt is Option, Control is Control, left and right told apart; Caps Lock is Caps
// Lock). Nothing for an X key that has no Mac key: sending it as code 0 would type an "A".
std::optional<std::uint16_t> macKeyForXKeycode(XKeycode keycode);

}  // namespace tessaranth
