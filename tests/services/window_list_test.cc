// The window list's rules as pure tables: which windows pass the filter, their order, the cap,
// the displays with their desktops, the shape key and the icon keys.
#include "services/window_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/window_filter.h"
#include "services/window_icon_keys.h"
#include "services/window_order.h"
#include "services/windows_service.h"
#include "stream/display_identity.h"

namespace tessaranth {
namespace {

using AppSnap = WindowList::AppSnap;
using Candidate = WindowFilter::Candidate;
using RawWindow = WindowList::RawWindow;
using ScreenSnap = WindowList::ScreenSnap;

// ---- The filter ----

Candidate candidate(double width, double height) {
  // A window that passes on its own. Fields not set here keep their defaults, so a case spells out
  // just what it changes.
  Candidate c;
  c.width = width;
  c.height = height;
  c.regularApp = true;
  c.onScreen = true;
  c.title = "Doc";
  return c;
}

struct FilterCase {
  const char* name;
  Candidate candidate;
  bool listed;
};

// Works on a copy, so `base` stays the same for the cases after it.
Candidate with(Candidate c, const std::function<void(Candidate&)>& change) {
  change(c);
  return c;
}

// "Facts" means that `axStandard` is set. Without it, title, size and place decide; with it, a
// standard window skips the title rules but not the 50 x 50 minimum.
TEST(WindowFilterTest, DecidesByLayerSizeFactsAndPlace) {
  // Since this one is listed, a case that changes a single field shows that this field decides.
  const Candidate base = candidate(300, 200);
  const std::vector<FilterCase> cases = {
      {"a titled window in view", base, true},
      {"another layer", with(base, [](Candidate& c) { c.layer = 3; }), false},
      {"this process", with(base, [](Candidate& c) { c.ownProcess = true; }), false},
      {"50 x 50 passes the size test", candidate(50, 50), true},
      {"49.9 x 50 does not", candidate(49.9, 50), false},
      {"50 x 49.9 does not", candidate(50, 49.9), false},
      // Without facts.
      {"untitled in view, 160 x 120", with(candidate(160, 120), [](Candidate& c) { c.title = ""; }),
       true},
      {"untitled in view, 200 x 150", with(candidate(200, 150), [](Candidate& c) { c.title = ""; }),
       true},
      {"untitled in view, 159.9 x 120",
       with(candidate(159.9, 120), [](Candidate& c) { c.title = ""; }), false},
      {"untitled in view, 150 x 150", with(candidate(150, 150), [](Candidate& c) { c.title = ""; }),
       false},
      {"in view, not a running app", with(base, [](Candidate& c) { c.regularApp = false; }), false},
      {"untitled elsewhere, 240 x 180",
       with(candidate(240, 180),
            [](Candidate& c) {
              // Elsewhere means off screen and on another desktop. An untitled window needs more
              // size there than in view, where 160 x 120 is enough.
              c.title = "";
              c.onScreen = false;
              c.onOtherSpace = true;
            }),
       true},
      {"untitled elsewhere, 300 x 200",
       with(candidate(300, 200),
            [](Candidate& c) {
              c.title = "";
              c.onScreen = false;
              c.onOtherSpace = true;
            }),
       true},
      {"untitled elsewhere, 200 x 150",
       with(candidate(200, 150),
            [](Candidate& c) {
              // The same 200 x 150 that passes above when in view.
              c.title = "";
              c.onScreen = false;
              c.onOtherSpace = true;
            }),
       false},
      {"titled elsewhere",
       with(base,
            [](Candidate& c) {
              c.onScreen = false;
              c.onOtherSpace = true;
            }),
       true},
      {"titled elsewhere, app hidden",
       with(base,
            [](Candidate& c) {
              c.onScreen = false;
              c.onOtherSpace = true;
              // Hiding the app outweighs the title that lets the case above through.
              c.appHidden = true;
            }),
       false},
      {"off screen on no other desktop", with(base, [](Candidate& c) { c.onScreen = false; }),
       false},
      // With facts.
      {"not a standard window", with(base, [](Candidate& c) { c.axStandard = false; }), false},
      {"standard, minimized, not a running app",
       with(base,
            [](Candidate& c) {
              // Being minimized is reason enough to list a standard window, even if its app isn't
              // a regular one and it is off screen.
              c.axStandard = true;
              c.regularApp = false;
              c.onScreen = false;
              c.minimized = true;
            }),
       true},
      {"standard, off screen, not minimized, not a running app",
       with(base,
            [](Candidate& c) {
              // The case above without `minimized`: nothing else speaks for the window.
              c.axStandard = true;
              c.regularApp = false;
              c.onScreen = false;
            }),
       false},
      {"standard, 40 x 600", with(candidate(40, 600), [](Candidate& c) { c.axStandard = true; }),
       false},
      {"standard, untitled, small, in view",
       with(candidate(60, 60),
            [](Candidate& c) {
              // 60 x 60 would fail the untitled minimum without facts. The 40 x 600 case before it
              // shows that the 50 minimum still holds.
              c.axStandard = true;
              c.title = "";
            }),
       true},
      {"standard, on no current desktop, running app",
       with(base,
            [](Candidate& c) {
              // The window isn't marked as being on another desktop either; the regular app is
              // what gets it listed.
              c.axStandard = true;
              c.onScreen = false;
            }),
       true},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(WindowFilter::include(test.candidate), test.listed) << test.name;
  }
}

// ---- The order ----

WindowInfo window(std::uint32_t id, const std::string& flags, std::uint64_t space = 0) {
  // The flags are letters in any order: v in view, f focused, m minimized, h hidden. None of them
  // means a window on another desktop.
  WindowInfo w;
  w.id = id;
  w.onScreen = flags.find('v') != std::string::npos;
  w.focused = flags.find('f') != std::string::npos;
  w.minimized = flags.find('m') != std::string::npos;
  w.hidden = flags.find('h') != std::string::npos;
  w.space = space;
  return w;
}

std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& windows) {
  std::vector<std::uint32_t> result;
  for (const auto& w : windows) result.push_back(w.id);
  return result;
}

// Other desktops go by number, so 9 and 6 on desktop 2 come before 3 on desktop 9, and 9 leads 6
// because it has a place in `zOrder`. Among the minimized, 11 precedes 2 for the same reason.
// Window 8 is both minimized and hidden and counts as hidden.
TEST(WindowOrderTest, FocusedThenInViewThenOtherDesktopsThenMinimizedThenHidden) {
  const std::vector<WindowInfo> input = {
      window(1, "h"),   window(2, "m"),   window(3, "", 9), window(4, "v"),
      window(5, "vf"),  window(6, "", 2), window(7, "v"),   window(8, "mh"),
      window(9, "", 2), window(10, "v"),  window(11, "m"),
  };
  // 7 is in front of 4; 10 and the windows elsewhere have no place in view.
  const std::vector<std::uint32_t> zOrder = {5, 7, 11, 4, 2, 9};
  EXPECT_EQ(ids(WindowOrder::sorted(input, zOrder)),
            (std::vector<std::uint32_t>{5, 7, 4, 10, 9, 6, 3, 11, 2, 1, 8}));
  // Only the first place of an id counts, and the order is the same for the same input.
  EXPECT_EQ(ids(WindowOrder::sorted(input, {4, 7, 4})), ids(WindowOrder::sorted(input, {4, 7})));
  // Without any stacking order the input order stays; the ids don't break the tie.
  EXPECT_EQ(ids(WindowOrder::sorted({window(3, "v"), window(1, "v"), window(2, "v")}, {})),
            (std::vector<std::uint32_t>{3, 1, 2}));
}

// ---- Displays and desktops ----

std::vector<ScreenSnap> twoScreens() {
  // The main screen is the second one and not at the root's origin, so code that takes the first
  // screen or (0, 0) for the main one fails. The fractional width shows how sizes are cut.
  return {{71, "UUID-LEFT", "Left", {0, 0, 1920, 1080}, false, 1.0},
          {72, "UUID-RIGHT", "Right", {1920, 0, 2560.7, 1440}, true, 1.0}};
}

TEST(WindowListTest, SharedDesktopsGoToEveryDisplayAndBelongToTheMainOne) {
  // One entry named "Main" holds the desktops that the displays share, with 2 as the current one.
  const std::vector<Desktops::DisplaySpaces> managed = {
      {"Main", 2, {{1, false}, {2, false}, {3, false}}}};
  const auto places = WindowList::places(twoScreens(), managed);
  const std::vector<WindowSpaceInfo> spaces = {
      {1, 1, false, false}, {2, 2, false, true}, {3, 3, false, false}};
  // Both displays carry the same desktops, and 2560.7 is cut to 2560.
  EXPECT_EQ(places.displays,
            (std::vector<WindowDisplayInfo>{{71, "Left", false, 1920, 1080, spaces},
                                            {72, "Right", true, 2560, 1440, spaces}}));
  EXPECT_EQ(places.currentSpace, (std::map<std::uint32_t, std::uint64_t>{{71, 2}, {72, 2}}));
  EXPECT_EQ(places.currentSpaces, (std::set<std::uint64_t>{2}));
  // A desktop has one owner even when shared, here the main display, 72.
  EXPECT_EQ(places.spaceDisplay,
            (std::map<std::uint64_t, std::uint32_t>{{1, 72}, {2, 72}, {3, 72}}));

  // Per-display desktops are matched by UUID; full-screen ones count no position.
  const auto own = WindowList::places(
      twoScreens(),
      {{"UUID-LEFT", 35, {{7, false}, {35, true}, {8, false}}}, {"UUID-GONE", 9, {{9, false}}}});
  // Positions skip the full-screen desktop: 7 gets 1, 35 gets 0 and 8 gets 2.
  EXPECT_EQ(own.displays[0].spaces,
            (std::vector<WindowSpaceInfo>{
                {7, 1, false, false}, {35, 0, true, true}, {8, 2, false, false}}));
  EXPECT_TRUE(own.displays[1].spaces.empty());
  EXPECT_EQ(own.spaceDisplay, (std::map<std::uint64_t, std::uint32_t>{{7, 71}, {35, 71}, {8, 71}}));
  // The entry for a display that isn't among the screens still adds its current desktop 9 here,
  // though 9 has no owner above.
  EXPECT_EQ(own.currentSpaces, (std::set<std::uint64_t>{35, 9}));

  // No desktops: displays without any.
  const auto none = WindowList::places(twoScreens(), {});
  EXPECT_TRUE(none.displays[0].spaces.empty());
  EXPECT_TRUE(none.currentSpace.empty());
}

// A screen holds its left edge but not its right one: x = 1920 is already on the right screen.
// With no screens the answer is 0.
TEST(WindowListTest, APointIsOnTheScreenThatHoldsItElseOnTheMainOne) {
  const auto screens = twoScreens();
  EXPECT_EQ(WindowList::displayAt({0, 0}, screens), 71u);
  EXPECT_EQ(WindowList::displayAt({1919.5, 500}, screens), 71u);
  EXPECT_EQ(WindowList::displayAt({1920, 500}, screens), 72u);
  EXPECT_EQ(WindowList::displayAt({100, 1200}, screens), 72u) << "below the left screen";
  EXPECT_EQ(WindowList::displayAt({100, 100}, {}), 0u);
}

TEST(WindowListTest, ScreensFollowTheDisplayIdentity) {
  XDisplayOutput left;
  left.id = 0x41;
  left.name = "HDMI-1";
  left.x = 0;
  left.width = 1920;
  left.height = 1080;
  XDisplayOutput laptop;
  laptop.id = 0x42;
  laptop.name = "eDP-1";
  // The name from the EDID wins over the connector name; the left output has none and keeps
  // "HDMI-1".
  laptop.edidName = "Panel";
  laptop.x = 1920;
  laptop.width = 2560;
  laptop.height = 1600;
  laptop.primary = true;
  const auto screens = WindowList::screens({left, laptop});
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].id, 0x41u);
  EXPECT_EQ(screens[0].name, "HDMI-1");
  EXPECT_FALSE(screens[0].main);
  EXPECT_EQ(screens[1].name, "Panel");
  EXPECT_EQ(screens[1].frame, (Rect{1920, 0, 2560, 1600}));
  EXPECT_TRUE(screens[1].main);
  EXPECT_EQ(screens[1].scale, 1.0);
  // The UUID comes from the connector name "eDP-1", not from the shown name "Panel".
  EXPECT_EQ(screens[1].uuid, displayUuid({}, "eDP-1"));
}

// ---- The list ----

AppSnap app(std::int32_t pid, bool regular = true) {
  // Start time, ids and key derive from the pid, so two apps differ in each of them and an
  // expected value can be read off the pid.
  AppSnap a;
  a.pid = pid;
  a.startTime = 1000 + static_cast<std::uint64_t>(pid);
  a.name = "App " + std::to_string(pid);
  a.bundleId = "org.example.app" + std::to_string(pid);
  a.iconKey = a.bundleId + "@1";
  a.regular = regular;
  return a;
}

RawWindow raw(std::uint32_t id, std::int32_t pid, Rect frame, bool onScreen,
              const std::string& title = "Doc") {
  // The 0 is the layer on which ordinary windows are listed.
  return {id, pid, title, frame, 0, onScreen};
}

// Input for one build of the list, with two running apps, app 10 in front and two shared desktops.
// A test changes the fields it needs and then calls build().
struct Rig {
  WindowList::Sources sources;
  std::map<std::int32_t, AppSnap> apps = {{10, app(10)}, {20, app(20)}};
  std::optional<std::int32_t> front = 10;
  std::vector<ScreenSnap> screens = twoScreens();
  std::map<std::uint32_t, std::vector<std::uint64_t>> spaces;

  Rig() {
    sources.managedSpaces = {{"Main", 1, {{1, false}, {2, false}}}};
    // Captures `this`, so a Rig must not be copied or moved. It reads `spaces` at call time, which
    // lets a test fill the map after construction. An id without an entry gets no desktops.
    sources.spacesForWindow = [this](std::uint32_t w) {
      auto found = spaces.find(w);
      return found == spaces.end() ? std::vector<std::uint64_t>{} : found->second;
    };
  }
  // No app in the rig has pid 99, so nothing counts as the own process unless a test adds such a
  // window.
  WindowList::Listed build(std::int32_t ownPid = 99) {
    return WindowList::build(sources, apps, front, screens, ownPid,
                             [](const AppSnap& a) { return a.iconKey; });
  }
};

// Windows 5, 6 and 7 drop out: the own process, a pid with no running app, and a layer other than
// 0.
TEST(WindowListTest, ListsAppWindowsWithTheirDisplayDesktopAndFlags) {
  Rig rig;
  rig.sources.raw = {
      raw(1, 10, {100, 100, 400, 300}, true, "Editor"),
      raw(2, 20, {2000, 50, 500, 400}, true, "Browser"),
      raw(3, 20, {0, 0, 500, 400}, false, "Elsewhere"),
      raw(4, 10, {0, 0, 500, 400}, false, "Minimized"),
      raw(5, 99, {0, 0, 500, 400}, true, "Own"),
      raw(6, 30, {0, 0, 500, 400}, true, "Not running"),
      {7, 10, "Dock", {0, 0, 500, 60}, 1, true},
  };
  // Each window gets standard facts, so missing facts can't be what keeps 5, 6 and 7 out. The last
  // field marks window 4 as minimized.
  for (auto& w : rig.sources.raw) rig.sources.facts[w.id] = {true, w.title, w.id == 4};
  rig.sources.facts[1].title = "";  // no title from the facts: the raw one stays
  // Windows 1 and 2 have no entry and are in view, so window 1 is expected on the current desktop,
  // 1.
  rig.spaces = {{3, {2}}, {4, {1}}};
  // Window 2 is in front, yet 1 is listed first because it is the focused one.
  rig.sources.zOrder = {2, 1};
  rig.sources.active = WindowList::Sources::Active{1, 10};

  const auto listed = rig.build();
  ASSERT_EQ(ids(listed.windows), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  const WindowInfo& editor = listed.windows[0];
  EXPECT_EQ(editor.title, "Editor");
  EXPECT_EQ(editor.app, "App 10");
  EXPECT_EQ(editor.bundleId, "org.example.app10");
  EXPECT_EQ(editor.iconKey, "org.example.app10@1");
  EXPECT_EQ(editor.display, 71u);
  EXPECT_EQ(editor.space, 1u);
  EXPECT_TRUE(editor.focused);
  EXPECT_EQ(listed.windows[1].display, 72u);
  EXPECT_FALSE(listed.windows[1].focused);
  // Off screen: the window's own desktop, owned by the main display.
  EXPECT_EQ(listed.windows[2].space, 2u);
  // The frame starts on the left screen, but for a window out of view the desktop's owner decides,
  // not the point.
  EXPECT_EQ(listed.windows[2].display, 72u);
  EXPECT_FALSE(listed.windows[2].onScreen);
  EXPECT_TRUE(listed.windows[3].minimized);
  EXPECT_EQ(listed.windows[3].space, 1u);
  EXPECT_EQ(listed.places.displays.size(), 2u);
  EXPECT_EQ(listed.scales,
            (std::map<std::uint32_t, double>{{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}}));
}

// The main screen's origin is subtracted from the frame: with it at x = 1920, 2020 becomes 100 and
// 100 becomes -1820; with it at y = 1080, 20 becomes -1060. Sizes stay the same, and without
// screens nothing is subtracted.
TEST(WindowListTest, FramesGoOutFromTheMainScreensTopLeftCorner) {
  struct Case {
    const char* what;
    std::vector<ScreenSnap> screens;
    Rect root;  // as the window manager has it
    Rect sent;  // as the list gives it
    std::uint32_t display;
  };
  // The main screen right of the other one, then below it, then at the root's origin.
  const std::vector<ScreenSnap> below = {{71, "UUID-TOP", "Top", {0, 0, 1920, 1080}, false, 1.0},
                                         {72, "UUID-LOW", "Low", {0, 1080, 1920, 1080}, true, 1.0}};
  const std::vector<ScreenSnap> atOrigin = {
      {71, "UUID-MAIN", "Main", {0, 0, 1920, 1080}, true, 1.0},
      {72, "UUID-RIGHT", "Right", {1920, 0, 1920, 1080}, false, 1.0}};
  for (const Case& c : std::vector<Case>{
           {"on the main screen", twoScreens(), {2020, 100, 400, 300}, {100, 100, 400, 300}, 72},
           {"left of it", twoScreens(), {100, 100, 400, 300}, {-1820, 100, 400, 300}, 71},
           {"above it", below, {10, 20, 400, 300}, {10, -1060, 400, 300}, 71},
           {"below the top one", below, {10, 1100, 400, 300}, {10, 20, 400, 300}, 72},
           {"main screen at the origin", atOrigin, {2000, 5, 400, 300}, {2000, 5, 400, 300}, 72},
           {"no screens", {}, {30, 40, 400, 300}, {30, 40, 400, 300}, 0},
       }) {
    Rig rig;
    rig.screens = c.screens;
    rig.sources.raw = {raw(1, 10, c.root, true)};
    const auto listed = rig.build();
    ASSERT_EQ(listed.windows.size(), 1u) << c.what;
    EXPECT_EQ(listed.windows[0].frame, c.sent) << c.what;
    // The display is still the one that shows the window.
    EXPECT_EQ(listed.windows[0].display, c.display) << c.what;
    // The message to a peer carries the shifted position too.
    const JsonValue json = listed.windows[0].json();
    EXPECT_EQ(json["x"], c.sent.x) << c.what;
    EXPECT_EQ(json["y"], c.sent.y) << c.what;
  }
}

// App 10 is in front but the active window belongs to app 20, so the focus goes to app 10's
// topmost window. In the stacking 3, 2, 1 that is 2, which then also leads the list.
TEST(WindowListTest, TheFocusedWindowFallsBackToTheFrontAppsTopWindowInView) {
  Rig rig;
  rig.sources.raw = {raw(1, 10, {0, 0, 300, 200}, true), raw(2, 10, {0, 0, 300, 200}, true),
                     raw(3, 20, {0, 0, 300, 200}, true)};
  rig.sources.zOrder = {3, 2, 1};
  // The active window belongs to another app.
  rig.sources.active = WindowList::Sources::Active{3, 20};
  auto listed = rig.build();
  EXPECT_EQ(ids(listed.windows), (std::vector<std::uint32_t>{2, 3, 1}));
  EXPECT_TRUE(listed.windows[0].focused);

  // Without a front app no window is focused, and the plain stacking order remains.
  rig.front.reset();
  listed = rig.build();
  EXPECT_EQ(ids(listed.windows), (std::vector<std::uint32_t>{3, 2, 1}));
  for (const auto& w : listed.windows) EXPECT_FALSE(w.focused);
}

// Window 2 has a title and enough size, but with no desktops known it can't be placed on another
// one. Window 1 is in view, and at 300 x 200 it passes untitled.
TEST(WindowListTest, WithoutFactsOrDesktopsOffScreenWindowsAreLeftOut) {
  Rig rig;
  rig.sources.managedSpaces.clear();
  rig.spaces.clear();
  rig.sources.raw = {raw(1, 10, {0, 0, 300, 200}, true, ""),
                     raw(2, 10, {0, 0, 300, 200}, false, "Elsewhere")};
  const auto listed = rig.build();
  ASSERT_EQ(ids(listed.windows), (std::vector<std::uint32_t>{1}));
  // 0 stands for no known desktop; the display still comes from the frame.
  EXPECT_EQ(listed.windows[0].space, 0u);
  EXPECT_EQ(listed.windows[0].display, 71u);
}

TEST(WindowListTest, OneHundredCandidatesGiveTheFirstEighty) {
  Rig rig;
  for (std::uint32_t id = 1; id <= 100; ++id) {
    rig.sources.raw.push_back(raw(id, 20, {0, 0, 300, 200}, true));
    // Gives the order 100, 99, ..., 1, the reverse of the raw list.
    rig.sources.zOrder.push_back(101 - id);  // the last one is in front
  }
  const auto listed = rig.build();
  // The cap has to come after sorting: 100 down to 21 stay. Cutting the raw list first would keep
  // 1 to 80 and lose the windows in front.
  ASSERT_EQ(listed.windows.size(), WindowList::kMaxListed);
  EXPECT_EQ(listed.windows.front().id, 100u);
  EXPECT_EQ(listed.windows.back().id, 21u);
  // The scales cover just the windows that stayed.
  EXPECT_EQ(listed.scales.size(), WindowList::kMaxListed);
}

// The position isn't part of the key, so a window that merely moves keeps its key, while a change
// of whole-pixel size, title, visibility or desktop gives another. Sizes are cut, not rounded:
// 640.9 becomes 640.
TEST(WindowListTest, TheShapeKeyNamesSizeTitleVisibilityAndDesktop) {
  WindowInfo w;
  w.frame = {10, 20, 640.9, 480.2};
  w.title = "Notes";
  w.onScreen = true;
  w.space = 3;
  EXPECT_EQ(WindowList::shapeKey(w), "640x480 Notes true false 3");
  w.onScreen = false;
  w.minimized = true;
  w.title = "";
  // An empty title leaves its two separating spaces, so the fields keep their places.
  EXPECT_EQ(WindowList::shapeKey(w), "640x480  false true 3");
}

// ---- Icon keys ----

TEST(WindowIconKeysTest, AProcessKeepsItsKeyAndAReusedPidGetsItsOwn) {
  // Remembers keys between calls, so the order of the calls below matters.
  WindowIconKeys keys;
  AppSnap editor = app(42);
  editor.iconKey = "org.example.Editor@100";
  EXPECT_EQ(keys.of(editor).key, "org.example.Editor@100");
  EXPECT_FALSE(keys.of(editor).fresh);

  // The same process with a newer entry keeps its first key.
  AppSnap updated = editor;
  // As after an update of the app while it runs: the key given first has to stay valid for this
  // process.
  updated.iconKey = "org.example.Editor@200";
  EXPECT_EQ(keys.of(updated).key, "org.example.Editor@100");

  // Another program that got the same pid: its own key, never the editor's.
  AppSnap stranger = editor;
  // The pid alone doesn't identify a process; a different start time makes it another one.
  stranger.startTime += 500;
  stranger.iconKey = "";
  const auto key = keys.of(stranger);
  // With no icon key of its own, the process falls back to one made from its pid.
  EXPECT_EQ(key.key, "pid:42");
  EXPECT_TRUE(key.fresh);

  // Kept in the form a peer receives it.
  AppSnap odd = app(43);
  odd.iconKey = "bad\x01key";
  // The control character is replaced by U+FFFD, the three bytes EF BF BD, so the stored key
  // equals the one a peer sends back.
  EXPECT_EQ(keys.of(odd).key, "bad\xEF\xBF\xBDkey");
}

// ---- Small rules of the service ----

TEST(WindowsServiceRulesTest, PictureWidthsAreClamped) {
  // Limits are 240 and 800, and negative widths end at the lower one. A request without a width
  // gets 560.
  EXPECT_EQ(WindowsService::pictureWidth(100), 240);
  EXPECT_EQ(WindowsService::pictureWidth(5000), 800);
  EXPECT_EQ(WindowsService::pictureWidth(std::nullopt), 560);
  EXPECT_EQ(WindowsService::pictureWidth(240), 240);
  EXPECT_EQ(WindowsService::pictureWidth(-7), 240);
}

// One leading sign is allowed, and the whole text must be digits after it. 2147483647 is the
// largest 32-bit value, so 2147483648 is refused instead of wrapping round.
TEST(WindowsServiceRulesTest, TheTestPidIsADecimal32BitNumber) {
  EXPECT_EQ(WindowsService::parseTestPid("4242"), 4242);
  EXPECT_EQ(WindowsService::parseTestPid("+7"), 7);
  EXPECT_EQ(WindowsService::parseTestPid("-12"), -12);
  EXPECT_EQ(WindowsService::parseTestPid("2147483647"), 2147483647);
  for (const char* bad : {"", "+", "12a", " 12", "2147483648", "99999999999999999999", "0x10"}) {
    EXPECT_EQ(WindowsService::parseTestPid(bad), std::nullopt) << bad;
  }
  // A null pointer means no pid and must not be read as text.
  EXPECT_EQ(WindowsService::parseTestPid(nullptr), std::nullopt);
}

TEST(WindowsServiceRulesTest, TheSummaryBeforeAnyListReportsZeroes) {
  WindowsService::Stats stats;
  stats.since = MonoTime(std::chrono::seconds(100));
  // Watched for 0.3 s, which is reported as 1 s. The averages are 0 with nothing counted, so the
  // line must not divide by zero.
  EXPECT_EQ(WindowsService::costLine(stats, MonoTime(std::chrono::milliseconds(100300))),
            "windows: 1 s watched; 0 lists (0 ms each), 0 streams (0 frames), 0 pictures (0 "
            "failed), 0 encoded (0.0 ms each), 0 unchanged, 0 sent (0 KB)");
  // Now 160 - 100 = 60 s. The list average 10 / 4 is cut to 2 ms, the encoding average 10 / 3
  // keeps one decimal, and 2047 bytes are cut to 1 KB.
  stats.lists = 4;
  stats.listMs = 10;
  stats.encodes = 3;
  stats.encodeMs = 10;
  stats.bytesSent = 2047;
  stats.thumbsSent = 2;
  EXPECT_EQ(WindowsService::costLine(stats, MonoTime(std::chrono::seconds(160))),
            "windows: 60 s watched; 4 lists (2 ms each), 0 streams (0 frames), 0 pictures (0 "
            "failed), 3 encoded (3.3 ms each), 0 unchanged, 2 sent (1 KB)");
}

}  // namespace
}  // namespace tessaranth
