#pragma once

#include <filesystem>
#include <optional>

#include "platform/randr_screen.h"
#include "wire/json.h"

namespace tessaranth {

// RandR changes outlive the process that made them, so the arrangement before this program's
// first change is kept in "display-arrangement.json" in the support folder and put back at
// teardown, at exit and at the next start after a crash. The file is tied to the running X
// server by a random marker on its root window: after a restart of the server (a power loss, a
// new login) the marker is gone, the server has its own arrangement again, and the stale file
// is dropped instead of being applied. Used by the display controller's queue and by the helper
// process; each change and restore runs under a server grab.
class DisplayArrangementStore {
 public:
  static constexpr const char* kFileName = "display-arrangement.json";
  static constexpr const char* kMarker = "_TESSARANTH_SAVED_ARRANGEMENT";

  DisplayArrangementStore(std::filesystem::path folder, const RandrScreen& screen);

  // Saves the current arrangement unless one is saved already (the older one is the one to go
  // back to). False when it could not be saved; callers then make no change.
  bool saveIfAbsent();
  // Puts the saved arrangement back, removes modes helpers left behind, and forgets the file.
  // Nothing is saved, or it belongs to an earlier X server: nothing changes on the screen.
  void restore();

  // The file's contents; parse refuses anything malformed.
  static JsonValue encode(const RandrArrangement& arrangement, const std::string& marker);
  static std::optional<std::pair<RandrArrangement, std::string>> decode(const JsonValue& json);

 private:
  std::filesystem::path file_;
  const RandrScreen& screen_;
};

// Modes made by display helpers are named with this prefix and the helper's pid.
inline constexpr const char* kHelperModePrefix = "tessaranth-";
// Switches off and removes every helper mode of `output` (every output when 0).
void removeHelperModes(const RandrScreen& screen, std::uint32_t output);

}  // namespace tessaranth
