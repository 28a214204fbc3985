#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaranth {

class ViewerSession;

// The windows of the viewer side as its controller drives them: one viewer window per open host
// (made around the host's session, shown with or without taking the focus, closed) and the one
// "Connect to a Computer" window. The program's windows implement it in Qt; the controller's
// tests use a recording fake. Main queue (the GUI thread) only; it outlives the controller.
class ViewerWindows {
 public:
  // One host's viewer window.
  class Window {
   public:
    virtual ~Window() = default;
    // In front; with `activate` also active with the keyboard, else without taking the focus.
    virtual void show(bool activate) = 0;
    // Closes the window as the user would: the window stops its session for good (the host is
    // told) and then runs its `onClose`. Nothing once it has closed.
    virtual void close() = 0;
  };

  virtual ~ViewerWindows() = default;

  // A new, hidden window showing `session`. `onClose` runs once, on the main queue, when the
  // window has closed by any means and stopped the session; the controller drops the window
  // after that (not from inside the call).
  virtual std::unique_ptr<Window> make(std::shared_ptr<ViewerSession> session,
                                       std::function<void()> onClose) = 0;

  // The connect window: made on the first call and kept for the process; shown in front, active
  // with `activate`, else without taking the focus. `onHidden` (given with the first call) runs
  // on the main queue each time the window has been closed or hidden. Returns the window's
  // system id for the debug line (0 when it has none).
  virtual std::uint64_t showConnect(bool activate, std::function<void()> onHidden) = 0;
  // Closes (hides) the connect window when it is shown.
  virtual void closeConnect() = 0;
};

}  // namespace tessaranth
