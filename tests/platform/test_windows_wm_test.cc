// The helper window program that owns the windows of the wm tests, read back through XCB on the
// display with a window manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCurrentTime = 0;

class TestWindowsWmTest : public ::testing::Test {
 protected:
  bool hasState(std::uint32_t window, const char* state) {
    for (auto item : x_.items(window, "_NET_WM_STATE")) {
      if (item == x_.atom(state)) return true;
    }
    return false;
  }

  WmDisplayLock lock_;
  XWindowProbe x_{testWmDisplay()};
  TestWindowsProcess windows_{TESSARANTH_TEST_WINDOWS, testWmDisplay()};
};

TEST_F(TestWindowsWmTest, EachAttributeReadsBackThroughXcb) {
  const std::uint32_t parent = windows_.newWindow("title=parent");
  const auto helper = static_cast<std::uint32_t>(windows_.pid());
  struct Case {
    const char* name;
    std::string attributes;
    std::function<void(XWindowProbe&, std::uint32_t)> check;
  };
  const std::vector<Case> cases = {
      {"a raw title byte", "title=a%FFb%20c",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.bytes(w, "WM_NAME"), std::string("a\xff"
                                                      "b c"));
         EXPECT_EQ(x.bytes(w, "_NET_WM_NAME"), std::string("a\xff"
                                                           "b c"));
         EXPECT_EQ(x.typeOf(w, "_NET_WM_NAME"), x.atom("UTF8_STRING"));
       }},
      {"its own pid by default", "",
       [helper](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.items(w, "_NET_WM_PID"), std::vector<std::uint32_t>{helper});
       }},
      {"no pid", "pid=none",
       [](XWindowProbe& x, std::uint32_t w) { EXPECT_EQ(x.typeOf(w, "_NET_WM_PID"), 0u); }},
      {"a given pid", "pid=4242",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.items(w, "_NET_WM_PID"), std::vector<std::uint32_t>{4242});
       }},
      {"a dialog for another window", "type=dialog transient=" + std::to_string(parent),
       [parent](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.items(w, "_NET_WM_WINDOW_TYPE"),
                   std::vector<std::uint32_t>{x.atom("_NET_WM_WINDOW_TYPE_DIALOG")});
         EXPECT_EQ(x.items(w, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{parent});
       }},
      {"a class", "class=term,XTerm",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.bytes(w, "WM_CLASS"), std::string("term\0XTerm\0", 11));
       }},
      {"protocols", "protocols=delete,take_focus",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(
             x.items(w, "WM_PROTOCOLS"),
             (std::vector<std::uint32_t>{x.atom("WM_DELETE_WINDOW"), x.atom("WM_TAKE_FOCUS")}));
       }},
      {"its colour and size", "colour=ff8000 size=120x80",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_TRUE(XWindowProbe::waitFor([&] { return x.pixel(w, 60, 40) == 0xff8000u; }))
             << "pixel " << x.pixel(w, 60, 40).value_or(0);
         auto area = x.clientArea(w);
         ASSERT_TRUE(area);
         EXPECT_EQ(area->width, 120);
         EXPECT_EQ(area->height, 80);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t window = windows_.newWindow(c.attributes);
    c.check(x_, window);
  }
}

TEST_F(TestWindowsWmTest, AWindowOnDesktopTwoIsUnmappedWhileDesktopZeroShows) {
  ASSERT_EQ(x_.items(x_.root(), "_NET_CURRENT_DESKTOP"), std::vector<std::uint32_t>{0});
  const std::uint32_t away = windows_.newWindow("desktop=2");
  const std::uint32_t here = windows_.newWindow("desktop=0");
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(here); }));
  EXPECT_EQ(x_.items(away, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{2});
  EXPECT_FALSE(x_.viewable(away));
}

TEST_F(TestWindowsWmTest, IconifySetsHidden) {
  const std::uint32_t window = windows_.newWindow();
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  windows_.command("iconify " + std::to_string(window));
  EXPECT_TRUE(XWindowProbe::waitFor(
      [&] { return hasState(window, "_NET_WM_STATE_HIDDEN") && !x_.viewable(window); }));
}

TEST_F(TestWindowsWmTest, SetUnmapMapAndDestroyChangeTheWindow) {
  const std::uint32_t window = windows_.newWindow("title=before colour=0000ff");
  const std::string id = std::to_string(window);
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.pixel(window, 5, 5) == 0x0000ffu; }));

  windows_.command("set " + id + " title=after colour=00ff00 state=above");
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.pixel(window, 5, 5) == 0x00ff00u; }));
  EXPECT_EQ(x_.bytes(window, "WM_NAME"), "after");
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return hasState(window, "_NET_WM_STATE_ABOVE"); }));

  windows_.command("unmap " + id);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return !x_.viewable(window); }));
  windows_.command("map " + id);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  windows_.command("destroy " + id);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return !x_.exists(window); }));
}

TEST_F(TestWindowsWmTest, ACloseRequestPrintsDeleteAndTheWindowStays) {
  struct Case {
    const char* name;
    std::function<void(XWindowProbe&, std::uint32_t)> close;
  };
  const std::vector<Case> cases = {
      {"WM_DELETE_WINDOW from another client",
       [](XWindowProbe& x, std::uint32_t w) {
         x.sendToWindow(w, "WM_PROTOCOLS", {x.atom("WM_DELETE_WINDOW"), kCurrentTime, 0, 0, 0});
       }},
      {"_NET_CLOSE_WINDOW through the window manager",
       [](XWindowProbe& x, std::uint32_t w) {
         x.sendToRoot(w, "_NET_CLOSE_WINDOW", {kCurrentTime, 2, 0, 0, 0});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t window = windows_.newWindow("protocols=delete");
    c.close(x_, window);
    EXPECT_TRUE(windows_.waitForLine("delete " + std::to_string(window)));
    EXPECT_TRUE(x_.exists(window));
  }
}

TEST_F(TestWindowsWmTest, AKeyPostedThroughXTestPrintsKey) {
  const std::uint32_t window = windows_.newWindow();
  // Activation through the window manager, as a pager would ask for it.
  x_.sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, kCurrentTime, 0, 0, 0});
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.inputFocus() == window; }))
      << "focus is on " << x_.inputFocus();
  constexpr int kKeyA = 38;
  x_.typeKey(kKeyA);
  EXPECT_TRUE(windows_.waitForLine("key " + std::to_string(window) + " 38 0"));
}

}  // namespace
}  // namespace tessaranth::test
