#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaranth::test {

// A small X client on the test display that sees what was posted: a window over the whole
// screen holding the keyboard focus, its pointer and key events, and the key map as any
// application reads it.
class XTestClient {
 public:
  struct Event {
    enum class Kind { motion, buttonPress, buttonRelease, keyPress, keyRelease, mappingChanged };
    Kind kind;
    int detail = 0;  // button or key code
    int x = 0;       // root coordinates
    int y = 0;
    unsigned state = 0;  // X modifier mask before the event
  };
  static constexpr unsigned kShiftMask = 1;
  static constexpr unsigned kControlMask = 4;
  static constexpr unsigned kAltMask = 8;

  // Connects to `display`; throws std::runtime_error when it cannot.
  explicit XTestClient(const std::string& display);
  ~XTestClient();
  XTestClient(const XTestClient&) = delete;
  XTestClient& operator=(const XTestClient&) = delete;

  // Maps the window over the whole screen and gives it the keyboard focus.
  void showFocusedWindow();
  // The next event that `matches`, dropping the others; nothing after twenty seconds (a loaded
  // machine under the sanitizers can take seconds to post).
  std::optional<Event> waitFor(const std::function<bool(const Event&)>& matches);
  // The same while a queue the event depends on must be run: `pump` runs between looks (each
  // look waits at most 10 ms for the server), for at most `limit`.
  std::optional<Event> waitFor(const std::function<bool(const Event&)>& matches,
                               const std::function<void()>& pump,
                               std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The key symbol at a level (0 plain, 1 Shift) of a key in the current core key map, as
  // applications read it; 0 for none.
  std::uint32_t keysymOf(int keycode, int level);
  // For a failure's message: whether the window got its grabs, and the key events waitFor
  // dropped (none at all means nothing was posted to this client).
  std::string report() const;
  // Whether the server auto-repeats a held key: the global switch and the key's own setting.
  bool keyRepeats(int keycode);
  // The character a key types without or with Shift; 0 for none.
  char32_t characterOf(int keycode, bool shift);
  // Whether a key, or a pointer button (1 to 5), is down on the server now, whichever device
  // pressed it.
  bool keyDown(int keycode);
  bool buttonDown(int button);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth::test
