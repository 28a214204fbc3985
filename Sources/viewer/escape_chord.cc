#include "viewer/escape_chord.h"

namespace tessaranth {
namespace {

// Shift, Control, Option, Command and Fn: Caps Lock and the device bits play no part.
constexpr std::uint64_t kChordKeys = 0x9E0000;
constexpr std::uint64_t kControlOptionCommand = 0x1C0000;
constexpr std::uint64_t kShiftOrFn = 0x820000;

}  // namespace

bool EscapeChord::modifierChanged(std::uint64_t flags) {
  const std::uint64_t held = flags & kChordKeys;
  if (held == 0) {
    const bool completed = armed;
    armed = false;
    return completed;
  }
  if (held == kControlOptionCommand) {
    armed = true;
  } else if (flags & kShiftOrFn) {
    armed = false;
  }
  return false;
}

}  // namespace tessaranth
