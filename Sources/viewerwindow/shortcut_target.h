#pragma once

#include <string>

class QWidget;

namespace tessaranth::ui {

// What the shortcut tap needs of the viewer window it takes system shortcuts for: a name for
// its log lines and the window whose keyboard grab brings them to it. The keys themselves then
// arrive as the window's own key events and go to its remote view. A target calls
// ShortcutTap::release(this) before it goes. GUI thread.
class ShortcutTarget {
 public:
  virtual ~ShortcutTarget() = default;

  virtual std::string shortcutTargetName() const = 0;
  // The top-level window; shown (viewable) when capture is asked for.
  virtual QWidget* shortcutWindow() const = 0;
};

}  // namespace tessaranth::ui
