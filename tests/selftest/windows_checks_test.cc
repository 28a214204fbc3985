// The windows group on the real components and on broken ones, and its report line on the plain
// X server.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "selftest/windows_self_test.h"
#include "services/apps_msg.h"
#include "support/recorded_checks.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

using namespace WindowsSelfTest;

// Runs the windows group on the real components and on Parts with one function replaced, and
// compares labels, failures and the printed report line. runAll() hands the group a check
// recorder, a print callback, the parts and a probe with a fixed answer, and returns what was
// recorded and printed. Some labels quote the value a case computed, so a wrong result can change
// the label as well as the verdict; runs with a broken part therefore compare the number of cases,
// not the label list. The last test asks the real probe.
const std::string kListStart =
    R"({"displays":[{"h":1329,"id":1,"main":true,"name":"Built-in Retina Display","spac)";
// The label quotes the first 80 characters of the JSON, which break off inside the first display's
// "spaces" key. A fault after that point fails the case without changing its label.
const std::string kListLabel = "windows: list json (" + kListStart + "…)";
// Left open at the end, because the window ids that the sort produced follow it: a right and a
// wrong order give different labels.
const std::string kOrderLabel =
    "windows: focused, in view front to back, other desktops by Space, minimized, hidden ";

// This is the running order, and the first test compares the whole list. Sizes in brackets are
// computed results, so a change to the picture rules shows up here as a changed label.
const std::vector<std::string> kLabels = {
    // wire
    "windows: host → phone types",
    "windows: phone → host types",
    "windows: HOST_INFO caps says so",
    "windows: thumb encoding",
    "windows: thumb round trip",
    "windows: short thumb rejected",
    kListLabel,
    "windows: unknown display and Space are left out",
    "windows: same list, same bytes",
    "windows: request parse",
    "windows: bad fields are absent",
    "windows: subscribe `have` pairs",
    "windows: subscribe without `have`",
    // filter
    "windows: a standard window counts",
    "windows: a palette doesn't",
    "windows: a floating layer doesn't",
    "windows: our own windows don't",
    "windows: a sliver doesn't",
    "windows: a minimized window counts",
    "windows: a hidden app's window counts",
    "windows: an accessory app's window in view counts",
    "windows: an accessory app's window out of view doesn't",
    "windows: a titled window on another desktop counts",
    "windows: an off-screen helper doesn't",
    "windows: a small untitled window elsewhere doesn't",
    "windows: a hidden app's window Accessibility can't see doesn't",
    "windows: an untitled big window in view counts",
    "windows: an accessory app without Accessibility's word doesn't",
    // order
    kOrderLabel + "([5, 7, 3, 8, 6, 2, 1, 4])",
    // thumbs
    "windows: picture 560 px wide, shape kept ((width: 560, height: 351))",
    "windows: never bigger than the window ((width: 200, height: 100))",
    "windows: a tall window at most 1.4 × as tall ((width: 157, height: 784))",
    "windows: an empty window gets a token picture",
    "windows: grid width clamps",
    "windows: peek width clamps",
    "windows: failed pictures back off",
    "windows: picture intervals",
    "windows: stream pace",
    "windows: pace beside the picture",
    "windows: gentler on the relay",
    "windows: pacer starts with a burst",
    "windows: a big picture is paid off before the next",
    "windows: then the next goes",
    "windows: pixel hash sees the last byte",
};

// The report line goes to `printed` and not among the cases, so it can't fail the group.
struct GroupRun {
  RecordedChecks recorded;
  std::vector<std::string> printed;
};

// Without arguments, an empty Parts means the real components, and a default WindowServer offers
// neither Spaces nor focus.
GroupRun runAll(const Parts& parts = {}, WindowServer server = {}) {
  GroupRun result;
  // The recording callbacks write into the local `result`, so they are good only until run()
  // returns. The probe holds its own copy of `server`.
  WindowsSelfTest::run(
      result.recorded.check(), [&](const std::string& line) { result.printed.push_back(line); },
      parts, [server] { return server; });
  return result;
}

TEST(WindowsChecksTest, TheRealComponentsPassEveryCaseInOrderThenReport) {
  // The flags are Spaces first, then focus, which gives "readable" and "not available" in the line
  // below.
  const GroupRun result = runAll({}, {true, false});
  EXPECT_EQ(result.recorded.labels(), kLabels);
  EXPECT_EQ(result.recorded.failed(), std::vector<std::string>{});
  EXPECT_EQ(result.printed,
            std::vector<std::string>{
                "selftest: window server Spaces readable, window focus not available"});
}

TEST(WindowsChecksTest, ABrokenComponentFailsItsCases) {
  Parts numberedFullScreen;
  // A Space writer that gives a full-screen Space its "n" too.
  numberedFullScreen.list = [](const std::vector<WindowDisplayInfo>& displays,
                               const std::vector<WindowInfo>& windows) {
    JsonValue displayList = JsonValue::array();
    for (const WindowDisplayInfo& display : displays) {
      // Starts from the real JSON of the display and replaces just its "spaces", so the other
      // fields match the real writer's.
      JsonValue object = display.json();
      JsonValue spaces = JsonValue::array();
      for (const WindowSpaceInfo& space : display.spaces) {
        JsonValue one = space.json();
        // Set for each Space without asking whether it is full-screen. This lies past the quoted
        // start of the list, so the failed case still goes by kListLabel.
        one["n"] = space.number;
        spaces.push_back(one);
      }
      object["spaces"] = spaces;
      displayList.push_back(object);
    }
    JsonValue windowList = JsonValue::array();
    for (const WindowInfo& window : windows) windowList.push_back(window.json());
    JsonValue list = JsonValue::object();
    list["displays"] = displayList;
    list["windows"] = windowList;
    return AppsMsg::json(list);
  };
  Parts throwingList;
  throwingList.list = [](const std::vector<WindowDisplayInfo>&,
                         const std::vector<WindowInfo>&) -> Bytes {
    throw std::runtime_error("no list");
  };
  Parts longPairs;
  // Takes the first two numbers of any longer array as well.
  longPairs.have = [](const JsonValue& object) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    const auto have = object.find("have");
    // A missing "have", or one that is no array, gives no pairs, which keeps the case without
    // `have` passing.
    if (have == object.end() || !have->is_array()) return pairs;
    for (const JsonValue& item : *have) {
      // An item [7, 3, 9] gets through here and yields the pair (7, 3); its third number is
      // dropped without notice.
      if (item.is_array() && item.size() >= 2 && item[0].is_number() && item[1].is_number()) {
        pairs.emplace_back(item[0].get<std::uint32_t>(), item[1].get<std::uint32_t>());
      }
    }
    return pairs;
  };
  Parts smallSlivers;
  // Lets windows down to 30 points through.
  smallSlivers.include = [](const WindowFilter::Candidate& candidate) {
    WindowFilter::Candidate widened = candidate;
    // A width of 40 is raised to at least kMinSide before the real filter sees it, while 29 is
    // judged as it is. Nothing but the width is touched, so the filter's other rules still hold.
    if (widened.width >= 30) widened.width = std::max(widened.width, WindowFilter::kMinSide);
    return WindowFilter::include(widened);
  };
  Parts minimizedEarly;
  // Puts the minimized windows before those on other desktops.
  minimizedEarly.sorted = [](std::vector<WindowInfo> windows,
                             const std::vector<std::uint32_t>& zOrder) {
    // The real order comes first, and the new ranks are laid over it.
    auto sorted = WindowOrder::sorted(std::move(windows), zOrder);
    auto rank = [](const WindowInfo& window) {
      // The order of these tests matters: a window that is both hidden and minimized ranks as
      // hidden, and either state outweighs focus.
      if (window.hidden) return 4;
      if (window.minimized) return 2;
      if (window.focused) return 0;
      return window.onScreen ? 1 : 3;
    };
    // The sort must be stable to keep the real order within a rank. Window 1, the minimized one,
    // moves from seventh place to fourth: [5, 7, 3, 8, 6, 2, 1, 4] becomes [5, 7, 3, 1, 8, 6, 2,
    // 4].
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const WindowInfo& a, const WindowInfo& b) { return rank(a) < rank(b); });
    return sorted;
  };
  Parts noTail;
  // Hashes the whole 8-byte words only.
  noTail.hash = [](std::span<const std::uint8_t> bytes) {
    // For 21 bytes, 21 % 8 is 5, so only the first 16 are hashed and a change in the last byte
    // goes unseen. A length that divides by 8 is hashed in full.
    return PixelHash::of(bytes.first(bytes.size() - bytes.size() % 8));
  };

  struct Case {
    const char* name;
    Parts parts;
    std::vector<std::string> failed;
  };
  // When the list writer throws there is no text to quote, so that label shrinks to "(…)". The
  // other two cases that fail with it keep their usual names.
  const std::vector<Case> cases = {
      {"a Space writer numbering a full-screen Space", numberedFullScreen, {kListLabel}},
      {"a list writer that throws",
       throwingList,
       {"windows: list json (…)", "windows: unknown display and Space are left out",
        "windows: same list, same bytes"}},
      {"`have` taking longer arrays", longPairs, {"windows: subscribe `have` pairs"}},
      {"a filter listing a 40-point sliver", smallSlivers, {"windows: a sliver doesn't"}},
      {"an order putting minimized before other desktops",
       minimizedEarly,
       {kOrderLabel + "([5, 7, 3, 1, 8, 6, 2, 4])"}},
      {"a hash ignoring the tail", noTail, {"windows: pixel hash sees the last byte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GroupRun result = runAll(c.parts);
    EXPECT_EQ(result.recorded.failed(), c.failed);
    EXPECT_EQ(result.recorded.cases.size(), kLabels.size());
    // The report line is printed once, whichever cases fail before it.
    EXPECT_EQ(result.printed.size(), 1u);
  }
}

TEST(WindowsChecksTest, TheReportLineSaysWhatTheWindowServerOffers) {
  struct Case {
    const char* name;
    // A function and not a plain value, so that a row can also throw.
    std::function<WindowServer()> probe;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"both",
       [] {
         return WindowServer{true, true};
       },
       "selftest: window server Spaces readable, window focus available"},
      {"desktops only",
       [] {
         return WindowServer{true, false};
       },
       "selftest: window server Spaces readable, window focus not available"},
      {"focus only",
       [] {
         return WindowServer{false, true};
       },
       "selftest: window server Spaces not readable, window focus available"},
      {"neither", [] { return WindowServer{}; },
       "selftest: window server Spaces not readable, window focus not available"},
      {"a probe that throws", []() -> WindowServer { throw std::runtime_error("no X"); },
       "selftest: window server Spaces not readable, window focus not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedChecks recorded;
    std::vector<std::string> printed;
    // The empty Parts keeps the real components, so only the probe differs between rows. A probe
    // that throws has to give the same line as "neither" and fail no case.
    run(
        recorded.check(), [&](const std::string& line) { printed.push_back(line); }, {}, c.probe);
    EXPECT_EQ(printed, std::vector<std::string>{c.line});
    EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  }
}

// Asks the real probe. A display without a window manager and one with no server behind it must
// both give a default WindowServer, so a connection that fails is an answer here and not an
// exception.
TEST(WindowsChecksTest, WithoutAWindowManagerNeitherIsOffered) {
  EXPECT_EQ(windowServer(testDisplay()), WindowServer{});
  // No X server at all.
  EXPECT_EQ(windowServer(std::string(":4093")), WindowServer{});
}

}  // namespace
}  // namespace tessaranth::test
