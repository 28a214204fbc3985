#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/entry_arguments.h"
#include "services/desktops.h"
#include "session/input_action.h"

namespace tessaranth {

// The command-line modes the process entry runs before the application would start.

// The action of `--perform N`: the element after the flag's first occurrence read as an
// unsigned 8-bit number that names an action; nothing skips the mode.
std::optional<InputAction> performArgument(const EntryArguments& arguments);

// The sample count of `--stats`: nothing without the flag; else the element after its first
// occurrence read as a signed 64-bit number, 2 when it is missing or does not parse. The dump
// itself takes at least one sample.
std::optional<std::int64_t> statsCount(const EntryArguments& arguments);

// Posts one named action on the session's display through a fresh injector, waiting until it
// has gone out, then lets 0.4 s pass: status 0. Without a display that takes input, one line on
// standard error says why, and the status is 1.
int runPerform(InputAction action);

// The lines of `--menu-extras`: "trusted: true|false" (whether input can be posted on the
// session's display), then one line per status item the desktop has registered.
std::vector<std::string> menuExtrasReport();

// The process id and window number of `--show-window PID WINDOW`: a signed and an unsigned
// 32-bit decimal number after the flag's first occurrence; anything else skips the mode.
std::optional<std::pair<std::int32_t, std::uint32_t>> showWindowArguments(
    const EntryArguments& arguments);

// The line of `--show-window`: "space: " and the switch's outcome ("already", "switched",
// "unknown", or failed("why")), then ", focused: true|false".
std::string showWindowLine(const Desktops::SpaceSwitch& space, bool focused);

// Switches to the desktop of `window` on the session's display, then focuses it as a window of
// `pid`, and prints showWindowLine(); status 0 whatever the outcome. Without X the switch is
// unknown and nothing is focused.
int runShowWindow(std::int32_t pid, std::uint32_t window);

// `--windows`: the windows service's report on the session's display (WindowsService::debugRun)
// on standard output, preceded by the line of what is usable; status 0. Without X it prints the
// X layer's sentence once instead.
int runWindowsReport();

// The line of `--login-item-status`: "login item: " and the status of this program's autostart
// entry as a number (0 not registered, 1 enabled, 3 not found).
std::string loginItemStatusLine();

}  // namespace tessaranth
