#pragma once

#include <memory>

#include "stream/display_controller.h"
#include "wire/user_defaults.h"

namespace tessaranth {

// The display controller's access to "builtinPoints", backed by the application's user defaults.
DisplayController::Defaults displayDefaults(std::shared_ptr<UserDefaults> defaults);

}  // namespace tessaranth
