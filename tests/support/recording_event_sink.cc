/*
 * Keeps events as values in one list, so that tests can compare what was posted with expected
 * values built by the same small functions. motion(), button() and key() add to the list until
 * stopAndRelease(), which adds the releases and taps and sets stopped_. Two views of what is down
 * exist side by side: the held sets, which last across take(), and keysDown() and buttonsDown(),
 * which replay the list as it is now.
 */
#include "support/recording_event_sink.h"

#include <string_view>

namespace tessaranth::test {

SinkEvent Motion(int x, int y) { return SinkEvent{SinkEvent::Kind::motion, x, y, 0}; }
SinkEvent ButtonDown(int button) { return SinkEvent{SinkEvent::Kind::button, button, 1, 0}; }
SinkEvent ButtonUp(int button) { return SinkEvent{SinkEvent::Kind::button, button, 0, 0}; }
SinkEvent KeyDown(int keycode) { return SinkEvent{SinkEvent::Kind::key, keycode, 1, 0}; }
SinkEvent KeyUp(int keycode) { return SinkEvent{SinkEvent::Kind::key, keycode, 0, 0}; }
SinkEvent Remap(int keycode, char32_t c) {
  return SinkEvent{SinkEvent::Kind::remap, keycode, 0, c};
}
SinkEvent Restore() { return SinkEvent{SinkEvent::Kind::restore, 0, 0, 0}; }

void PrintTo(const SinkEvent& event, std::ostream* os) {
  switch (event.kind) {
    case SinkEvent::Kind::motion:
      *os << "motion(" << event.a << ", " << event.b << ")";
      return;
    case SinkEvent::Kind::button:
      *os << "button " << event.a << (event.b ? " down" : " up");
      return;
    case SinkEvent::Kind::key:
      *os << "key " << event.a << (event.b ? " down" : " up");
      return;
    case SinkEvent::Kind::remap:
      *os << "remap key " << event.a << " to U+" << std::hex
          << static_cast<std::uint32_t>(event.character) << std::dec;
      return;
    case SinkEvent::Kind::restore:
      *os << "restore spare keys";
      return;
  }
}

RecordingEventSink::RecordingEventSink() : monitors_{Monitor{1, "screen", 0, 0, 1920, 1080, true}} {
  // Rows of a US keyboard with their first X key code.
  const std::pair<std::u32string_view, XKeycode> rows[] = {
      {U"1234567890", 10}, {U"qwertyuiop", 24}, {U"asdfghjkl", 38}, {U"zxcvbnm", 52}};
  // In the row starting at 24, e is at index 2 and gets key code 26; E is entered with the same
  // code and the second KeyStroke field true.
  for (const auto& [row, first] : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      auto keycode = static_cast<XKeycode>(first + i);
      keymap_[row[i]] = KeyStroke{keycode, false, false};
      if (row[i] >= U'a' && row[i] <= U'z') {
        keymap_[row[i] - U'a' + U'A'] = KeyStroke{keycode, true, false};
      }
    }
  }
  keymap_[U' '] = KeyStroke{65, false, false};
}

void RecordingEventSink::motion(int x, int y) {
  if (stopped_) return;
  events_.push_back(Motion(x, y));
  pointer_ = PointerLocation{x, y};
}

void RecordingEventSink::button(std::uint8_t button, bool down) {
  if (stopped_) return;
  events_.push_back(down ? ButtonDown(button) : ButtonUp(button));
  if (down) {
    heldButtons_.insert(button);
  } else {
    heldButtons_.erase(button);
  }
}

void RecordingEventSink::key(XKeycode keycode, bool down) {
  if (stopped_) return;
  events_.push_back(down ? KeyDown(keycode) : KeyUp(keycode));
  if (down) {
    heldKeys_.insert(keycode);
  } else {
    heldKeys_.erase(keycode);
  }
}

// Keys go up before buttons, each in ascending order from the sets, then the taps follow as down
// and up pairs. A second call finds stopped_ set and adds only its taps.
void RecordingEventSink::stopAndRelease(const std::vector<XKeycode>& taps, Duration) {
  if (!stopped_) {
    for (int keycode : heldKeys_) events_.push_back(KeyUp(keycode));
    for (int button : heldButtons_) events_.push_back(ButtonUp(button));
  }
  heldKeys_.clear();
  heldButtons_.clear();
  for (XKeycode keycode : taps) {
    events_.push_back(KeyDown(keycode));
    events_.push_back(KeyUp(keycode));
  }
  stopped_ = true;
}

// Characters below 0x20 and 0x7f get no stroke. A character outside the map takes a spare key the
// first time, 255 and then 254 for the next one, with one Remap; asking again finds it in spares_
// and records nothing.
std::optional<KeyStroke> RecordingEventSink::strokeFor(char32_t c) {
  if (c < 0x20 || c == 0x7f) return std::nullopt;
  if (auto it = keymap_.find(c); it != keymap_.end()) return it->second;
  auto spare = spares_.find(c);
  if (spare == spares_.end()) {
    spare = spares_.emplace(c, nextSpare_--).first;
    events_.push_back(Remap(spare->second, c));
  }
  return KeyStroke{spare->second, false, true};
}

void RecordingEventSink::restoreSpareKeys() {
  events_.push_back(Restore());
  spares_.clear();
  nextSpare_ = 255;
}

std::vector<SinkEvent> RecordingEventSink::take() {
  auto result = std::move(events_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  events_.clear();
  return result;
}

namespace {

// Reads b as the direction, which fits key and button events alike, and does not see events that
// take() already removed.
std::set<int> down(const std::vector<SinkEvent>& events, SinkEvent::Kind kind) {
  std::set<int> held;
  for (const SinkEvent& event : events) {
    if (event.kind != kind) continue;
    if (event.b) {
      held.insert(event.a);
    } else {
      held.erase(event.a);
    }
  }
  return held;
}

}  // namespace

std::set<int> RecordingEventSink::keysDown() const { return down(events_, SinkEvent::Kind::key); }

std::set<int> RecordingEventSink::buttonsDown() const {
  return down(events_, SinkEvent::Kind::button);
}

}  // namespace tessaranth::test
