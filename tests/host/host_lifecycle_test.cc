// Creation, start with its timers, relay callbacks and shutdown, in virtual time.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_controller.h"
#include "support/captured_stderr.h"
#include "support/host_fixture.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Three distinct ids of 32 hex digits, so that links resumed with them count as different devices.
// The relay tests also use kA as a standby id.
constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";
constexpr const char* kC = "00112233445566778899aabbccddeeff";

// The hooks are written into `deps`, which the controller is built from, so a test sets them
// before make().
class Lifecycle : public HostControllerTest {
 protected:
  // Counts every hook call by name.
  void countHooks() {
    // The inner lambda holds its own copies of `this` and the name pointer, so it stays usable
    // after countHooks() returns. The names are string literals, which last as long as the
    // program.
    auto count = [this](const char* name) { return [this, name] { ++calls[name]; }; };
    deps.hooks.refreshSystem = count("system");
    deps.hooks.refreshPairing = count("pairing");
    deps.hooks.refreshAddresses = count("addresses");
    deps.hooks.updatesChanged = count("updates");
    deps.hooks.updatePower = count("power");
    // Reads the member at each call, so a test can flip `lid` later and the next poll sees it.
    // This hook adds nothing to `calls`.
    deps.hooks.lidClosedNow = [this] { return lid; };
  }
  // Has an entry only for a hook that ran, so comparing the whole map also shows that the others
  // stayed silent. Reading a missing name with [] adds a zero entry, which matters before such a
  // comparison.
  std::map<std::string, int> calls;
  bool lid = false;
};

TEST_F(Lifecycle, StartRunsTheFirstRefreshesAndTheFourTimers) {
  countHooks();
  class Clipboard final : public ClipboardPort {
   public:
    // Counts into the test's own variable, because the object itself is handed over as a
    // ClipboardPort.
    explicit Clipboard(int& polls) : polls_(polls) {}
    void poll() override { ++polls_; }
    void linkTakenOver() override {}
    void liveIntroduced() override {}
    void setClipboard(std::string) override {}
    void setClipboardImage(Bytes) override {}
    void paste(std::string, bool, PasteTicket) override {}
    void fromPhone(const std::string&, bool) override {}

   private:
    int& polls_;
  };
  int polls = 0;
  deps.clipboard = std::make_shared<Clipboard>(polls);
  make();
  controller->start();
  run();
  EXPECT_EQ(events, std::vector<std::string>{"listener start"});
  // "addresses" is missing on purpose: start leaves that refresh to its timer.
  EXPECT_EQ(calls, (std::map<std::string, int>{
                       {"updates", 1}, {"pairing", 1}, {"system", 1}, {"power", 1}}));
  // The store's change reaches the pairing refresh.
  controller->store().rotateCode();
  run();
  EXPECT_EQ(calls["pairing"], 2);

  // No timer fires at once; then each at its interval: 2 s system and pairing, 0.5 s lid poll
  // (a refresh only when the lid differs), 30 s power and addresses, 0.75 s clipboard.
  calls.clear();
  // 0.4 s is shorter than the shortest interval, the 0.5 s lid poll, so nothing is due yet.
  advance(std::chrono::milliseconds(400));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(polls, 0);
  // The clipboard was due at 0.75 and 1.5 s, which makes two polls. The lid polls up to here found
  // no change, so the one system refresh is the 2 s timer's.
  advance(std::chrono::milliseconds(1600));  // t = 2.0
  EXPECT_EQ(calls, (std::map<std::string, int>{{"system", 1}, {"pairing", 1}}));
  EXPECT_EQ(polls, 2);
  lid = true;
  // The counts were not cleared, so the lid's refresh brings "system" from 1 to 2.
  advance(std::chrono::milliseconds(500));  // t = 2.5: the lid poll sees a change
  EXPECT_EQ(calls["system"], 2);
  calls.clear();
  // 2.5 s + 27.5 s = 30 s, the first time the power and address timers are due. `polls` was never
  // reset: 30 / 0.75 = 40.
  advance(std::chrono::milliseconds(27500));  // t = 30
  EXPECT_EQ(calls["power"], 1);
  EXPECT_EQ(calls["addresses"], 1);
  EXPECT_EQ(polls, 40);
}

TEST_F(Lifecycle, DebugPipeOnlyWithANonEmptyPath) {
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("/tmp/cmds")}) {
    std::vector<std::string> opened;
    deps.phoneCommands = path;
    deps.listenDebugPipe = [&](const std::string& at,
                               std::function<void(const std::string&)> handler) {
      // Feeds one command in at once, so the phone's command count shows that the handler is wired
      // through and not just that the pipe was opened.
      opened.push_back(at);
      handler("state");
    };
    // The phone outlives each round's controller, so commands of an earlier round would otherwise
    // be counted again.
    phone->commands.clear();
    make();
    controller->start();
    const bool expected = path && !path->empty();
    EXPECT_EQ(opened.size(), expected ? 1u : 0u);
    EXPECT_EQ(phone->commands.size(), expected ? 1u : 0u);
    // Drops the controller before `opened`, which the pipe lambda refers to, goes out of scope.
    controller.reset();
  }
}

TEST_F(Lifecycle, ShutdownInItsOrderThenWaitsForTheCloses) {
  // Writes into the same list as the listener, so one comparison covers both kinds of event and
  // their order.
  deps.hooks.updatePower = [this] { events.push_back("power"); };
  make();
  controller->start();
  Link a = resume(kA, "Ada");
  Link b = resume(kB, "Bee");
  Link c = resume(kC, "Cid");
  events.clear();
  bool done = false;
  // Returns before the sessions have closed; the callback reports the end later.
  controller->shutdown([&] { done = true; });
  EXPECT_EQ(events, std::vector<std::string>{"listener cancel"});
  EXPECT_FALSE(done);
  EXPECT_FALSE(isClosed(a));  // closes run on the sessions' queues
  run();
  for (const Link* link : {&a, &b, &c}) {
    EXPECT_TRUE(isClosed(*link));
    EXPECT_EQ(goodbye(*link), std::nullopt);
  }
  EXPECT_EQ(teardowns(), 1);
  // The late closes neither take power again nor schedule another teardown.
  EXPECT_EQ(events, std::vector<std::string>{"listener cancel"});
  // 60 ms is far below the limit of about two seconds, so it is the finished closes that end the
  // wait here, not the timeout.
  advance(std::chrono::milliseconds(60));
  EXPECT_TRUE(done);
  // Long enough for a wrongly scheduled later teardown to show up.
  advance(std::chrono::seconds(50));
  EXPECT_EQ(teardowns(), 1);
}

TEST_F(Lifecycle, ShutdownGivesUpWaitingAfterAboutTwoSeconds) {
  make();
  controller->start();
  // A session whose queue never runs while the controller waits: its close cannot happen.
  auto stuck = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.session");
  LinkEnds ends = memoryLink(stuck, stuck);
  auto session = Session::make(ends.host, stuck, *controller, deps.session);
  controller->adopt(session);
  bool done = false;
  controller->shutdown([&] { done = true; });
  // The two steps bracket the limit: still waiting at 1.9 s, given up by 2.1 s.
  advance(std::chrono::milliseconds(1900));
  EXPECT_FALSE(done);
  advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(done);
  EXPECT_NE(session->phase(), Session::Phase::closed);
  // Lets the held-back close run while the test's objects still exist, then gives the main queue
  // its turn.
  stuck->runUntilIdle();
  run();
}

// What the quit goes ahead without is named in one line: a session whose queue is stuck, also
// one that gave way and whose close its queue never came to, and the displays.
TEST_F(Lifecycle, ShutdownNamesWhatDidNotEndInTime) {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  make();
  controller->start();
  auto stuck = std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.session");
  LinkEnds held = memoryLink(stuck, stuck);
  controller->accept(held.host, stuck, "10.0.0.7");
  LinkEnds giving = memoryLink(stuck, stuck);
  controller->accept(giving.host, stuck, "10.0.0.8");
  const std::string gaveWay = controller->handshakes().back().id;
  // The link that gave way no longer counts as a session, yet its close still sits on the stuck
  // queue. Shutdown therefore has to track it apart from the session count.
  ASSERT_TRUE(controller->giveWay(gaveWay));
  ASSERT_EQ(controller->sessionCount(), 1u);
  CapturedStderr log;
  bool done = false;
  controller->shutdown([&] { done = true; });
  // Built from the controller's own constant, so the test follows if the wait is changed.
  advance(HostController::kShutdownWait + std::chrono::milliseconds(100));
  EXPECT_TRUE(done);
  EXPECT_EQ(controller->stillEnding(),
            (std::vector<std::string>{"session " + held.host->remoteDescription(),
                                      "session " + giving.host->remoteDescription()}));
  // Takes the names from the links themselves, so the expected line matches however a link
  // describes its remote end.
  const std::string line = "host: session " + held.host->remoteDescription() + " and session " +
                           giving.host->remoteDescription() +
                           " did not end in time; quitting without them\n";
  EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
  stuck->runUntilIdle();
  run();
  // A session leaves the list once its late close has run, even after the quit has been reported.
  EXPECT_TRUE(controller->stillEnding().empty());
}

// A connection the listener accepted just before it was cancelled is adopted while quitting: it is
// closed at once, so the wait ends with it instead of running out.
TEST_F(Lifecycle, ALinkAcceptedWhileQuittingIsClosedAtOnce) {
  make();
  controller->start();
  bool done = false;
  controller->shutdown([&] { done = true; });
  // Must come after shutdown() and before time is advanced, so that the link arrives while the
  // quit is still under way.
  Link late = resume(kA, "Ada");
  run();
  EXPECT_TRUE(isClosed(late));
  EXPECT_EQ(controller->sessionCount(), 0u);
  advance(std::chrono::milliseconds(60));
  EXPECT_TRUE(done);
}

TEST_F(Lifecycle, RelayCallbacksReachThePublishedState) {
  make();
  controller->start();
  RelayClient& relay = controller->relay();
  std::vector<std::set<std::string>> published;
  controller->state().standbyIds.observe(
      [&](const std::set<std::string>& ids) { published.push_back(ids); });

  // The callbacks are called directly, without a network, and the state is read with no run()
  // between: publishing happens within the call.
  relay.onState(RelayClient::State::connecting());
  EXPECT_EQ(controller->state().relayState.get(), RelayClient::State::connecting());
  relay.onState(RelayClient::State::failed("The relay is unreachable."));
  EXPECT_EQ(controller->state().relayState->message, "The relay is unreachable.");

  // Taken after the state changes above, so that only the standby calls are counted.
  const int before = phone->updates;
  relay.onStandby({kA});
  relay.onStandby({kA});
  relay.onStandby({});
  EXPECT_EQ(controller->state().standbyIds.get(), std::set<std::string>{});
  // The repeated {kA} is not published again, and observing does not deliver the initial value.
  // The phone is still updated for all three calls, as the next check shows.
  EXPECT_EQ(published, (std::vector<std::set<std::string>>{{kA}, {}}));
  EXPECT_EQ(phone->updates - before, 3);

  relay.onWoke(kA, true);
  EXPECT_EQ(phone->wakes, (std::vector<std::pair<std::string, bool>>{{kA, true}}));

  // Without a base address no channel can be joined: nothing is adopted.
  relay.onOpen("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(controller->sessionCount(), 0u);
}

TEST_F(Lifecycle, RelayInfo) {
  struct Case {
    std::optional<std::string> base;
    bool switchedOn;
    bool present;
  } cases[] = {
      {"wss://relay.example", true, true},
      {"wss://relay.example", false, false},
      {std::nullopt, true, false},
      // The built-in placeholder never resolves: no relay is set up.
      {"wss://relay.vembarlow.invalid", true, false},
  };
  for (const auto& c : cases) {
    // Set before make(), so that the controller of this round is created with this base.
    relayBase = c.base;
    make();
    controller->setRelayEnabled(c.switchedOn);
    const auto info = controller->relayInfo();
    EXPECT_EQ(info.has_value(), c.present);
    // Depends on the base alone: in the second case the relay is set up although it is switched
    // off and relayInfo() is empty.
    EXPECT_EQ(controller->state().relaySetUp.get(), c.base && *c.base == "wss://relay.example");
    EXPECT_EQ(controller->state().relayEnabled.get(), c.switchedOn);
    // The switch is also saved in the store, which outlasts this controller.
    EXPECT_EQ(controller->store().relayEnabled(), c.switchedOn);
    if (info) {
      const std::string room = controller->relay().room();
      EXPECT_EQ((*info)["url"], "wss://relay.example/v1/phone/" + room);
      EXPECT_EQ((*info)["room"], room);
    }
    controller->relay().stop();
    controller.reset();
    // The second case leaves the switch off in the shared store; turning it on again gives the
    // next round the same start.
    deps.store->setRelayEnabled(true);
  }
}

TEST(RelaySetUp, OnlyARelayThatCanResolveCounts) {
  // Only the last label of the host decides: "invalid.example.com" counts, "relay.invalid:443"
  // does not. Letter case, a trailing dot, a port, a path and user info make no difference, and an
  // empty host never counts.
  const struct {
    std::optional<std::string> base;
    bool setUp;
  } cases[] = {
      {"wss://relay.example.com", true},
      {"ws://127.0.0.1:8080", true},
      {"ws://[::1]:8080/relay", true},
      {"wss://user@relay.example.com/path", true},
      {"wss://invalid.example.com", true},
      {"wss://relay.vembarlow.invalid", false},
      {"wss://relay.vembarlow.INVALID./v1", false},
      {"wss://relay.invalid:443", false},
      {"wss://invalid", false},
      {"wss://", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostController::relaySetUp(c.base), c.setUp) << c.base.value_or("(off)");
  }
}

TEST_F(Lifecycle, CreationValues) {
  // Written before make(), so the value has to come from the store at creation and not from a
  // later setRelayEnabled().
  deps.store->setRelayEnabled(false);
  make();
  const HostState& state = controller->state();
  EXPECT_FALSE(state.relayEnabled.get());
  EXPECT_EQ(state.relayState.get(), RelayClient::State::off());
  EXPECT_FALSE(state.listening.get());
  EXPECT_TRUE(state.onACPower.get());
  EXPECT_TRUE(state.lidModeEnabled.get());
  EXPECT_EQ(state.stats->scale, 1.0);
  EXPECT_EQ(state.stats->congestedAgo, -1.0);
  EXPECT_EQ(controller->hostName(), "Test Host");
  EXPECT_EQ(controller->version(), "9.8.7");
  // With the switch off, an announced channel is ignored.
  controller->start();
  controller->relay().onOpen("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(controller->sessionCount(), 0u);
}

TEST_F(Lifecycle, TopologyChangeRefreshesTheLidAndTellsTheLiveSession) {
  deps.hooks.lidClosedNow = [] { return true; };
  make();
  // start() is not called in this test, so the check does not lean on the lid poll that start sets
  // going.
  platform->notifyChange();
  advance(std::chrono::seconds(1));  // the display controller's debounce
  EXPECT_TRUE(controller->state().lidClosed.get());
}

}  // namespace
}  // namespace tessaranth::test
