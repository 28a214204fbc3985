#pragma once

#include <memory>
#include <variant>

#include "platform/desktop_control.h"
#include "platform/system_bus.h"
#include "platform/x_connection.h"

namespace tessaranth {

// The real DesktopControl: EWMH client messages to the root window through Ewmh (the window
// manager acts on them), DPMS for the display, the core key map for key symbols, and logind's
// session Lock over the system bus. Holds its own X connection, and a new one to the same
// display when that one breaks: a failed request fails alone. Used on the input queue only.
class XDesktopControl final : public DesktopControl {
 public:
  // `bus` may be null: locking then fails with a log line.
  XDesktopControl(std::unique_ptr<XConnection> connection, std::shared_ptr<SystemBus> bus);
  ~XDesktopControl() override;

  std::optional<XKeycode> keycodeFor(std::uint32_t keysym) override;
  bool toggleShowingDesktop() override;
  bool moveDesktop(int delta) override;
  bool iconifyActiveWindow() override;
  bool iconifyActiveApp() override;
  bool toggleActiveFullScreen() override;
  bool canSwitchDisplayOff() override;
  bool displayOff() override;
  bool lockSession() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
