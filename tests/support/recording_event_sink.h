#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "platform/event_sink.h"

namespace tessaranth::test {

// One event as it would leave through XTest, or a change of the keyboard map.
struct SinkEvent {
  enum class Kind { motion, button, key, remap, restore };
  Kind kind = Kind::motion;
  int a = 0;  // x, button number or key code
  int b = 0;  // y, or 1 for a press and 0 for a release
  char32_t character = 0;

  bool operator==(const SinkEvent&) const = default;
};

SinkEvent Motion(int x, int y);
SinkEvent ButtonDown(int button);
SinkEvent ButtonUp(int button);
SinkEvent KeyDown(int keycode);
SinkEvent KeyUp(int keycode);
// A spare key mapped to a character, and every spare key mapped back.
SinkEvent Remap(int keycode, char32_t c);
SinkEvent Restore();

void PrintTo(const SinkEvent& event, std::ostream* os);

// An EventSink that records every event until it is stopped, with a US keyboard map (letters,
// digits, space), spare keys counting down from 255, a pointer that follows the posted motion, and
// monitors the test sets.
class RecordingEventSink final : public EventSink {
 public:
  RecordingEventSink();

  void motion(int x, int y) override;
  void button(std::uint8_t button, bool down) override;
  void key(XKeycode keycode, bool down) override;
  std::optional<KeyStroke> strokeFor(char32_t c) override;
  void restoreSpareKeys() override;
  std::optional<PointerLocation> pointer() override { return pointer_; }
  std::vector<Monitor> monitors() override { return monitors_; }
  // Records the releases of what is down (by every event recorded, taken or not) and the taps,
  // then records nothing more. Called on the test's thread.
  void stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) override;
  bool stopped() const { return stopped_; }
  // The keys' own repeat given back (kept apart from the events: it posts nothing).
  void restoreRepeats() override { ++repeatsRestored_; }
  int repeatsRestored() const { return repeatsRestored_; }

  // Everything recorded so far, and forgetting it.
  const std::vector<SinkEvent>& events() const { return events_; }
  std::vector<SinkEvent> take();
  // Key codes and buttons down after the events recorded so far: a press holds and a release
  // lets go, however many presses (key repeats) came before.
  std::set<int> keysDown() const;
  std::set<int> buttonsDown() const;

  void setMonitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  // Where the system pointer is (a local user moving the mouse), or unreadable.
  void setPointer(std::optional<PointerLocation> location) { pointer_ = location; }

 private:
  std::vector<SinkEvent> events_;
  // Down by every event since creation, for stopAndRelease().
  std::set<int> heldKeys_;
  std::set<int> heldButtons_;
  bool stopped_ = false;
  int repeatsRestored_ = 0;
  std::vector<Monitor> monitors_;
  std::optional<PointerLocation> pointer_ = PointerLocation{0, 0};
  std::map<char32_t, KeyStroke> keymap_;
  std::map<char32_t, XKeycode> spares_;
  XKeycode nextSpare_ = 255;
};

}  // namespace tessaranth::test
