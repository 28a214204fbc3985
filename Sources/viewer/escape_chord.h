#pragma once

#include <cstdint>

namespace tessaranth {

// The chord that gives the keyboard back: Control, Option and Command (Ctrl+Alt+Super here) held
// together with nothing else pressed, then all let go. Armed while exactly those three are held;
// any key down, Shift or Fn disarms it; letting go of them one at a time keeps it. The modifier
// records still go to the host as usual. Pure value; the owner's thread.
struct EscapeChord {
  bool armed = false;

  // A key (not a modifier) went down.
  void keyDown() { armed = false; }
  // A modifier changed; `flags` are the modifier flags after the change. True when this change
  // completed the chord (it is then disarmed).
  bool modifierChanged(std::uint64_t flags);
};

}  // namespace tessaranth
