#pragma once

#include <string>

namespace tessaranth {

// HostController.requestAccessibility() on Linux: X11 has no accessibility permission to ask
// for and no settings pane to open, so the setup panel shows this sentence instead. Granted
// means XTest works (see SystemRefresh).
std::string accessibilityRequest(bool accessibilityGranted);

}  // namespace tessaranth
