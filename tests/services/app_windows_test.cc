/*
 * Checks how an app's windows are listed and how one of them is raised, over desktop models built
 * in memory. A window's index is its place among all the windows of its pid, top first, and the
 * list leaves some types out without renumbering the others. Raising takes such an index, a title
 * or both, so it has to count in the same way as the list. A fake layer records the requests,
 * which shows what was activated as well as what was returned.
 */
#include "services/app_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_desktop_layer.h"

namespace tessaranth {
namespace {

using test::FakeDesktopLayer;

constexpr std::int32_t kPid = 40;

DesktopClient client(std::uint32_t window, std::int32_t pid, std::string title,
                     WindowType type = WindowType::normal, bool hidden = false) {
  DesktopClient c;
  c.window = window;
  c.pid = pid;
  c.title = std::move(title);
  c.type = type;
  c.states.hidden = hidden;
  return c;
}

// A model with a window manager that takes _NET_ACTIVE_WINDOW; `clients` are given top first and
// stacked accordingly (the stacking list runs bottom to top).
DesktopModel model(std::vector<DesktopClient> clients) {
  DesktopModel m;
  m.windowManager = true;
  m.supported.set(static_cast<std::size_t>(EwmhAtom::netActiveWindow));
  // Has to run before the clients are moved into the model below, since the vector is not to be
  // read after that.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) m.stacking.push_back(it->window);
  m.clients = std::move(clients);
  return m;
}

TEST(AppWindowsTest, ListsTheAppsNormalWindowsAndDialogsTopFirstByTheirPlace) {
  // Another process's window between the app's windows takes no place in the app's list.
  const DesktopModel m = model({
      client(10, kPid, "Tools", WindowType::utility),
      client(11, kPid, "Report", WindowType::normal),
      client(99, kPid + 1, "Elsewhere"),
      client(12, kPid, "Save?", WindowType::dialog),
      client(13, kPid, "Draft", WindowType::normal, true),
  });
  // Numbering starts at 1 because the utility window "Tools" holds place 0 though it is not
  // listed. A client that sends back index 2 therefore means "Save?", and the window of the other
  // pid uses up no number.
  EXPECT_EQ(AppWindows::list(m, kPid), (std::vector<AppWindowInfo>{
                                           {1, "Report", false},
                                           {2, "Save?", false},
                                           {3, "Draft", true},
                                       }));
  EXPECT_TRUE(AppWindows::list(m, 7).empty());
}

TEST(AppWindowsTest, ListsAtMostThirtyWindows) {
  std::vector<DesktopClient> clients;
  for (std::uint32_t i = 0; i < 35; ++i)
    clients.push_back(client(100 + i, kPid, std::to_string(i)));
  const auto listed = AppWindows::list(model(clients), kPid);
  ASSERT_EQ(listed.size(), AppWindows::kMaxListed);
  EXPECT_EQ(listed.front().title, "0");
  // Of places 0 to 34 the top 30 are kept, so it is the lowest windows that are cut.
  EXPECT_EQ(listed.back().index, 29);
}

TEST(AppWindowsTest, RaiseActivatesTheWindowNamedByIndexOrTitle) {
  // Top first: a panel, then two documents, the lower one with a title that is not UTF-8.
  const DesktopModel m = model({
      client(20, kPid, "Tools", WindowType::utility),
      client(21, kPid, "Notes"),
      client(22, kPid, "Caf\xe9 menu", WindowType::normal, true),
      client(23, kPid + 1, "Elsewhere"),
  });
  struct Case {
    const char* what;
    std::int64_t index;
    std::optional<std::string> title;
    std::optional<std::uint32_t> activated;
  };
  // The index decides when no title is given or when its window bears that title; otherwise the
  // title is looked up among the app's windows. A title that matches nothing raises nothing, even
  // with a valid index, so a stale request can't bring up the wrong window. Index 3 is out of
  // range since the app has three windows, 0 to 2.
  for (const Case& c : std::vector<Case>{
           {"by index, whatever its type", 0, std::nullopt, 20},
           {"by index with its own title", 1, "Notes", 21},
           {"a title that differs from the index's wins", 0, "Notes", 21},
           {"by the title as the messages carried it", -1, "Caf\xef\xbf\xbd menu", 22},
           {"an index out of range and a title", 7, "Notes", 21},
           {"a title that matches nothing", 1, "Gone", std::nullopt},
           {"no index, no title", -1, std::nullopt, std::nullopt},
           {"an index out of range, no title", 3, std::nullopt, std::nullopt},
           {"another app's window is never the target", -1, "Elsewhere", std::nullopt},
       }) {
    FakeDesktopLayer layer;
    layer.setModel(m);
    EXPECT_EQ(AppWindows::raise(layer, kPid, c.index, c.title), c.activated.has_value()) << c.what;
    std::vector<FakeDesktopLayer::Request> expected;
    // Without a target the list stays empty: a false return must also mean that no request was
    // sent.
    if (c.activated) expected.push_back({FakeDesktopLayer::Request::Kind::activate, *c.activated});
    EXPECT_EQ(layer.requests(), expected) << c.what;
  }
}

TEST(AppWindowsTest, RaiseIsFalseWhenTheWindowManagerTakesNoActivation) {
  DesktopModel m = model({client(30, kPid, "Notes")});
  // Index 0 still names a window of the app, so the false below comes from the missing support
  // alone.
  m.supported.reset();
  FakeDesktopLayer layer;
  layer.setModel(m);
  EXPECT_FALSE(AppWindows::raise(layer, kPid, 0, std::nullopt));
}

}  // namespace
}  // namespace tessaranth
