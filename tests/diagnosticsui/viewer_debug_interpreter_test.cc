#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnosticsui/viewer_debug.h"
#include "support/logged_lines.h"
#include "support/viewer_controller_rig.h"
#include "viewer_debug_rig.h"

namespace tessaranth::ui {
namespace {

using testing::moveRecord;
using testing::Records;
using testing::ViewerDebugRig;

const std::string kA = "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";
const std::string kB = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";

// The commands over a viewer controller in virtual time whose windows are records: none of them
// is a window the commands can act on.
class ViewerDebugInterpreterTest : public ::testing::Test {
 protected:
  std::vector<std::string> run(const std::string& line) {
    return test::loggedLines(
        [&] {
          debug.run(line);
          rig.settle();
        },
        "viewer debug");
  }

  test::ViewerControllerRig rig;
  ViewerDebug debug{rig.controller, rig.main, ViewerDebug::firstWindow(rig.controller)};
};

TEST_F(ViewerDebugInterpreterTest, PairNeedsALinkAndACode) {
  EXPECT_EQ(run("pair 192.0.2.10"), std::vector<std::string>{});
  EXPECT_FALSE(rig.state().pairing.get());
  EXPECT_FALSE(rig.state().pairError->has_value());
  // A third word is ignored.
  run("pair 192.0.2.10 7K3MQ9XZ extra");
  EXPECT_TRUE(rig.state().pairing.get());
  EXPECT_FALSE(rig.state().pairError->has_value());
  // The attempt runs out (nothing answers it) and leaves nothing behind.
  rig.advance(std::chrono::minutes(2));
  EXPECT_FALSE(rig.state().pairing.get());
}

TEST_F(ViewerDebugInterpreterTest, LinkAlonePairsWithNothing) {
  run("link");
  // An empty link and an empty code: the controller's own sentence asks for the code.
  ASSERT_TRUE(rig.state().pairError->has_value());
  EXPECT_NE(rig.state().pairError->value().find("8-character code"), std::string::npos);
}

TEST_F(ViewerDebugInterpreterTest, OpenTakesTheFirstStoredHost) {
  run("open");
  EXPECT_TRUE(rig.windows.made->empty());
  rig.store(kB, "Office");
  rig.store(kA, "Studio");
  run("open");
  ASSERT_EQ(rig.windows.made->size(), 1u);
  EXPECT_EQ(*rig.state().open, std::set<std::string>{rig.state().hosts->front().id});
  EXPECT_EQ(rig.windows.made->at(0).shows, std::vector<bool>{true});
  run("open " + kA);
  EXPECT_EQ(rig.state().open->size(), 2u);
}

TEST_F(ViewerDebugInterpreterTest, NearbyListsTheComputersFound) {
  EXPECT_EQ(run("nearby"), std::vector<std::string>{"viewer debug: nearby []"});
  NearbyComputer mac;
  mac.id = kA;
  mac.name = "Studio";
  NearbyComputer lab;
  lab.id = kB;
  lab.name = "Lab \"2\"";
  lab.system = HostSystem::from(std::string("linux"), std::string("gnome"));
  rig.state().nearby = std::vector<NearbyComputer>{mac, lab};
  EXPECT_EQ(run("nearby"),
            std::vector<std::string>{"viewer debug: nearby [\"Studio (0a0a0a0a, "
                                     "Mac)\", \"Lab \\\"2\\\" (0b0b0b0b, Linux)\"]"});
}

TEST_F(ViewerDebugInterpreterTest, ConnectwindowShowsTheConnectWindow) {
  run("connectwindow");
  EXPECT_TRUE(rig.windows.connectShown);
}

// Window commands with no window the commands can use, whatever the word.
TEST_F(ViewerDebugInterpreterTest, WithoutAWindowEveryOtherWordSaysSo) {
  rig.store(kA, "Studio");
  run("open");  // a window, but not one of Qt's
  for (const std::string word : {"click", "Click", "frobnicate", "stats", "key\t4"}) {
    EXPECT_EQ(run(word + " 1"),
              std::vector<std::string>{"viewer debug: no viewer window for " +
                                       (word == "key\t4" ? std::string("key\uFFFD4") : word)});
  }
  EXPECT_EQ(run(""), std::vector<std::string>{});
  EXPECT_EQ(run("   "), std::vector<std::string>{});
}

// With a window: words match exactly; runs of spaces are one; a tab is inside its word.
TEST(ViewerDebugWordsTest, WordsAndNumbers) {
  ViewerDebugRig rig;
  const struct {
    std::string line;
    std::vector<std::string> logged;
    Records sent;
  } cases[] = {
      {"Move", {"viewer debug: unknown Move"}, {}},
      {"move\t0.25 0.75", {"viewer debug: unknown move\uFFFD0.25 0.75"}, {}},
      {"move  0.25  0.75", {}, {moveRecord(0.25, 0.75)}},
      {"move 1e-1 0,5", {}, {moveRecord(0.1, 0.5)}},
      {"move 0.25 \t0.75", {}, {moveRecord(0.25, 0.5)}},  // no leading white space in a number
      {"move 0x1p-1 0.9", {}, {moveRecord(0.5, 0.9)}},
  };
  for (const auto& c : cases) {
    rig.session.advance(std::chrono::seconds(1));
    rig.take();
    EXPECT_EQ(rig.run(c.line), c.logged) << c.line;
    EXPECT_EQ(rig.take(), c.sent) << c.line;
  }
}

}  // namespace
}  // namespace tessaranth::ui
