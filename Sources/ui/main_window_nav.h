#pragma once

#include <optional>

#include "base/published.h"
#include "ui/main_layout.h"

namespace tessaranth::ui {

// A request to bring one of the main window's panels into view. A writer (the Settings command)
// sets `target`; the main window scrolls there and sets it absent again. A section the window
// does not show is cleared without a scroll. The application owns one for its whole life. Main
// queue (the GUI thread) only, like all published state.
class MainWindowNav {
 public:
  Published<std::optional<Section>> target;
};

}  // namespace tessaranth::ui
