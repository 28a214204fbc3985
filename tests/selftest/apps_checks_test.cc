// The apps group on the real components and on broken ones, its folder of fixtures, and its live
// cases on a fixture set of applications folders.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "selftest/apps_self_test.h"
#include "support/png_probe.h"
#include "support/recorded_checks.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace AppsSelfTest;

// The label quotes the ids that the scan returned, in order, so a scan with another result fails
// under another label. Two raw literals are joined here; the first ends after the comma and space.
const std::string kScanLabel =
    R"(apps: scan finds apps in folders, once each (["com.test.alpha", "utilities-com.test.beta", )"
    R"("com.test.flagged", "group-com.test.inside", "com.test.linked", "com.test.zeta"]))";

// One list for the four groups that runFixed() calls: wire, keys, order and scan, in that order.
// It copies kScanLabel while it is being initialised, so kScanLabel has to stay defined above it.
const std::vector<std::string> kLabels = {
    "apps: icon encoding",
    "apps: icon round trip",
    "apps: short icon rejected",
    "apps: running list json",
    "apps: same list, same bytes",
    "apps: installed list json",
    "apps: windows json",
    "apps: result json",
    "apps: request parse",
    "apps: empty fields are absent",
    "apps: subscription keys",
    "apps: subscription without keys",
    "apps: icon key has the version",
    "apps: version once",
    "apps: no version",
    "apps: no bundle id uses the path",
    "apps: new version, new key",
    "apps: front, then recent, then newest launch",
    "apps: no history, newest first",
    "apps: activation moves to the front",
    "apps: history is capped",
    kScanLabel,
    "apps: first folder wins, name without .app",
    "apps: scanned icon key",
};

// Digits, then `rest`, from `at`; where the match ends, or npos.
std::size_t digitsThen(const std::string& text, std::size_t at, const std::string& rest) {
  // Remembers where the digits should begin, so that a number without a single digit is refused.
  // For "12 ms" from 0 with " ms", `at` stops at 2 and the result is 5.
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == start || text.compare(at, rest.size(), rest) != 0) return std::string::npos;
  return at + rest.size();
}

// "selftest: <N> installed apps on this Mac, scanned in <M> ms".
bool isScanReport(const std::string& line) {
  const std::string head = "selftest: ";
  if (!line.starts_with(head)) return false;
  const std::size_t middle =
      digitsThen(line, head.size(), " installed apps on this Mac, scanned in ");
  // The second match has to end exactly at the end of the line, so anything after " ms" makes the
  // report invalid.
  return middle != std::string::npos && digitsThen(line, middle, " ms") == line.size();
}

// The prefix and an upper-case version 4 UUID.
bool isGroupFolderName(const std::string& name) {
  const std::string prefix(kFolderPrefix);
  // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens. Checking the length first
  // keeps the fixed indexes below inside the string.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 36) return false;
  const std::string uuid = name.substr(prefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // The hyphens follow groups of 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23.
    // Lower-case letters are refused by the other branch.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  // Index 14 is the first digit of the third group and holds the version; index 19 begins the
  // fourth group, where the standard variant allows only 8, 9, A or B.
  return uuid[14] == '4' && std::string("89AB").find(uuid[19]) != std::string::npos;
}

// The fixed-value and scan cases.
RecordedChecks runFixed(const Parts& parts = {}) {
  RecordedChecks recorded;
  // The order of these calls has to match kLabels. keys() takes no parts, so a replaced component
  // can only show in the other three groups.
  wire(recorded.check(), parts);
  keys(recorded.check());
  order(recorded.check(), parts);
  scan(recorded.check(), parts);
  return recorded;
}

// The "ts-apps-selftest-" folders in `folder`.
std::vector<fs::path> groupFolders(const fs::path& folder) {
  std::vector<fs::path> found;
  // Looks at direct entries only, in no particular order, and throws if `folder` does not exist.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(kFolderPrefix)) found.push_back(entry.path());
  }
  return found;
}

TEST(AppsChecksTest, TheRealComponentsPassEveryCaseInOrder) {
  const RecordedChecks recorded = runFixed();
  EXPECT_EQ(recorded.labels(), kLabels);
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
}

TEST(AppsChecksTest, ABrokenComponentFailsItsCases) {
  Parts fractionalPid;
  fractionalPid.running = [](const std::vector<RunningAppInfo>& apps) {
    std::string text = stringOf(AppsMsg::running(apps));
    const auto at = text.find("\"pid\":42");
    // The searched text is 8 characters long, so the insertion turns "pid":42 into "pid":42.0, the
    // same number in other bytes. If the text were not found, nothing would change and the
    // expected failure would be missing.
    if (at != std::string::npos) text.insert(at + 8, ".0");
    return bytesOf(text);
  };
  Parts uncapped;
  uncapped.touched = [](const std::vector<std::int32_t>& list, std::int32_t pid, std::size_t) {
    // Ignores the limit it is given and passes one that leaves room for every old pid and the new
    // one, so the history is never cut.
    return AppOrder::touched(list, pid, list.size() + 1);
  };
  Parts intoDotFolders;
  // A walk that also enters each folder's dot folders.
  intoDotFolders.scan = [](const ApplicationFolders& folders,
                           const InstalledApps::Context& context) {
    // A copy that grows: the dot folders are appended to `roots` while the loop walks
    // folders.folders(), so the additions do not disturb the iteration and are not searched for
    // dot folders themselves.
    std::vector<fs::path> roots = folders.folders();
    for (const fs::path& folder : folders.folders()) {
      std::error_code error;
      // With the error code, a folder that cannot be opened gives an empty loop instead of an
      // exception.
      for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_directory() && entry.path().filename().string().starts_with(".")) {
          roots.push_back(entry.path());
        }
      }
    }
    return InstalledApps::scan(ApplicationFolders(roots), context);
  };
  Parts noScan;
  noScan.scan = [](const ApplicationFolders&,
                   const InstalledApps::Context&) -> std::vector<InstalledAppInfo> {
    throw std::runtime_error("no scan");
  };

  struct Case {
    const char* name;
    Parts parts;
    std::vector<std::string> failed;
  };
  // A changed result shows up as a changed label: the dot folder walk fails with
  // .hidden-com.test.gamma in the list, the throwing scan with an empty list. The two later scan
  // cases survive the first of these but not the second.
  const std::vector<Case> cases = {
      {"a running list writing the pid as 42.0", fractionalPid, {"apps: running list json"}},
      {"touched without its cap", uncapped, {"apps: history is capped"}},
      {"a walk entering dot folders",
       intoDotFolders,
       {R"(apps: scan finds apps in folders, once each (["com.test.alpha", )"
        R"("utilities-com.test.beta", "com.test.flagged", ".hidden-com.test.gamma", )"
        R"("group-com.test.inside", "com.test.linked", "com.test.zeta"]))"}},
      {"a scan that throws",
       noScan,
       {"apps: scan finds apps in folders, once each ([])",
        "apps: first folder wins, name without .app", "apps: scanned icon key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordedChecks recorded = runFixed(c.parts);
    EXPECT_EQ(recorded.failed(), c.failed);
    // Even a scan that throws leaves the count at 24, so a broken part cannot make cases disappear
    // from the report.
    EXPECT_EQ(recorded.cases.size(), kLabels.size());
  }
}

TEST(AppsChecksTest, TheScanLeavesNoFolderBehind) {
  TempFolder temporary("apps-selftest-tmp");
  // Points the temporary directory at a folder of this test's own, so that folders made by tests
  // running at the same time are not counted.
  const ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  // The scan sees its own folder while it runs.
  std::vector<fs::path> seen;
  Parts watching;
  // Looks at the temporary folder from inside the scan, the moment at which the group's own folder
  // must exist, and then does the real work so that the cases still pass.
  watching.scan = [&](const ApplicationFolders& folders, const InstalledApps::Context& context) {
    seen = groupFolders(temporary.path());
    return InstalledApps::scan(folders, context);
  };
  // `seen` is replaced on each run, so finding exactly one folder in the second run also shows
  // that the first run's folder was gone by then.
  for (int run = 0; run < 2; ++run) {
    RecordedChecks recorded;
    scan(recorded.check(), watching);
    EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(isGroupFolderName(seen[0].filename().string())) << seen[0];
    EXPECT_EQ(groupFolders(temporary.path()), std::vector<fs::path>{});
  }
  // Nothing else was written beside it either.
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// Applications folders of this test's own, through the variables the product reads.
class AppsRealChecksTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& contents) { root.write(name, contents); }

  struct GroupRun {
    RecordedChecks recorded;
    std::vector<std::string> printed;
    std::vector<std::string> skipped;
    // What the product's painter was asked to draw, and drew.
    std::vector<fs::path> drawn;
    std::optional<AppIconPainter::Png> png;
  };
  GroupRun runReal() {
    GroupRun result;
    Live live = Live::system();
    // The init capture copies the system painter before live.draw is overwritten; calling
    // live.draw from inside would call this lambda again. `result` is captured by reference, which
    // holds because real() is done with it before the function returns.
    live.draw = [&result, draw = live.draw](const fs::path& path, int side) {
      result.drawn.push_back(path);
      result.png = draw(path, side);
      return result.png;
    };
    real(
        result.recorded.check(), [&](const std::string& line) { result.printed.push_back(line); },
        [&](const std::string& label, const std::string& reason) {
          result.skipped.push_back(label + " (" + reason + ")");
        },
        live);
    return result;
  }

  // Has to stay the first member: members are initialised in the order of declaration, and the
  // paths in the variables below come from this folder. Destruction runs the other way, so the
  // folder goes last.
  TempFolder root{"apps-selftest-real"};
  ScopedEnv home{"XDG_DATA_HOME", (root.path() / "home").string()};
  ScopedEnv dirs{"XDG_DATA_DIRS", (root.path() / "system").string()};
  ScopedEnv display{"DISPLAY", testDisplay()};
};

TEST_F(AppsRealChecksTest, FindsTheCalculatorAndDrawsItsIcon) {
  // A second, unrelated app, so that the report has to say 2 and the calculator has to be picked
  // out from among several.
  write("home/applications/org.example.Notes.desktop",
        "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n");
  write("system/applications/org.gnome.Calculator.desktop",
        "[Desktop Entry]\nType=Application\nName=Calculator\nExec=gnome-calculator\n"
        "Icon=org.gnome.Calculator\n");
  // The theme offers 48 px icons only, so the picture at 128 px has to be scaled up from the file
  // written below.
  write("system/icons/hicolor/index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n"
        "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
  const auto png = PngProbe::solid(48, 48, {0, 0, 255, 255});
  write("system/icons/hicolor/48x48/apps/org.gnome.Calculator.png",
        std::string(png.begin(), png.end()));

  const GroupRun result = runReal();
  ASSERT_EQ(result.printed.size(), 1u);
  EXPECT_TRUE(isScanReport(result.printed[0])) << result.printed[0];
  EXPECT_TRUE(result.printed[0].starts_with("selftest: 2 installed apps on this Mac"))
      << result.printed[0];
  EXPECT_EQ(result.skipped,
            std::vector<std::string>{"apps: the real scan finds Safari (no Safari on Linux)"});
  // The skipped Safari check is reported through the skip callback and not as a case, which leaves
  // the calculator and its icon.
  ASSERT_EQ(result.recorded.cases.size(), 2u);
  EXPECT_EQ(result.recorded.cases[0].label, "apps: the real scan finds Calculator");
  EXPECT_EQ(result.recorded.failed(), std::vector<std::string>{});
  EXPECT_TRUE(result.recorded.cases[1].label.starts_with("apps: icon drawn at 128 px ("));
  // The calculator's own blue icon, scaled up.
  EXPECT_EQ(result.drawn,
            std::vector<fs::path>{root / "system/applications/org.gnome.Calculator.desktop"});
  ASSERT_TRUE(result.png);
  const auto decoded = PngProbe::decode(*result.png);
  ASSERT_TRUE(decoded);
  // The middle of a 128 px picture, where scaling a single-coloured icon must leave opaque blue.
  EXPECT_EQ(decoded->at(64, 64), (PngProbe::Pixel{0, 0, 255, 255}));
}

TEST_F(AppsRealChecksTest, ACalculatorTheScanMissesFailsAndNoneIsSkipped) {
  struct Case {
    const char* name;
    std::string entry;  // org.kde.kcalc's; empty: none
    std::vector<std::string> failed;
    std::vector<std::string> skipped;
  };
  // NoDisplay=true keeps an entry out of the menus and out of the scan, yet the calculator counts
  // as installed. That makes the difference between a failed case and a skipped one.
  const std::vector<Case> cases = {
      {"no calculator",
       "",
       {},
       {"apps: the real scan finds Calculator (no calculator installed)",
        "apps: the real scan finds Safari (no Safari on Linux)"}},
      {"a calculator kept from the menus",
       "[Desktop Entry]\nType=Application\nName=KCalc\nExec=kcalc\nNoDisplay=true\n",
       {"apps: the real scan finds Calculator"},
       {"apps: the real scan finds Safari (no Safari on Linux)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Both rows share one root folder, so the entry of an earlier row is removed first. In the
    // first row there is none, and the error code keeps that from mattering.
    fs::remove(root.path() / "system/applications/org.kde.kcalc.desktop", ignored);
    if (!c.entry.empty()) write("system/applications/org.kde.kcalc.desktop", c.entry);
    const GroupRun result = runReal();
    ASSERT_EQ(result.printed.size(), 1u);
    EXPECT_TRUE(isScanReport(result.printed[0])) << result.printed[0];
    EXPECT_EQ(result.skipped, c.skipped);
    EXPECT_EQ(result.recorded.failed(), c.failed);
    // The generic icon when no calculator is listed, its own otherwise: 128 px either way.
    ASSERT_FALSE(result.recorded.cases.empty());
    EXPECT_TRUE(result.recorded.cases.back().label.starts_with("apps: icon drawn at 128 px ("));
    EXPECT_TRUE(result.recorded.cases.back().ok);
    ASSERT_EQ(result.drawn.size(), 1u);
    if (c.entry.empty()) {
      // Without a calculator the group draws the icon of the running program, here the test binary
      // that /proc/self/exe links to.
      EXPECT_EQ(result.drawn[0], fs::read_symlink("/proc/self/exe"));
    } else {
      EXPECT_EQ(result.drawn[0], root / "system/applications/org.kde.kcalc.desktop");
    }
  }
}

TEST(AppsChecksTest, AnIconOfTheWrongSizeOrNoneFailsItsCase) {
  TempFolder root("apps-selftest-icons");
  struct Case {
    const char* name;
    std::function<std::optional<AppIconPainter::Png>(const fs::path&, int)> draw;
    std::string label;
  };
  // Declared outside the table because the first row's lambda refers to it, and its label is built
  // from its size. It is a valid PNG, so only the dimensions are wrong.
  const auto small = PngProbe::solid(64, 64, {0, 0, 0, 255});
  const std::vector<Case> cases = {
      {"a 64 px icon",
       [&](const fs::path&, int) { return std::optional<AppIconPainter::Png>(small); },
       "apps: icon drawn at 128 px (" + std::to_string(small.size()) + " bytes)"},
      {"no icon", [](const fs::path&, int) { return std::optional<AppIconPainter::Png>(); },
       "apps: icon drawn at 128 px (0 bytes)"},
      {"bytes that are no PNG",
       [](const fs::path&, int) {
         // Three bytes are present but cannot be decoded, which tells a check of the picture apart
         // from a mere check for a result.
         return std::optional<AppIconPainter::Png>(AppIconPainter::Png{1, 2, 3});
       },
       "apps: icon drawn at 128 px (3 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Live live;
    // The root folder is empty, so no calculator is found or expected, and the icon is the one
    // case left that can fail.
    live.roots = [&] { return ApplicationFolders({root.path()}); };
    live.draw = c.draw;
    RecordedChecks recorded;
    real(
        recorded.check(), [](const std::string&) {}, [](const std::string&, const std::string&) {},
        live);
    EXPECT_EQ(recorded.failed(), std::vector<std::string>{c.label});
  }
}

}  // namespace
}  // namespace tessaranth::test
