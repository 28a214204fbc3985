#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/entry_arguments.h"

namespace tessaranth {

// The "--snapshot" mode's output path: the element after the first "--snapshot", when there is
// one (else the mode is skipped).
std::optional<std::string> snapshotOutput(const EntryArguments& arguments);

// The snapshot command as the process entry runs it: an offscreen Qt application (no display
// needed) with the bundled faces, a host side over sample state that nothing runs behind (no
// controller, listener, browser or window on any screen), the viewer side's controller not
// started, and a clock that stands at the moment the command began, so that every countdown and
// date in the pictures is the same in every picture and every run. It leaves the user's stored
// files as they are (the viewer store lives in memory only), and its runtime folder goes also
// when SIGINT, SIGTERM or SIGHUP ends it. Returns the exit status: 0, or 1 when a file was not
// written.
int runSnapshot(const std::vector<std::string>& arguments, const std::string& out);

}  // namespace tessaranth
