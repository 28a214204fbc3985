/*
 * Turns snapshots of apps, screens, desktops and raw windows into the ordered window list. build
 * first narrows the raw windows and finds the focused one, then calls places, whose maps the
 * window loop needs to give each window its display and desktop. WindowFilter judges each window
 * with those facts, and the survivors become records that are sorted, cut to the limit and paired
 * with their scales. An id of 0 stands for an unknown display or desktop throughout.
 */
#include "services/window_list.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "services/window_filter.h"
#include "services/window_order.h"
#include "stream/display_identity.h"
#include "wire/number.h"

namespace tessaranth {

namespace {

// CoreGraphics' containment: the minimum edges inside, the maximum edges outside.
bool holds(const Rect& rect, Point point) {
  // With screens spanning 0 to 1920 and 1920 to 3840, x = 1920 belongs to the second only, so
  // neighbours never both claim a point.
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() &&
         point.y < rect.maxY();
}

// The fraction cut off toward zero, saturated and NaN-safe.
std::int64_t whole(double value) { return saturating<std::int64_t>(value); }

}  // namespace

WindowList::AppSnap WindowList::AppSnap::of(const WorkspaceApp& app) {
  AppSnap snap;
  snap.pid = app.pid;
  snap.startTime = app.startTime;
  snap.bundleId = app.identity.bundleId;
  snap.name = app.identity.name.empty() ? std::string("App") : app.identity.name;
  // An empty path leaves the optional unset, so readers need not test for an empty string.
  if (!app.identity.path.empty()) snap.path = app.identity.path;
  snap.iconKey = app.identity.iconKey;
  snap.regular = app.regular;
  snap.hidden = app.hidden;
  return snap;
}

std::vector<WindowList::ScreenSnap> WindowList::screens(
    const std::vector<XDisplayOutput>& outputs) {
  std::vector<DisplayId> ids;
  for (const auto& output : outputs) ids.push_back(output.id);
  std::vector<ScreenSnap> result;
  for (auto& display : describe(ids, outputs)) {
    result.push_back({display.id, display.uuid, display.name, display.frame, display.main, 1.0});
  }
  return result;
}

WindowList::Places WindowList::places(const std::vector<ScreenSnap>& screens,
                                      const std::vector<Desktops::DisplaySpaces>& managed) {
  std::map<std::string, std::uint32_t> byUuid;
  // emplace keeps the first screen when two share a UUID.
  for (const auto& screen : screens) byUuid.emplace(screen.uuid, screen.id);
  std::uint32_t mainDisplay = 0;
  for (const auto& screen : screens) {
    if (screen.main) {
      mainDisplay = screen.id;
      break;
    }
  }

  Places result;
  std::map<std::uint32_t, std::vector<WindowSpaceInfo>> gathered;
  for (const auto& entry : managed) {
    std::vector<WindowSpaceInfo> spaces;
    std::int64_t ordinary = 0;
    for (const auto& space : entry.spaces) {
      // Only ordinary desktops use up a number: ordinary, fullscreen, ordinary gives 1, 0, 2.
      spaces.push_back({space.id, space.fullscreen ? 0 : ++ordinary, space.fullscreen,
                        space.id == entry.current});
    }
    if (entry.current != 0) result.currentSpaces.insert(entry.current);

    const bool shared = entry.display == Desktops::kMainDisplay;
    // targets are the screens that list these desktops, owner the one display their windows are
    // assigned to. An entry that matches no screen leaves both empty, yet its current desktop
    // still counts in currentSpaces.
    std::vector<std::uint32_t> targets;
    std::uint32_t owner = 0;
    if (shared) {
      for (const auto& screen : screens) targets.push_back(screen.id);
      owner = mainDisplay;
    } else if (auto found = byUuid.find(entry.display);
               found != byUuid.end() && found->second != 0) {
      targets.push_back(found->second);
      owner = found->second;
    }
    for (std::uint32_t display : targets) {
      result.currentSpace[display] = entry.current;
      auto& list = gathered[display];
      // Appended, because more than one entry may reach the same screen.
      list.insert(list.end(), spaces.begin(), spaces.end());
    }
    if (owner != 0) {
      for (const auto& space : entry.spaces) result.spaceDisplay[space.id] = owner;
    }
  }

  for (const auto& screen : screens) {
    WindowDisplayInfo display;
    display.id = screen.id;
    display.name = screen.name;
    display.main = screen.main;
    display.width = whole(screen.frame.w());
    display.height = whole(screen.frame.h());
    // A screen that no entry reached is still listed, with no desktops.
    if (auto found = gathered.find(screen.id); found != gathered.end()) {
      display.spaces = found->second;
    }
    result.displays.push_back(std::move(display));
  }
  return result;
}

std::uint32_t WindowList::displayAt(Point point, const std::vector<ScreenSnap>& screens) {
  for (const auto& screen : screens) {
    if (holds(screen.frame, point)) return screen.id;
  }
  // X has no display of its own outside the outputs: the main one takes what lies between them.
  for (const auto& screen : screens) {
    if (screen.main) return screen.id;
  }
  return 0;
}

// The position is left out, so a window that only moves keeps its key. Sizes are cut to whole
// numbers: 800.6 by 600, titled "Notes", on screen, not minimized, on desktop 3 gives "800x600
// Notes true false 3".
std::string WindowList::shapeKey(const WindowInfo& window) {
  return std::to_string(whole(window.frame.w())) + "x" + std::to_string(whole(window.frame.h())) +
         " " + window.title + " " + (window.onScreen ? "true" : "false") + " " +
         (window.minimized ? "true" : "false") + " " + std::to_string(window.space);
}

WindowList::Listed WindowList::build(const Sources& sources,
                                     const std::map<std::int32_t, AppSnap>& apps,
                                     std::optional<std::int32_t> front,
                                     const std::vector<ScreenSnap>& screens, std::int32_t ownPid,
                                     const std::function<std::string(const AppSnap&)>& iconKey) {
  std::vector<const RawWindow*> raw;
  for (const auto& window : sources.raw) {
    // The window loop calls apps.at for each window kept here, so the test for a known pid must
    // stay ahead of it.
    if (window.pid == ownPid || !apps.count(window.pid) || window.layer != 0) continue;
    raw.push_back(&window);
  }

  std::optional<std::uint32_t> focused;
  if (front) {
    // The active window counts only when it belongs to the front app; otherwise the front app's
    // topmost window in zOrder takes the focus. If none is found, focused stays empty and no
    // record is marked.
    if (sources.active && sources.active->pid == *front) {
      focused = sources.active->window;
    } else {
      std::unordered_set<std::uint32_t> frontWindows;
      for (const RawWindow* window : raw) {
        if (window->pid == *front) frontWindows.insert(window->id);
      }
      for (std::uint32_t id : sources.zOrder) {
        if (frontWindows.count(id)) {
          focused = id;
          break;
        }
      }
    }
  }

  Listed listed;
  listed.places = places(screens, sources.managedSpaces);
  const Places& places = listed.places;
  double mainScale = 0;
  // Frames go out from the main screen's top-left corner, which a peer takes as the origin of
  // every window; the root window's origin is the main screen's only when that sits at (0, 0).
  Point origin{0, 0};
  for (const auto& screen : screens) {
    if (screen.main) {
      mainScale = screen.scale;
      origin = {screen.frame.minX(), screen.frame.minY()};
      break;
    }
  }

  std::vector<WindowInfo> records;
  std::map<std::uint32_t, double> scales;
  for (const RawWindow* window : raw) {
    const AppSnap& app = apps.at(window->pid);
    const Facts* facts = nullptr;
    if (auto found = sources.facts.find(window->id); found != sources.facts.end()) {
      facts = &found->second;
    }
    const Rect& frame = window->frame;

    std::uint32_t display = 0;
    std::uint64_t space = 0;
    if (window->onScreen) {
      // The centre decides for a window that spans two screens, and its desktop is taken to be the
      // one current there.
      display = displayAt({frame.midX(), frame.midY()}, screens);
      if (auto found = places.currentSpace.find(display); found != places.currentSpace.end()) {
        space = found->second;
      }
    } else if (frame.w() >= WindowFilter::kMinSide && frame.h() >= WindowFilter::kMinSide &&
               sources.spacesForWindow) {
      // Asked only for windows off screen and large enough, as the filter turns smaller ones away
      // whatever their desktop. The first desktop decides, and its owner becomes the display.
      const auto spaces = sources.spacesForWindow(window->id);
      if (!spaces.empty()) space = spaces.front();
      if (auto found = places.spaceDisplay.find(space); found != places.spaceDisplay.end()) {
        display = found->second;
      }
    }
    // An unknown desktop (0) does not count as another one.
    const bool onOtherSpace = space != 0 && !places.currentSpaces.count(space);

    // ownProcess keeps its default, since windows of ownPid were already left out of raw.
    WindowFilter::Candidate candidate;
    candidate.layer = window->layer;
    candidate.width = frame.w();
    candidate.height = frame.h();
    candidate.regularApp = app.regular;
    candidate.onScreen = window->onScreen;
    candidate.title = window->title;
    // Left unset without facts: the filter then judges by size and title, whereas false would
    // reject the window outright.
    if (facts) candidate.axStandard = facts->standard;
    candidate.minimized = facts && facts->minimized;
    candidate.appHidden = app.hidden;
    candidate.onOtherSpace = onOtherSpace;
    // Comes before the record is made, so iconKey is not called for a window the filter rejects.
    if (!WindowFilter::include(candidate)) continue;

    WindowInfo record;
    record.id = window->id;
    record.pid = window->pid;
    record.bundleId = app.bundleId;
    record.app = app.name;
    record.iconKey = iconKey(app);
    record.title = facts && !facts->title.empty() ? facts->title : window->title;
    // With the main screen at (1920, 0), a window at (2000, 100) goes out at (80, 100); one to the
    // left of that screen gets a negative x.
    record.frame = Rect{frame.x - origin.x, frame.y - origin.y, frame.width, frame.height};
    record.display = display;
    record.space = space;
    record.onScreen = window->onScreen;
    record.minimized = facts && facts->minimized;
    record.focused = focused == window->id && window->onScreen;
    record.hidden = app.hidden && !window->onScreen;
    records.push_back(std::move(record));

    double scale = 0;
    for (const auto& screen : screens) {
      if (screen.id == display) {
        scale = screen.scale;
        break;
      }
    }
    // Display 0 or an unlisted one matches no screen, so the main screen's scale stands in, then
    // the fallback.
    if (scale <= 0) scale = mainScale > 0 ? mainScale : kFallbackScale;
    scales[window->id] = scale;
  }

  // Sorting comes before the cut, so the windows dropped beyond kMaxListed are the last in order.
  records = WindowOrder::sorted(std::move(records), sources.zOrder);
  if (records.size() > kMaxListed) records.resize(kMaxListed);
  // Copied only now, so that windows lost to the cut leave no scale behind.
  for (const auto& record : records) listed.scales[record.id] = scales[record.id];
  listed.windows = std::move(records);
  return listed;
}

}  // namespace tessaranth
