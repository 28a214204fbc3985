#pragma once

#include <cstdint>
#include <optional>

#include "session/input_action.h"
#include "session/system_shortcut.h"

namespace tessaranth {

// What one named action does on this system. Keys are X key symbols posted with exactly the
// given Mac modifier flags (Shift, Control as Control, Option as Alt): the actions name the
// Linux desktop's own shortcuts, so Command is never involved. Other rows are desktop requests,
// and rows with no Linux counterpart are `unavailable`.
struct NamedActionRow {
  enum class Kind {
    keys,
    unavailable,
    showDesktop,
    desktopLeft,
    desktopRight,
    lockSession,
    displayOff,
    hideApp,
    minimize,
    fullScreen,
  };
  Kind kind = Kind::unavailable;
  std::uint32_t keysym = 0;
  std::uint32_t flags = 0;
};

// The row of an action. InputInjector::perform() runs it.
NamedActionRow namedActionRow(InputAction action);

// The user-changeable system shortcut an action stands for (the overview, the front
// application's windows, one desktop left or right); nothing for every other action.
// perform() reads its setting first: a shortcut the user turned off posts nothing.
std::optional<SystemShortcut> systemShortcutOf(InputAction action);

}  // namespace tessaranth
