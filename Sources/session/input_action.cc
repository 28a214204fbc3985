/*
 * Maps a wire byte to a named action and an action to its name, through one table whose order must
 * match the enum, since entry 0 holds the name of value 1.
 */
#include "session/input_action.h"

#include <array>

namespace tessaranth {

namespace {
constexpr std::array<std::string_view, 38> kNames = {
    "missionControl", "appExpose",    "showDesktop",
    "spaceLeft",      "spaceRight",   "spotlight",
    "lockScreen",     "sleepDisplay", "appSwitcher",
    "launchpad",      "screenshot",   "forceQuit",
    "closeWindow",    "quitApp",      "notificationCenter",
    "controlCenter",  "emoji",        "screenshotTools",
    "screenshotFull", "volumeUp",     "volumeDown",
    "mute",           "brightnessUp", "brightnessDown",
    "playPause",      "nextTrack",    "previousTrack",
    "back",           "forward",      "nextTab",
    "previousTab",    "newTab",       "reopenTab",
    "hideApp",        "minimize",     "fullScreen",
    "undo",           "redo"};
}  // namespace

std::optional<InputAction> inputActionFrom(std::uint8_t raw) {
  if (raw < 1 || raw > kNames.size()) return std::nullopt;
  return static_cast<InputAction>(raw);
}

std::string_view inputActionName(InputAction action) {
  // The subtraction is unsigned, so a 0 cast to the enum wraps to the largest index, fails the
  // bound check and gives "unknown"; redo, 38, uses index 37.
  auto index = static_cast<std::size_t>(action) - 1;
  return index < kNames.size() ? kNames[index] : std::string_view("unknown");
}

}  // namespace tessaranth
