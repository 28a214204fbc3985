#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/entry_arguments.h"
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

// The line of `--login-item-status`: "login item: " and the status of this program's autostart
// entry as a number (0 not registered, 1 enabled, 3 not found).
std::string loginItemStatusLine();

}  // namespace tessaranth
