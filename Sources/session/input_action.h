#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaranth {

// The 38 named system actions a peer may ask for (the `action` record, `--perform`); the raw
// value is the wire byte.
enum class InputAction : std::uint8_t {
  missionControl = 1,
  appExpose,
  showDesktop,
  spaceLeft,
  spaceRight,
  spotlight,
  lockScreen,
  sleepDisplay,
  appSwitcher,
  launchpad,
  screenshot,
  forceQuit,
  closeWindow,
  quitApp,
  notificationCenter,
  controlCenter,
  emoji,
  screenshotTools,
  screenshotFull,
  volumeUp,
  volumeDown,
  mute,
  brightnessUp,
  brightnessDown,
  playPause,
  nextTrack,
  previousTrack,
  back,
  forward,
  nextTab,
  previousTab,
  newTab,
  reopenTab,
  hideApp,
  minimize,
  fullScreen,
  undo,
  redo,  // 38
};

// 1 to 38 name an action; 0 and 39 to 255 name none.
std::optional<InputAction> inputActionFrom(std::uint8_t raw);
// The case name, such as "missionControl", for log lines.
std::string_view inputActionName(InputAction action);

}  // namespace tessaranth
