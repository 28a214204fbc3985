#include "viewer/viewer_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/logged_lines.h"
#include "support/viewer_controller_rig.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {
namespace {

// The lines under test go to standard error only when verbose; read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

const std::string kA = "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";
const std::string kB = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
const std::string kRoomA = "wss://relay.example.org/v1/phone/" + std::string(64, 'a');
const std::string kRoomB = "wss://relay.example.org/v1/phone/" + std::string(64, 'b');

// The "viewer: " lines a piece of work logs, without the "[host] " before them.
std::vector<std::string> viewerLines(const std::function<void()>& work) {
  return loggedLines(work, "viewer: ");
}

TEST(ViewerControllerRulesTest, QuietNeedsTheHomeAndNoActivateVariable) {
  struct Case {
    const char* home;
    const char* activate;
    bool quiet;
  } cases[] = {
      {nullptr, nullptr, false}, {"/tmp/x", nullptr, true}, {"", nullptr, true},
      {"/tmp/x", "", false},     {"/tmp/x", "1", false},    {nullptr, "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViewerController::quietFrom(c.home, c.activate), c.quiet)
        << (c.home ? c.home : "(none)") << " " << (c.activate ? c.activate : "(none)");
  }
}

// The variables are read once, when the controller is made: an empty activate variable still
// makes it not quiet.
TEST(ViewerControllerRulesTest, QuietIsReadFromTheEnvironmentOnce) {
  ::setenv("TESSARANTH_HOME", "/tmp/unused", 1);
  ::setenv("TESSARANTH_VIEWER_ACTIVATE", "", 1);
  {
    ViewerControllerRig rig([](ViewerController::Dependencies& deps) { deps.quiet.reset(); });
    EXPECT_FALSE(rig.controller->quiet());
    ::unsetenv("TESSARANTH_VIEWER_ACTIVATE");
    EXPECT_FALSE(rig.controller->quiet());
    ViewerControllerRig quiet([](ViewerController::Dependencies& deps) { deps.quiet.reset(); });
    EXPECT_TRUE(quiet.controller->quiet());
  }
  ::unsetenv("TESSARANTH_HOME");
}

class ViewerControllerTest : public ::testing::Test {
 protected:
  ViewerControllerRig rig;
  ViewerController& controller() { return *rig.controller; }
  ScriptedSessionLink& link(std::size_t index) { return *rig.links.at(index); }
};

TEST_F(ViewerControllerTest, PublishesTheStoredHostsAndFollowsTheStore) {
  rig.store(kA, "Studio");
  ViewerControllerRig later;
  // A controller made over a store that holds hosts starts with them.
  later.store(kA, "Studio");
  EXPECT_EQ(later.state().hosts->size(), 1u);
  EXPECT_EQ(rig.state().hosts->size(), 1u);
  rig.store(kB, "Office");
  EXPECT_EQ(rig.state().hosts->size(), 2u);
}

// Opening twice gives one session and one window; the second open only raises it, and starts
// the link again only when it failed or ended.
TEST_F(ViewerControllerTest, OpenTwiceKeepsOneSessionAndRestartsOnlyAGivenUpLink) {
  rig.store(kA, "Studio");
  const auto lines = viewerLines([&] { controller().open(kA, true); });
  EXPECT_EQ(lines, std::vector<std::string>{"viewer: viewing Studio"});
  ASSERT_EQ(rig.windows.made->size(), 1u);
  EXPECT_EQ(rig.windows.made->at(0).shows, std::vector<bool>{true});
  EXPECT_EQ(rig.state().open.get(), std::set<std::string>{kA});
  EXPECT_EQ(link(0).starts(), 1);
  EXPECT_EQ(controller().session(kA)->hostId(), kA);
  EXPECT_EQ(rig.browseStarts, 1);

  struct Case {
    ViewerLinkState state;
    int starts;
  } cases[] = {
      {ViewerLinkState::connecting(), 1},
      {ViewerLinkState::online(false, "192.0.2.10"), 1},
      {ViewerLinkState::relinking("Reconnecting…"), 1},
      {ViewerLinkState::failed("That computer isn't reachable.", false), 2},
      {ViewerLinkState::ended("Ended."), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.text);
    link(0).publish(c.state);
    rig.settle();
    EXPECT_TRUE(viewerLines([&] { controller().open(kA, false); }).empty());
    EXPECT_EQ(link(0).starts(), c.starts);
  }
  EXPECT_EQ(rig.windows.made->size(), 1u);
  EXPECT_EQ(rig.windows.made->at(0).shows.back(), false);
  EXPECT_EQ(rig.links.size(), 1u);
}

TEST_F(ViewerControllerTest, AnUnknownHostOpensNothing) {
  rig.store(kA, "Studio");
  EXPECT_TRUE(viewerLines([&] { controller().open(kB, true); }).empty());
  EXPECT_TRUE(rig.windows.made->empty());
  EXPECT_TRUE(rig.state().open->empty());
}

// Closing one of two windows drops only that one; its session told the host, and opening the
// host again makes a new session.
TEST_F(ViewerControllerTest, ClosingOneOfTwoWindows) {
  rig.store(kA, "Studio");
  rig.store(kB, "Office");
  controller().open(kA, true);
  controller().open(kB, true);
  EXPECT_EQ(rig.state().open.get(), (std::set<std::string>{kA, kB}));
  const auto lines = viewerLines([&] { rig.windows.closeWindow(0); });
  EXPECT_EQ(lines, std::vector<std::string>{"viewer: closed Studio"});
  EXPECT_EQ(rig.state().open.get(), std::set<std::string>{kB});
  EXPECT_EQ(link(0).stops(), std::vector<bool>{true});
  EXPECT_TRUE(link(1).stops().empty());
  EXPECT_EQ(controller().session(kA), nullptr);
  rig.settle();

  controller().open(kA, true);
  EXPECT_EQ(rig.windows.made->size(), 3u);
  EXPECT_EQ(rig.links.size(), 3u);
  EXPECT_EQ(rig.state().open.get(), (std::set<std::string>{kA, kB}));
}

// Forgetting an open host closes its window first (the host is told), and it leaves `open` at
// once; the store forgets its key, and `hosts` follows the store's change callback.
TEST_F(ViewerControllerTest, ForgetClosesTheOpenWindowBeforeTheStoreForgets) {
  rig.store(kA, "Studio", kRoomA);
  rig.store(kB, "Office");
  rig.state().presence = std::map<std::string, bool>{{kA, true}, {kB, false}};
  controller().open(kA, true);
  ASSERT_TRUE(rig.keyring->item(kA));

  controller().forget(kA);
  EXPECT_TRUE(rig.windows.made->at(0).closed);
  EXPECT_EQ(link(0).stops(), std::vector<bool>{true});
  EXPECT_TRUE(rig.state().open->empty());
  EXPECT_EQ(rig.state().presence.get(), (std::map<std::string, bool>{{kB, false}}));
  EXPECT_EQ(rig.state().hosts->size(), 2u);
  rig.settle();
  ASSERT_EQ(rig.state().hosts->size(), 1u);
  EXPECT_EQ(rig.state().hosts->at(0).id, kB);
  EXPECT_FALSE(rig.keyring->item(kA));

  // An unknown id changes the store not at all, and still drops its presence.
  rig.state().presence = std::map<std::string, bool>{{"gone", true}};
  controller().forget("gone");
  rig.settle();
  EXPECT_TRUE(rig.state().presence->empty());
  EXPECT_EQ(rig.state().hosts->size(), 1u);
}

TEST_F(ViewerControllerTest, TakesOnlyPairingLinksOfItsOwnScheme) {
  const std::string query = "//pair?id=" + kA + "&c=7K3MQ9XZ&a=192.0.2.10&p=52701";
  struct Case {
    std::string url;
    bool taken;
  } cases[] = {
      {"tessaranth:" + query, true},
      {"TESSARANTH:" + query, false},
      {"Tessaranth:" + query, false},
      {"https:" + query, false},
      {"tessaranth://pair?x=1", false},
      {"tessaranth://other?c=7K3MQ9XZ", false},
      {"", false},
  };
  const std::optional<std::string> kNoLink;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    rig.state().prefill.set(kNoLink);
    rig.windows.connectShows.clear();
    // A link carries a code: nothing of it reaches a log line.
    for (const auto& line : viewerLines([&] { controller().handle(c.url); })) {
      EXPECT_EQ(line.find("7K3MQ9XZ"), std::string::npos) << line;
      EXPECT_EQ(line.find("pair?"), std::string::npos) << line;
    }
    if (c.taken) {
      EXPECT_EQ(rig.state().prefill.get(), c.url);
    } else {
      EXPECT_EQ(rig.state().prefill.get(), kNoLink);
    }
    EXPECT_EQ(rig.windows.connectShows.size(), c.taken ? 1u : 0u);
  }
}

TEST_F(ViewerControllerTest, PairAgainOffersTheHostsLastAddressAndPort) {
  const std::string kC = "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c";
  ViewerHost linked = rig.store(kA, "Studio");
  linked.port = 52702;
  linked.addresses = {"10.0.0.9", "192.168.1.20"};
  linked.lastAddress = "192.168.1.20";
  ViewerHost neverLinked = rig.store(kB, "Office");
  neverLinked.addresses = {"fe80::1%eth0", "10.0.0.9"};
  ViewerHost nowhere = rig.store(kC, "Attic");
  nowhere.addresses.clear();
  for (const ViewerHost& host : {linked, neverLinked, nowhere}) {
    rig.viewerStore->add(host, Bytes(32, 1));
    rig.settle();
  }
  struct Case {
    std::string id;
    std::string target;
  };
  const Case cases[] = {{kA, "192.168.1.20:52702"}, {kB, "[fe80::1%eth0]:52701"}, {kC, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t shows = rig.windows.connectShows.size();
    controller().pairAgain(c.id);
    EXPECT_EQ(rig.state().pairAgain.get(), c.target);
    EXPECT_EQ(rig.windows.connectShows.size(), shows + 1);
  }
  // A host that is not stored opens nothing.
  const std::size_t shows = rig.windows.connectShows.size();
  controller().pairAgain("0000000000000000000000000000dead");
  EXPECT_EQ(rig.state().pairAgain.get(), std::optional<std::string>(""));  // the last, untouched
  EXPECT_EQ(rig.windows.connectShows.size(), shows);
}

TEST_F(ViewerControllerTest, QuietWindowsNeverTakeTheFocus) {
  ViewerControllerRig quiet([](ViewerController::Dependencies& deps) { deps.quiet = true; });
  quiet.store(kA, "Studio");
  quiet.controller->open(kA, true);
  quiet.controller->open(kA, true);
  EXPECT_EQ(quiet.windows.made->at(0).shows, (std::vector<bool>{false, false}));
  quiet.controller->showConnect();
  EXPECT_EQ(quiet.windows.connectShows, std::vector<bool>{false});

  controller().showConnect();
  EXPECT_EQ(rig.windows.connectShows, std::vector<bool>{true});
}

TEST_F(ViewerControllerTest, PreviewFillsAndEmptiesThePublishedState) {
  rig.store(kA, "Studio");
  rig.state().pairError = std::optional<std::string>("kept");
  controller().preview(false);
  const auto& hosts = rig.state().hosts.get();
  ASSERT_EQ(hosts.size(), 3u);
  const WallTime now = rig.clock->wallNow();
  EXPECT_EQ(hosts[0].id, "c3");
  EXPECT_EQ(hosts[0].name, "Studio Mac mini");
  EXPECT_EQ(hosts[0].lastLinked, now - std::chrono::seconds(300));
  EXPECT_EQ(hosts[1].name, "Office iMac with a really quite long name");
  EXPECT_EQ(hosts[1].lastLinked, std::nullopt);
  EXPECT_EQ(hosts[2].name, "Workshop PC");
  EXPECT_EQ(hosts[2].os, "linux");
  EXPECT_EQ(hosts[2].desktop, "gnome");
  EXPECT_EQ(hosts[2].lastLinked, now - std::chrono::seconds(7200));
  for (const auto& host : hosts) {
    EXPECT_EQ(host.port, 52701);
    EXPECT_EQ(host.pairedAt, now);
    EXPECT_TRUE(host.addresses.empty());
    EXPECT_EQ(host.relayUrl, std::nullopt);
  }
  EXPECT_EQ(rig.state().open.get(), std::set<std::string>{"c3"});
  EXPECT_EQ(rig.state().presence.get(), (std::map<std::string, bool>{{"d4", false}, {"e5", true}}));

  controller().preview(true);
  EXPECT_TRUE(rig.state().hosts->empty());
  EXPECT_TRUE(rig.state().open->empty());
  EXPECT_TRUE(rig.state().presence->empty());
  EXPECT_EQ(rig.state().pairError.get(), "kept");
  // Nothing was stored.
  EXPECT_EQ(rig.viewerStore->hosts().size(), 1u);
}

// The connect window asks the relay about every stored host with a room at once and every 30 s
// while it shows; hiding it stops the timed refreshes, not the answers under way.
TEST_F(ViewerControllerTest, PresenceWhileTheConnectWindowShows) {
  rig.store(kA, "Studio", kRoomA);
  rig.store(kB, "Office");
  controller().showConnect();
  EXPECT_EQ(rig.browseStarts, 1);
  ASSERT_EQ(rig.asks.size(), 1u);
  EXPECT_EQ(rig.asks[0].relayUrl, kRoomA);
  rig.asks[0].answer(true);
  EXPECT_EQ(rig.state().presence.get(), (std::map<std::string, bool>{{kA, true}}));

  rig.main->advance(std::chrono::seconds(29));
  EXPECT_EQ(rig.asks.size(), 1u);
  // A second show asks at once and starts the 30 s again.
  controller().showConnect();
  EXPECT_EQ(rig.asks.size(), 2u);
  EXPECT_EQ(rig.windows.connectShows.size(), 2u);
  rig.main->advance(std::chrono::seconds(29));
  EXPECT_EQ(rig.asks.size(), 2u);
  rig.main->advance(std::chrono::seconds(1));
  EXPECT_EQ(rig.asks.size(), 3u);
  rig.asks[2].answer(false);
  EXPECT_EQ(rig.state().presence.get(), (std::map<std::string, bool>{{kA, false}}));

  rig.windows.hideConnect();
  rig.main->advance(std::chrono::seconds(90));
  EXPECT_EQ(rig.asks.size(), 3u);
  rig.asks[1].answer(true);
  EXPECT_EQ(rig.state().presence.get(), (std::map<std::string, bool>{{kA, true}}));
}

TEST_F(ViewerControllerTest, BrowsingAndTheNearbyList) {
  controller().start();
  EXPECT_EQ(rig.browseStarts, 0);
  rig.store(kA, "Studio");
  controller().start();
  EXPECT_EQ(rig.browseStarts, 1);

  ServiceInstance studio;
  studio.name = "Studio";
  studio.address = "192.0.2.30";
  studio.port = 52701;
  studio.txt = {{"id", kB}, {"n", "Workshop"}, {"os", "linux"}};
  controller().browser().update({studio});
  ASSERT_EQ(rig.state().nearby->size(), 1u);
  EXPECT_EQ(rig.state().nearby->at(0).name, "Workshop");
  EXPECT_EQ(rig.controller->cache()->endpoint(kB), DirectEndpoint::from("192.0.2.30", 52701));
}

// Browsing whose reports the test sends.
class ScriptedBrowser final : public ServiceBrowser {
 public:
  void start(const std::string&, std::function<void(Results)> onResults,
             std::function<void(const std::string&)> onFailure) override {
    results = std::move(onResults);
    failure = std::move(onFailure);
  }
  std::function<void(Results)> results;
  std::function<void(const std::string&)> failure;
};

TEST(ViewerControllerBrowsingTest, PublishesWhetherBrowsingFailedAndRecovered) {
  auto browsing = std::make_shared<ScriptedBrowser>();
  ViewerControllerRig rig([&](ViewerController::Dependencies& deps) {
    deps.makeBrowser = [browsing](Executor&) { return browsing; };
  });
  rig.controller->showConnect();
  EXPECT_FALSE(rig.state().browsingFailed.get());
  browsing->failure("Daemon not running");
  EXPECT_TRUE(rig.state().browsingFailed.get());
  // The daemon started later: browsing reports again.
  browsing->results({});
  EXPECT_FALSE(rig.state().browsingFailed.get());
}

// The quit closes every window, each telling its host, and nothing opens afterwards.
TEST_F(ViewerControllerTest, CloseAllEndsEverySession) {
  rig.store(kA, "Studio");
  rig.store(kB, "Office");
  controller().open(kA, true);
  controller().open(kB, true);
  controller().showConnect();
  controller().closeAll();
  EXPECT_EQ(link(0).stops(), std::vector<bool>{true});
  EXPECT_EQ(link(1).stops(), std::vector<bool>{true});
  EXPECT_TRUE(rig.state().open->empty());
  EXPECT_FALSE(rig.windows.connectShown);
  controller().open(kA, true);
  EXPECT_EQ(rig.windows.made->size(), 2u);
}

// Each line of the debug pipe goes, whole and on the main queue, to the line handler; the pipe
// logs as the viewer's.
TEST(ViewerControllerPipeTest, PipeLinesReachTheHandler) {
  TempFolder folder;
  const std::string path = (folder / "viewer-cmds").string();
  std::vector<std::string> lines;
  ViewerControllerRig rig([&](ViewerController::Dependencies& deps) {
    deps.commands = path;
    deps.runCommand = [&lines](const std::string& line) { lines.push_back(line); };
  });
  // The pipe's own lines name the viewer's pipe, not the phone's.
  EXPECT_EQ(loggedLines([&] { rig.controller->start(); }, "viewer debug: "),
            std::vector<std::string>{"viewer debug: listening on " + path});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  std::ofstream(path) << "pair 7K3MQ9XZ\nclick  0.5 0.5\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lines.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    if (rig.main->runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"pair 7K3MQ9XZ", "click  0.5 0.5"}));
}

// The windows the debug commands may act on: open ids that have a window, afresh on each call.
TEST_F(ViewerControllerTest, DebugWindowsAreTheOpenOnes) {
  rig.store(kA, "Studio");
  rig.store(kB, "Office");
  EXPECT_TRUE(controller().debugWindows().empty());
  controller().open(kA, true);
  controller().open(kB, true);
  auto windows = controller().debugWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_NE(windows.at(kA), nullptr);
  EXPECT_NE(windows.at(kA), windows.at(kB));
  rig.windows.closeWindow(0);
  rig.settle();
  windows = controller().debugWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows.begin()->first, kB);
}

}  // namespace
}  // namespace tessaranth::test
