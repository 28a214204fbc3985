#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "platform/desktop_layer.h"

namespace tessaranth {

// The desktops (the Mac's Spaces) as the window manager keeps them, over the desktop layer's EWMH
// model and requests: which desktops there are and which is current, on which desktops a window
// lives, switching to a window's desktop, and focusing one window of a process. The window list,
// going to a window and the diagnostics use it. EWMH desktops span every monitor, so there is one
// managed display, "Main", whose desktops have the ids 1 to _NET_NUMBER_OF_DESKTOPS (index + 1:
// an id is never 0) and are never full-screen. The switch is one _NET_CURRENT_DESKTOP request:
// no keys are posted and the pointer stays where it is. Without a window manager that supports
// _NET_NUMBER_OF_DESKTOPS, _NET_CURRENT_DESKTOP and _NET_WM_DESKTOP every answer is empty.
// Thread-safe: it keeps nothing but the layer; showSpace()'s waits run on the caller's queue.
class Desktops {
 public:
  struct Space {
    std::uint64_t id = 0;
    bool fullscreen = false;
    bool operator==(const Space&) const = default;
  };
  // One display as the window manager manages it.
  struct DisplaySpaces {
    std::string display;
    std::uint64_t current = 0;  // 0 when no desktop is current
    std::vector<Space> spaces;
    bool operator==(const DisplaySpaces&) const = default;
  };
  // The outcome of showSpace().
  struct SpaceSwitch {
    enum class Kind { failed, already, switched, unknown };
    Kind kind = Kind::unknown;
    std::string message;  // for `failed`: a sentence for the user
    bool operator==(const SpaceSwitch&) const = default;
  };
  using Done = std::function<void(SpaceSwitch)>;

  static constexpr std::string_view kMainDisplay = "Main";
  static constexpr std::string_view kSwitchFailed = "Couldn't switch to that window's desktop.";
  // After the request the current desktop is read at once, then every kPollInterval until
  // kPollLimit has passed.
  static constexpr Duration kPollInterval = std::chrono::milliseconds(50);
  static constexpr Duration kPollLimit = std::chrono::milliseconds(2500);

  // `layer` may be null (no X display): every answer is then empty.
  explicit Desktops(std::shared_ptr<DesktopLayer> layer);

  // The diagnostics' flags: desktops need the three desktop atoms, focus _NET_ACTIVE_WINDOW.
  bool desktopsUsable() const;
  bool focusUsable() const;

  // One display, "Main", with every desktop; empty when desktops are not usable.
  std::vector<DisplaySpaces> managedSpaces() const;
  // The ids of the desktops `window` is on: every id for a window on all desktops; empty for one
  // that is no managed client or names no desktop.
  std::vector<std::uint64_t> spacesForWindow(std::uint32_t window) const;
  // Switches to the desktop of `window` and calls `done` on `queue` with the outcome: at once,
  // before returning, for `already`, `unknown` and a request that cannot go out; otherwise once
  // the model shows the window's desktop as current (`switched`), or with kSwitchFailed after
  // kPollLimit. The waits are timers on `queue` (its clock), which therefore stays free meanwhile;
  // `queue` must outlive the switch.
  void showSpace(std::uint32_t window, Executor& queue, Done done) const;
  // Makes `window` the active window when it is a managed client of process `pid` and the window
  // manager takes _NET_ACTIVE_WINDOW; whether the request went out.
  bool focus(std::int32_t pid, std::uint32_t window) const;

 private:
  std::shared_ptr<DesktopLayer> layer_;
};

}  // namespace tessaranth
