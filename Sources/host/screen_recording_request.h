#pragma once

#include <string>

namespace tessaranth {

// The screen-recording request on Linux: X11 has no screen-recording permission to ask for and
// no settings pane to open, so the setup and system panels show this sentence instead, like
// accessibilityRequest. Granted means capture works (see SystemRefresh).
std::string screenRecordingRequest(bool screenRecordingGranted);

}  // namespace tessaranth
