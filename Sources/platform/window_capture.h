#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/pixel_buffer.h"

namespace tessaranth {

// Why a window could not be pictured or watched, with one short sentence for a log line.
struct WindowCaptureError {
  enum class Kind {
    unavailable,  // Wayland, no X display, or a server without Composite
    notViewable,  // unmapped: iconified, or on a desktop that is not showing
    gone,         // the window no longer exists
    failed,       // the server refused the redirection or the grab
  };
  Kind kind = Kind::failed;
  std::string reason;
  bool operator==(const WindowCaptureError&) const = default;
};

// One window stream's look-out on its window: whether the window's pixels changed since the
// last look, and whether the window went away. Made by WindowCapture::watch(); used on the
// capture's queue. Destroying it ends the watch.
class WindowWatch {
 public:
  struct Look {
    bool damaged = false;  // something was drawn since the last look (the first look: false)
    std::optional<WindowCaptureError> ended;  // the window was unmapped or destroyed
  };

  virtual ~WindowWatch() = default;
  // What happened since the last look. Damage is counted afresh from here on, so a change
  // drawn while the picture after this look is taken shows up again at the next look.
  virtual Look look() = 0;
};

// The one owner of window pixels: pictures of single windows, whatever covers them, scaled to
// fit a size the caller asks for, and watches of windows for their streams. A window is
// redirected off-screen from its first capture or watch until its owner releases it, so that
// covered parts keep their pixels. Only a mapped (viewable) window can be pictured; an unmapped
// one, iconified or on another desktop, fails. The real one is XWindowCapture; tests use a fake.
// Used from one queue ("tessaranth.windows.frames"); the calls wait for the display server.
class WindowCapture {
 public:
  template <typename T>
  using Result = std::variant<T, WindowCaptureError>;

  virtual ~WindowCapture() = default;

  // One picture of `window`'s content (without frame or shadow) scaled to fit `width` x
  // `height` with its proportions kept: an opaque BGRA picture (BGRX with every fourth byte
  // 255) at most that large, from a pool of reused buffers.
  virtual Result<std::shared_ptr<const PixelBuffer>> capture(std::uint32_t window, int width,
                                                             int height) = 0;
  // Starts watching `window` for damage and for its end; fails when the window is not viewable,
  // is gone or cannot be redirected.
  virtual Result<std::unique_ptr<WindowWatch>> watch(std::uint32_t window) = 0;
  // Ends the redirection of `window`; a watch that still runs keeps it until it ends. Harmless
  // for a window that was never captured.
  virtual void release(std::uint32_t window) = 0;
};

}  // namespace tessaranth
