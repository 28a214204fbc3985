#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.h"
#include "platform/desktop_model.h"

namespace tessaranth {

// The desktop as the window manager keeps it: its clients, their stacking, the active window and
// the desktops (the model, kept current on the layer's own thread and copied by readers), the
// geometry and map state of windows (read when asked, on the caller's worker queue), and the
// requests that the window manager carries out. The real one speaks EWMH over X11
// (XDesktopLayer); tests use FakeDesktopLayer. Thread-safe; model() never waits for the server.
class DesktopLayer {
 public:
  using Token = std::size_t;

  virtual ~DesktopLayer() = default;

  // The latest model. Before the first read of the server, and without a window manager, it
  // is empty.
  virtual std::shared_ptr<const DesktopModel> model() const = 0;
  // `changed` runs on `queue` after the model changed (a burst of changes may give one call).
  // `queue` must outlive the observation. After unobserve() no call is queued, but one already
  // queued still runs, so `changed` holds its target weakly.
  virtual Token observe(Executor& queue, std::function<void()> changed) = 0;
  virtual void unobserve(Token token) = 0;

  // Frame and map state of each window, read now; waits for the server, so callers use a
  // worker queue. Nothing for a window that is gone.
  virtual std::vector<std::optional<WindowPlace>> places(
      const std::vector<std::uint32_t>& windows) = 0;

  // Requests to the window manager, sent on the layer's thread with the server's current time.
  // Each answers whether it went out: false without a window manager, for a window that is not
  // one of its clients, or for what the manager does not take (the model's `supported`).
  // Makes `window` active (_NET_ACTIVE_WINDOW, as a pager asks): the manager switches to its
  // desktop, un-minimizes and raises it, and focuses it.
  virtual bool activate(std::uint32_t window) = 0;
  // Switches to desktop `index` (from 0).
  virtual bool showDesktop(std::uint32_t index) = 0;
  // Minimizes `window` (ICCCM's WM_CHANGE_STATE to Iconic).
  virtual bool iconify(std::uint32_t window) = 0;
  // Asks `window` to close: _NET_CLOSE_WINDOW where the manager takes it, else WM_DELETE_WINDOW
  // to the client itself. Only a window that lists WM_DELETE_WINDOW is asked: a manager kills a
  // client that does not, and its unsaved work with it.
  virtual bool close(std::uint32_t window) = 0;
};

}  // namespace tessaranth
