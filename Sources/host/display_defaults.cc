#include "host/display_defaults.h"

#include <string>

namespace tessaranth {

DisplayController::Defaults displayDefaults(std::shared_ptr<UserDefaults> defaults) {
  DisplayController::Defaults access;
  access.read = [defaults](std::string_view key) { return defaults->value(std::string(key)); };
  access.write = [defaults](std::string_view key, const JsonValue& value) {
    // A failed write is logged by the defaults store; the display controller keeps its value.
    (void)defaults->set(std::string(key), value);
  };
  return access;
}

}  // namespace tessaranth
