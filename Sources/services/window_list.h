#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/workspace.h"
#include "platform/x11_displays.h"
#include "services/desktops.h"
#include "services/windows_msg.h"
#include "stream/geometry.h"

namespace tessaranth {

// The rules of the window list, apart from where its facts come from: the apps and screens at
// the moment of a refresh, the raw windows of the window manager, the desktops, and the list made
// of them (which windows, with which display, desktop and flags, in which order, at most 80), the
// picture schedule's shape key and the displays with their desktops. On X11 one point is one
// pixel and every screen's scale is 1; the facts come in root coordinates, and the listed frames
// go out from the main screen's top-left corner. Pure functions of their arguments; any thread.
class WindowList {
 public:
  // One running app at the time of a refresh.
  struct AppSnap {
    std::int32_t pid = 0;
    // When the process started (ticks after boot); with the pid, which process this is. 0 when
    // unreadable.
    std::uint64_t startTime = 0;
    std::string bundleId;  // "" without a desktop entry
    std::string name;
    std::optional<std::string> path;  // the desktop file, else the executable
    std::string iconKey;              // the workspace's key; "" when it has none
    bool regular = false;             // a running app: it owns a NORMAL or DIALOG window
    bool hidden = false;              // never true on X11
    static AppSnap of(const WorkspaceApp& app);
    bool operator==(const AppSnap&) const = default;
  };

  // One screen (a RandR output) at the time of a refresh.
  struct ScreenSnap {
    std::uint32_t id = 0;  // the RandR output id
    std::string uuid;      // the display identity's UUID
    std::string name;
    Rect frame;  // root coordinates
    bool main = false;
    double scale = 1.0;  // pixels per point
    bool operator==(const ScreenSnap&) const = default;
  };

  // One window as the window manager has it.
  struct RawWindow {
    std::uint32_t id = 0;  // the client window's id
    std::int32_t pid = 0;
    std::string title;
    Rect frame;              // the client area in root coordinates
    std::int64_t layer = 0;  // 0: ordinary app windows
    bool onScreen = false;
    bool operator==(const RawWindow&) const = default;
  };

  // What the window manager says of one window beyond its place.
  struct Facts {
    bool standard = false;  // NORMAL or DIALOG
    std::string title;
    bool minimized = false;
    bool operator==(const Facts&) const = default;
  };

  // The desktops and displays of one list.
  struct Places {
    std::vector<WindowDisplayInfo> displays;
    std::map<std::uint32_t, std::uint64_t> currentSpace;  // display to its current desktop
    std::set<std::uint64_t> currentSpaces;                // desktops current on some display
    std::map<std::uint64_t, std::uint32_t> spaceDisplay;  // desktop to the display owning it
    bool operator==(const Places&) const = default;
  };

  // What a build reads besides the apps and screens.
  struct Sources {
    std::vector<RawWindow> raw;            // in the window manager's order, top first
    std::map<std::uint32_t, Facts> facts;  // empty: no facts about any window
    std::vector<std::uint32_t> zOrder;     // the windows in view, front to back
    // The window manager's active window and its process; the focused window when that is the
    // front app.
    struct Active {
      std::uint32_t window = 0;
      std::int32_t pid = 0;
    };
    std::optional<Active> active;
    std::vector<Desktops::DisplaySpaces> managedSpaces;
    // The desktops of one window, in order.
    std::function<std::vector<std::uint64_t>(std::uint32_t window)> spacesForWindow;
  };

  // What a build gives.
  struct Listed {
    std::vector<WindowInfo> windows;  // ordered, at most kMaxListed
    Places places;
    std::map<std::uint32_t, double> scales;  // pixels per point of each listed window
  };

  static constexpr std::size_t kMaxListed = 80;
  // The scale of a window whose display is unknown: a pixel per point, as everywhere on X11.
  static constexpr double kFallbackScale = 1.0;

  // The screens of these outputs, by the display identity rule.
  static std::vector<ScreenSnap> screens(const std::vector<XDisplayOutput>& outputs);

  // The displays with their desktops. A display entry named "Main" (all displays share one set
  // of desktops) gives every screen every desktop and makes the main screen their owner; another
  // entry is matched to a screen by its UUID.
  static Places places(const std::vector<ScreenSnap>& screens,
                       const std::vector<Desktops::DisplaySpaces>& managed);

  // The first screen that holds the point, else the main screen, else 0.
  static std::uint32_t displayAt(Point point, const std::vector<ScreenSnap>& screens);

  // A window's size, title, visibility and desktop: when it changes, its picture is out of date.
  static std::string shapeKey(const WindowInfo& window);

  // The list. Windows of `ownPid` and of processes that are not in `apps` are left out;
  // `iconKey` names an app's icon key.
  static Listed build(const Sources& sources, const std::map<std::int32_t, AppSnap>& apps,
                      std::optional<std::int32_t> front, const std::vector<ScreenSnap>& screens,
                      std::int32_t ownPid,
                      const std::function<std::string(const AppSnap&)>& iconKey);
};

}  // namespace tessaranth
