// The window list's reading of the window manager, over a fake desktop layer: which clients are
// raw windows, which are on screen, what the facts say, the order in view, and what moves the
// on-screen signature.
#include "services/desktop_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_desktop_layer.h"

namespace tessaranth {
namespace {

using test::FakeDesktopLayer;

// Process ids. The window ids below run from 1 to 10 in a separate space, so the number 10 appears
// both as a process and as a window.
constexpr std::int32_t kApp = 10;
constexpr std::int32_t kOther = 20;

// The title is made from the window id, so a title in a result tells which window it came from. An
// empty `desktop` means that the window names none.
DesktopClient client(std::uint32_t window, std::int32_t pid, std::optional<std::uint32_t> desktop,
                     WindowType type = WindowType::normal) {
  DesktopClient c;
  c.window = window;
  c.pid = pid;
  c.desktop = desktop;
  c.type = type;
  c.title = "Window " + std::to_string(window);
  return c;
}

class DesktopWindowsTest : public ::testing::Test {
 protected:
  DesktopWindowsTest() {
    model.windowManager = true;
    // `supported` is a bit set indexed by the atom's enum value. These four bits announce a
    // manager that handles desktops and the active window.
    for (auto atom : {EwmhAtom::netNumberOfDesktops, EwmhAtom::netCurrentDesktop,
                      EwmhAtom::netWmDesktop, EwmhAtom::netActiveWindow}) {
      model.supported.set(static_cast<std::size_t>(atom));
    }
    // Desktop indexes count from 0: with two desktops and 0 current, a window on desktop 1 is out
    // of view.
    model.desktopCount = 2;
    model.currentDesktop = 0;
    auto minimized = client(4, kApp, 0);
    minimized.states.hidden = true;
    auto dialog = client(7, kApp, 0, WindowType::dialog);
    auto sticky = client(8, kApp, DesktopClient::kAllDesktops);
    // The order matters to the signature test, which picks clients by position: clients[i] is
    // window i + 1, so clients[2] is window 3 and clients[4] is the dock, window 5.
    model.clients = {client(1, kApp, 0),
                     client(2, kOther, 0),
                     client(3, kApp, 1),  // another desktop: unmapped by the manager
                     minimized,
                     client(5, kApp, 0, WindowType::dock),
                     client(6, kApp, 0, WindowType::utility),
                     dialog,
                     sticky,
                     client(9, kApp, 0)};  // gone: no place
    // At this point the last client is window 9. This has to run before window 10 is added, or the
    // wrong client would lose its pid.
    model.clients.back().pid.reset();
    model.clients.push_back(client(10, kApp, 0));  // gone meanwhile
    // Bottom to top.
    model.stacking = {8, 7, 6, 5, 4, 3, 2, 1, 10};
    model.activeWindow = 1;
    layer.setModel(model);
    // The x position is ten times the window id, so a frame identifies its window. Windows 9 and
    // 10 are given no place at all.
    for (std::uint32_t w : {1u, 2u, 5u, 6u, 7u, 8u}) {
      layer.setPlace(w, WindowPlace{{int(w) * 10, 20, 300, 200}, true});
    }
    // These two have a place but are not viewable, so they are still listed, only as off screen.
    for (std::uint32_t w : {3u, 4u}) layer.setPlace(w, WindowPlace{{0, 0, 300, 200}, false});
  }

  DesktopModel model;
  FakeDesktopLayer layer;
};

TEST_F(DesktopWindowsTest, ReadsTheAppWindowsOfTheWantedProcessesTopFirst) {
  const auto sources = DesktopWindows::read(layer, [](std::int32_t pid) { return pid == kApp; });
  std::vector<std::uint32_t> ids;
  std::vector<bool> shown;
  for (const auto& raw : sources.raw) {
    ids.push_back(raw.id);
    shown.push_back(raw.onScreen);
    EXPECT_EQ(raw.pid, kApp);
    EXPECT_EQ(raw.layer, 0);
  }
  // The dock, the other process and the windows without a pid or a place are left out.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 3, 4, 6, 7, 8}));
  // Window 3 is on the other desktop and window 4 is minimized; the remaining four are in view.
  EXPECT_EQ(shown, (std::vector<bool>{true, false, false, true, true, true}));
  // raw[3] is window 6, hence x = 6 * 10.
  EXPECT_EQ(sources.raw[3].frame, (Rect{60, 20, 300, 200}));
  EXPECT_EQ(sources.raw[1].title, "Window 3");

  // The first flag is true for the normal window and the dialog but false for the utility window.
  // The last one follows the hidden state, which only window 4 has.
  EXPECT_EQ(sources.facts.at(4), (WindowList::Facts{true, "Window 4", true}));
  EXPECT_EQ(sources.facts.at(6), (WindowList::Facts{false, "Window 6", false}));
  EXPECT_EQ(sources.facts.at(7), (WindowList::Facts{true, "Window 7", false}));
  // In view, front to back: the stacking reversed, viewable windows only.
  EXPECT_EQ(sources.zOrder, (std::vector<std::uint32_t>{1, 6, 7, 8}));
  ASSERT_TRUE(sources.active);
  EXPECT_EQ(sources.active->window, 1u);
  EXPECT_EQ(sources.active->pid, kApp);
}

TEST_F(DesktopWindowsTest, OnScreenNeedsViewableNotHiddenAndTheCurrentDesktop) {
  // A client that passes all three conditions. Each false case below breaks just one of them, so a
  // failure points at the condition concerned.
  const DesktopClient normal = client(1, kApp, 0);
  const WindowPlace viewable{{0, 0, 100, 100}, true};
  EXPECT_TRUE(DesktopWindows::onScreen(model, normal, viewable));
  EXPECT_FALSE(DesktopWindows::onScreen(model, normal, {{0, 0, 100, 100}, false}));
  DesktopClient hidden = normal;
  hidden.states.hidden = true;
  EXPECT_FALSE(DesktopWindows::onScreen(model, hidden, viewable));
  EXPECT_FALSE(DesktopWindows::onScreen(model, client(3, kApp, 1), viewable));
  EXPECT_TRUE(
      DesktopWindows::onScreen(model, client(8, kApp, DesktopClient::kAllDesktops), viewable));
  // When the manager names no current desktop there is nothing to compare with, so a viewable
  // window on desktop 1 counts as on screen.
  DesktopModel noDesktops = model;
  noDesktops.currentDesktop.reset();
  EXPECT_TRUE(DesktopWindows::onScreen(noDesktops, client(3, kApp, 1), viewable));
}

TEST_F(DesktopWindowsTest, WithoutAWindowManagerThereAreNoWindows) {
  // The places set by the fixture stay and the predicate accepts every pid, so the empty result
  // can only come from the model.
  layer.setModel(DesktopModel{});
  const auto sources = DesktopWindows::read(layer, [](std::int32_t) { return true; });
  EXPECT_TRUE(sources.raw.empty());
  EXPECT_TRUE(sources.zOrder.empty());
  EXPECT_FALSE(sources.active);
}

TEST_F(DesktopWindowsTest, TheSignatureFollowsWhatIsInView) {
  // The signature takes no process filter: it covers the windows of both processes, which is why
  // changes to window 2 count further down.
  const auto first = DesktopWindows::signature(layer);
  EXPECT_EQ(DesktopWindows::signature(layer), first);

  // Unmapped windows and docks do not count.
  DesktopModel changed = model;
  // clients[2] is window 3, which is not viewable. clients[4] is the dock, which is viewable but
  // left out because of its type.
  changed.clients[2].title = "Renamed while away";
  changed.clients[4].title = "Dock renamed";
  layer.setModel(changed);
  EXPECT_EQ(DesktopWindows::signature(layer), first);

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The changes add up, and each signature is compared with the one just before it. The place
  // change keeps the width of 301 set by the size change, so only x differs. Window 3 still names
  // desktop 1 when it becomes viewable, so viewability alone is enough to move the signature.
  const std::vector<Change> changes = {
      {"a title", [&] { changed.clients[0].title = "Renamed"; }},
      {"a size",
       [&] {
         layer.setPlace(2, WindowPlace{{20, 20, 301, 200}, true});
       }},
      {"a place",
       [&] {
         layer.setPlace(2, WindowPlace{{21, 20, 301, 200}, true});
       }},
      {"the stacking", [&] { changed.stacking = {8, 7, 6, 5, 4, 3, 1, 2, 10}; }},
      {"a window coming into view",
       [&] {
         layer.setPlace(3, WindowPlace{{0, 0, 300, 200}, true});
       }},
  };
  auto last = first;
  for (const auto& change : changes) {
    change.apply();
    // Some changes edit the model copy and others set a place on the layer directly. Setting the
    // model every time covers both.
    layer.setModel(changed);
    const auto now = DesktopWindows::signature(layer);
    EXPECT_NE(now, last) << change.name;
    last = now;
  }
}

}  // namespace
}  // namespace tessaranth
