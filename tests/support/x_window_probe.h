#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11_displays.h"

namespace tessaranth::test {

// The test's own connection to a test display, for reading back what other processes' windows
// look like (properties, map state, client area, pixels) and for sending what a window manager,
// a pager or a user would send them. Windows and atoms are plain XIDs. Used from the test's thread.
class XWindowProbe {
 public:
  // Connects to `display`; throws std::runtime_error when it cannot.
  explicit XWindowProbe(const std::string& display);
  ~XWindowProbe();
  XWindowProbe(const XWindowProbe&) = delete;
  XWindowProbe& operator=(const XWindowProbe&) = delete;

  std::uint32_t root() const { return root_; }
  std::uint32_t atom(const std::string& name);

  // The bytes of a property of 8-bit items, whatever its type; nothing when absent.
  std::optional<std::string> bytes(std::uint32_t window, const std::string& property);
  // The items of a property of 32-bit items, whatever its type; empty when absent.
  std::vector<std::uint32_t> items(std::uint32_t window, const std::string& property);
  // The type of a property; 0 when absent.
  std::uint32_t typeOf(std::uint32_t window, const std::string& property);
  bool exists(std::uint32_t window);
  bool viewable(std::uint32_t window);
  // The window's area in root coordinates, as xcb_translate_coordinates and its geometry give it.
  std::optional<XWindowFrame> clientArea(std::uint32_t window);
  // The pixel at (x, y) inside a viewable window as 0xRRGGBB; nothing when it cannot be read.
  std::optional<std::uint32_t> pixel(std::uint32_t window, int x, int y);
  std::uint32_t inputFocus();

  // A 32-bit client message of `type` about `window`, sent to the window itself.
  void sendToWindow(std::uint32_t window, const std::string& type,
                    const std::array<std::uint32_t, 5>& data);
  // The same sent to the root window, as a request to the window manager.
  void sendToRoot(std::uint32_t window, const std::string& type,
                  const std::array<std::uint32_t, 5>& data);
  // Presses and releases key `keycode` through XTest, with the keys `held` pressed around it
  // (modifiers) and released after it in the reverse order.
  void typeKey(int keycode, const std::vector<int>& held = {});
  // The key code that types `keysym` at its first level in the server's key map; 0 for none.
  int keycodeOf(std::uint32_t keysym);
  // Moves the pointer to (x, y) in root coordinates through XTest, waits `settle` (for hover
  // effects, and for the pointer to enter the window first), then presses and releases `button`.
  void click(int x, int y, int button = 1,
             std::chrono::milliseconds settle = std::chrono::milliseconds(150));
  // The pointer through XTest, one step at a time, for drags: moves it to (x, y) in root
  // coordinates, presses or releases `button` where it is.
  void pointTo(int x, int y);
  void pressButton(int button = 1);
  void releaseButton(int button = 1);
  // Moves a top-level window's top-left corner to (x, y), as a user's drag does where no window
  // manager runs (with one, the manager decides).
  void move(std::uint32_t window, int x, int y);
  // Waits until every request so far has been handled by the server.
  void sync();
  // True when no client holds the pointer (a window manager's move or resize ends by letting it
  // go): tried with a grab of its own, let go at once.
  bool pointerFree();

  // Polls `done` until it holds: X state that other processes change settles in its own time.
  // False after `timeout`.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::uint32_t root_ = 0;
};

}  // namespace tessaranth::test
