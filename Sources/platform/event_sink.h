#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "platform/monitor.h"

namespace tessaranth {

// X key codes: the Linux evdev code plus 8.
using XKeycode = std::uint8_t;

// The key that types one character, and whether Shift must be down for it.
struct KeyStroke {
  XKeycode keycode = 0;
  bool shift = false;
  // The key is a spare one that was mapped to the character for this; restoreSpareKeys() maps
  // it back.
  bool remapped = false;
  bool operator==(const KeyStroke&) const = default;
};

struct PointerLocation {
  int x = 0;
  int y = 0;
  bool operator==(const PointerLocation&) const = default;
};

// Where injected input leaves the process, in X terms: pointer motion to a root-window point,
// X button numbers and X key codes, plus the few questions the injector asks of the display.
// The real one posts through XTest; tests record. Called only on the input queue, except
// stopAndRelease(), which is for an end that cannot wait for that queue.
class EventSink {
 public:
  virtual ~EventSink() = default;

  virtual void motion(int x, int y) = 0;
  // 1 left, 2 middle, 3 right, 4-7 wheel up, down, left, right, 8 and above extra buttons.
  virtual void button(std::uint8_t button, bool down) = 0;
  virtual void key(XKeycode keycode, bool down) = 0;

  // The key that types `c` in the current keyboard map and lock state; when no key does, a
  // spare key mapped to it for the moment. Nothing for control characters and when no key can
  // be had.
  virtual std::optional<KeyStroke> strokeFor(char32_t c) = 0;
  // Maps every spare key back to nothing. Called once the typed characters have had time to
  // reach their windows.
  virtual void restoreSpareKeys() = 0;

  // Puts back the server's own repeat of the keys whose repeat a press turned off and that are up
  // now. Called once the peer has typed nothing for a while: turning a key's repeat off and on at
  // every keystroke makes every client of the display reload its keyboard description each time.
  virtual void restoreRepeats() {}

  // While held, the events posted may wait in the connection's buffer and leave together when it
  // is let go of (or fills), one write for a run of them rather than one each; held only across a
  // short run of posts.
  virtual void holdFlushes(bool /*hold*/) {}

  // The system pointer's location; nothing when it cannot be read.
  virtual std::optional<PointerLocation> pointer() = 0;
  virtual std::vector<Monitor> monitors() = 0;

  // From any thread, whatever the input queue is doing (stuck, or in the middle of a post): from
  // now on posts nothing more, lets go of every key and button it holds down, then presses and
  // releases each key of `taps` (a lock key to unlock), and waits at most `wait` in all for the
  // server to have them. A post under way on the input queue goes out before the releases.
  virtual void stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) = 0;
};

}  // namespace tessaranth
