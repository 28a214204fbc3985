/*
 * Picks one of two fixed sentences by the flag alone; it neither probes the desktop nor requests
 * anything.
 */
#include "host/screen_recording_request.h"

namespace tessaranth {

std::string screenRecordingRequest(bool screenRecordingGranted) {
  if (screenRecordingGranted) {
    return "Nothing to allow: this desktop lets Vembarlow capture the screen.";
  }
  return "Capturing the screen is not available on this system (it needs an X11 desktop).";
}

}  // namespace tessaranth
