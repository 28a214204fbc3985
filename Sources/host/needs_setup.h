#pragma once

#include <cstddef>

namespace tessaranth {

// HostController.needsSetup: the main window shows its setup panel until both permissions
// are granted (on X11: capture and XTest work) and at least one device is paired.
constexpr bool needsSetup(bool screenRecordingGranted, bool accessibilityGranted,
                          std::size_t pairedDevices) {
  return !screenRecordingGranted || !accessibilityGranted || pairedDevices == 0;
}

}  // namespace tessaranth
