#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaranth {

// Which windows the window list shows: the ones a person would recognise as an app's window, on
// this desktop or another, minimized or not, but never docks, panels, tool tips, tiny helper
// windows or this program's own. Pure; any thread.
class WindowFilter {
 public:
  // The facts that decide.
  struct Candidate {
    std::int64_t layer = 0;  // 0: ordinary app windows
    double width = 0;
    double height = 0;
    bool regularApp = false;  // the app is a running app (it owns a NORMAL or DIALOG window)
    bool ownProcess = false;
    bool onScreen = false;
    std::string title;               // the window manager's title
    std::optional<bool> axStandard;  // NORMAL or DIALOG; nothing: no facts about the window
    bool minimized = false;          // _NET_WM_STATE_HIDDEN
    bool appHidden = false;
    bool onOtherSpace = false;  // on a desktop that is not current
  };

  // Smaller than this on either side is never an app window (the bound itself passes).
  static constexpr double kMinSide = 50;
  // Without facts, an untitled window must be at least this large: on screen, and elsewhere.
  static constexpr double kUntitledWidth = 160;
  static constexpr double kUntitledHeight = 120;
  static constexpr double kUntitledElsewhereWidth = 240;
  static constexpr double kUntitledElsewhereHeight = 180;

  static bool include(const Candidate& c);
};

}  // namespace tessaranth
