// The snapshot command's reading of its arguments.
#include "diagnosticsui/snapshot_options.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace tessaranth {
namespace {

// `parse` is given the whole argument list with the program's path first, so the cases can list
// only what follows it. The list is taken by value, which leaves the case's own copy unchanged for
// the trace message.
std::vector<std::string> withProgram(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/bin/tessaranth");
  return arguments;
}

TEST(SnapshotOptionsTest, StateAndModeFollowTheirPrecedence) {
  struct Case {
    std::vector<std::string> arguments;
    bool all;
    std::string state;
  };
  // "--setup" wins over "--linked", and both win over "--state", wherever they stand on the line.
  // Without them the first "--state" decides, and "pair" is the state when none is given or
  // nothing follows it. "--all" is read separately and leaves the state as it is.
  const std::vector<Case> cases = {
      {{"--snapshot", "out.png"}, false, "pair"},
      {{"--snapshot", "out.png", "--state"}, false, "pair"},
      {{"--snapshot", "out.png", "--state", "viewer"}, false, "viewer"},
      // Whatever follows the first "--state" is the state, a flag included.
      {{"--snapshot", "out.png", "--state", "--size"}, false, "--size"},
      {{"--state", "asking", "--snapshot", "out.png", "--state", "denied"}, false, "asking"},
      {{"--snapshot", "out.png", "--state", "viewer", "--linked"}, false, "linked"},
      {{"--snapshot", "out.png", "--linked", "--setup"}, false, "setup"},
      {{"--snapshot", "out.png", "--setup", "--state", "viewer", "--linked"}, false, "setup"},
      {{"--snapshot", "out.png", "--state", "no-such-state"}, false, "no-such-state"},
      // Exact, case-sensitive matches only.
      {{"--snapshot", "out.png", "--Linked", "--setup=1", "--ALL"}, false, "pair"},
      {{"--snapshot", "snaps", "--all"}, true, "pair"},
      {{"--all", "--snapshot", "snaps", "--state", "viewer"}, true, "viewer"},
  };
  for (const Case& c : cases) {
    const SnapshotOptions options = SnapshotOptions::parse(withProgram(c.arguments));
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(options.all, c.all);
    EXPECT_EQ(options.state, c.state);
  }
}

TEST(SnapshotOptionsTest, SizeNeedsExactlyTwoNumbersSplitAtLowerCaseX) {
  struct Case {
    std::vector<std::string> tail;
    double width;
    double height;
  };
  // The text is split at each "x" and the pieces that read as numbers are counted afterwards.
  // "800xabcx600" leaves 800 and 600 and is taken; "800x600x700" leaves three and falls back to
  // 600 by 0, as does "800px600", where only 600 reads. There is no range check, so -5 passes.
  // Only the first "--size" counts.
  const std::vector<Case> cases = {
      {{}, 600, 0},
      {{"--size", "800x600"}, 800, 600},
      {{"--size", "800"}, 600, 0},
      {{"--size", "800x"}, 600, 0},
      {{"--size", "800X600"}, 600, 0},
      {{"--size", "x600"}, 600, 0},
      {{"--size", "axb"}, 600, 0},
      {{"--size", "800x-5"}, 800, -5},
      {{"--size"}, 600, 0},
      // Empty pieces are dropped, pieces that do not read are dropped.
      {{"--size", "x800xx600x"}, 800, 600},
      {{"--size", "800xabcx600"}, 800, 600},
      {{"--size", "800x600x700"}, 600, 0},
      {{"--size", "412.5x0.25"}, 412.5, 0.25},
      {{"--size", "1e3x2E2"}, 1000, 200},
      // A leading space or anything left over spoils a piece.
      {{"--size", " 800x600"}, 600, 0},
      {{"--size", "800px600"}, 600, 0},
      {{"--size", "800,5x600"}, 600, 0},
      {{"--size", "800x600", "--size", "100x100"}, 800, 600},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--snapshot", "out.png"};
    arguments.insert(arguments.end(), c.tail.begin(), c.tail.end());
    const SnapshotOptions options = SnapshotOptions::parse(withProgram(arguments));
    SCOPED_TRACE(::testing::PrintToString(c.tail));
    // Exact comparison works here because the expected sizes, 412.5 and 0.25 included, have exact
    // binary values.
    EXPECT_EQ(options.size.width, c.width);
    EXPECT_EQ(options.size.height, c.height);
  }
}

TEST(SnapshotOptionsTest, NumbersReadAlikeInADecimalCommaLocale) {
  // A locale whose decimal mark is a comma, when the machine has one: the point still reads.
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later `setlocale` call may overwrite the text the returned
  // pointer refers to.
  const std::string kept = previous ? previous : "C";
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
    // A null result means the locale is not installed and the current one is unchanged, so the
    // next name can be tried.
    if (setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  }
  // Both texts are read while the other locale is in force. In "412,5x300" the comma spoils the
  // first piece even there, so only 300 is left.
  const std::vector<double> numbers = SnapshotOptions::sizeNumbers("412.5x300");
  const std::vector<double> comma = SnapshotOptions::sizeNumbers("412,5x300");
  // The locale belongs to the whole process, so it is put back before the checks, or later tests
  // would run under it.
  setlocale(LC_NUMERIC, kept.c_str());
  EXPECT_EQ(numbers, (std::vector<double>{412.5, 300}));
  EXPECT_EQ(comma, (std::vector<double>{300}));
  // Without such a locale on the machine the same holds in the C locale.
  RecordProperty("decimalCommaLocale", switched ? "yes" : "no");
}

TEST(SnapshotOptionsTest, AllStatesNameFortyFiveFilesInDrawingOrder) {
  const std::vector<std::string> names = SnapshotOptions::allFileNames();
  // Stops the test on a wrong count, since the indices below reach 44. The set then shows that no
  // name occurs twice, as a second file of the same name would replace the first.
  ASSERT_EQ(names.size(), 45u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 45u);
  EXPECT_EQ(names[0], "setup-560.png");
  EXPECT_EQ(names[1], "setup-760.png");
  EXPECT_EQ(names[2], "setup-1040.png");
  // The checked places fit groups of three widths, 560, 760 and 1040: index 8 closes the third
  // group and index 32 the eleventh. Three single pictures follow at 33 to 35, then the nine phone
  // frames from 36 to 44.
  EXPECT_EQ(names[8], "notlinked-1040.png");
  EXPECT_EQ(names[32], "updates-1040.png");
  EXPECT_EQ(names[33], "linked-viewport.png");
  EXPECT_EQ(names[34], "changelog.png");
  EXPECT_EQ(names[35], "connect.png");
  EXPECT_EQ(names[36], "phone-open.png");
  EXPECT_EQ(names[40], "phone-old-app.png");
  EXPECT_EQ(names[44], "phone-locked-wrong.png");
}

}  // namespace
}  // namespace tessaranth
