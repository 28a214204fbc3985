#pragma once

#include <memory>
#include <string>

#include "platform/window_capture.h"
#include "platform/x_screen_grabber.h"

namespace tessaranth {

// Window pictures on X11. The client window is redirected with Composite (automatic
// redirection: the server still draws it on screen), its pixels are read from the pixmap that
// NameWindowPixmap names, through MIT-SHM (a plain GetImage when the server lacks it), and scaled
// into a buffer of our own by FrameScaler. Watches add an XDamage object and the window's
// structure events. The server undoes every redirection when our connection closes.
//
// The connection is opened at the first call, on the queue that uses the capture, because
// connecting waits for the server; under Wayland, without a display or without Composite every
// call fails with Kind::unavailable. Used from one queue at a time; watches belong to that queue
// too and may outlive the capture object.
class XWindowCapture final : public WindowCapture {
 public:
  // `displayName` empty: the session's display.
  explicit XWindowCapture(std::string displayName = {});
  ~XWindowCapture() override;
  XWindowCapture(const XWindowCapture&) = delete;
  XWindowCapture& operator=(const XWindowCapture&) = delete;

  Result<std::shared_ptr<const PixelBuffer>> capture(std::uint32_t window, int width,
                                                     int height) override;
  Result<std::unique_ptr<WindowWatch>> watch(std::uint32_t window) override;
  void release(std::uint32_t window) override;

  // The window's own pixels, unscaled (the fourth byte as the server leaves it); valid until the
  // next call. capture() is this plus the scale.
  Result<BgrxView> grab(std::uint32_t window);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth
