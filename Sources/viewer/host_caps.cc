/*
 * Reads a host's list of capability names into flags and prints those flags for a debug line.
 * Names are matched exactly, and a new flag needs a line in both functions.
 */
#include "viewer/host_caps.h"

namespace tessaranth {

HostCaps HostCaps::from(const JsonValue& caps) {
  HostCaps result;
  if (!caps.is_array()) return result;
  for (const auto& element : caps) {
    if (!element.is_string()) continue;
    // The reference avoids a copy and relies on the string check just above.
    const auto& name = element.get_ref<const std::string&>();
    // Flags are only ever switched on here, so neither repeated names nor their order matter.
    if (name == "buttons") result.buttons = true;
    if (name == "gestures") result.gestures = true;
    if (name == "release") result.release = true;
    if (name == "keyRepeat") result.keyRepeat = true;
    if (name == "clipboardImage") result.clipboardImage = true;
    if (name == "takeover") result.takeover = true;
    if (name == "pieces") result.pieces = true;
  }
  return result;
}

std::string describe(const HostCaps& caps) {
  const auto field = [](const char* name, bool on) {
    return std::string(name) + ": " + (on ? "true" : "false");
  };
  return "HostCaps(" + field("buttons", caps.buttons) + ", " + field("gestures", caps.gestures) +
         ", " + field("release", caps.release) + ", " + field("keyRepeat", caps.keyRepeat) + ", " +
         field("clipboardImage", caps.clipboardImage) + ", " + field("takeover", caps.takeover) +
         ", " + field("pieces", caps.pieces) + ")";
}

}  // namespace tessaranth
