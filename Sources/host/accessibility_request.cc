/*
 * Picks one of two fixed sentences from the flag alone; it neither checks nor asks the system for
 * anything.
 */
#include "host/accessibility_request.h"

namespace tessaranth {

std::string accessibilityRequest(bool accessibilityGranted) {
  if (accessibilityGranted) {
    return "Nothing to allow: this desktop lets Vembarlow control the keyboard and pointer.";
  }
  return "Controlling the keyboard and pointer is not available on this system (it needs an "
         "X11 desktop).";
}

}  // namespace tessaranth
