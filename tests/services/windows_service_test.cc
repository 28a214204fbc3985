// The windows service in virtual time, over a fake desktop layer and workspace and recording
// peers: subscriptions, when lists are built and sent, the picture schedule, the warm-up after a
// desktop change, the stop with its summary and the dropping of the caches.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/line_pace.h"
#include "services/windows_service_rig.h"

namespace tessaranth::test {
namespace {

using Kind = WorkspaceEvent::Kind;
using Peer = WindowsServicePeer;
using std::chrono::milliseconds;
using std::chrono::seconds;

using WindowsServiceTest = WindowsServiceRig;

// The test moves no clock before reading, so the list has to come from the subscription itself and
// not from a later periodic build.
TEST_F(WindowsServiceTest, ASubscriberGetsTheListAtOnce) {
  subscribe(peer);
  const auto sent = lists(*peer);
  ASSERT_EQ(sent.size(), 1u);
  // Both sides are compared as parsed JSON, so key order and spacing don't matter, but the order
  // of the windows does. The two icon keys show both forms: the editor has a desktop file and gets
  // its bundle id with a suffix, the browser has none and falls back to its pid, 20.
  EXPECT_EQ(sent[0], JsonValue::parse(R"({
    "displays": [{"h": 1600, "id": 66, "main": true, "name": "HDMI-1",
                  "spaces": [{"current": true, "id": 1, "n": 1}, {"id": 2, "n": 2}], "w": 2560}],
    "windows": [
      {"app": "Editor", "bundleId": "org.example.Editor", "display": 66, "focused": true,
       "h": 480, "hidden": false, "iconKey": "org.example.Editor@7", "id": 256,
       "minimized": false, "onScreen": true, "pid": 10, "space": 1, "title": "Notes", "w": 640,
       "x": 100, "y": 100},
      {"app": "Browser", "bundleId": "org.example.Browser", "display": 66, "focused": false,
       "h": 600, "hidden": false, "iconKey": "pid:20", "id": 512, "minimized": false,
       "onScreen": false, "pid": 20, "space": 2, "title": "News", "w": 800, "x": 0, "y": 0}]})"));
  EXPECT_EQ(Peer::handles(*service), (std::set<std::uint32_t>{kEditor, kBrowser}));
  // The key with a file is noted for the icons, once.
  advance(seconds(25));
  // Two periodic builds fall into those 25 s, so noting the key on each build would show up here
  // as duplicates. The browser's pid key has no file and must not appear.
  EXPECT_EQ(noted,
            (std::vector<std::pair<std::string, std::string>>{
                {"org.example.Editor@7", "/usr/share/applications/org.example.Editor.desktop"}}));
}

TEST_F(WindowsServiceTest, PictureWidthsAreClampedAndLogged) {
  // One width below the range, one above it and one left out: 100 is raised to 240, 5000 is cut to
  // 800, and no width at all gives 560.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"width": 100})", "240"}, {R"({"width": 5000})", "800"}, {"{}", "560"}};
  for (const auto& [json, width] : cases) {
    // The session id carries the expected width, so each case has its own entry among the
    // subscribers and the lookup at the end of the loop can't find that of an earlier case.
    auto asking = RecordingSession::make("s-" + width, "10.0.0.9:4000");
    ::testing::internal::CaptureStderr();
    subscribe(asking, json);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "[host] windows: 10.0.0.9:4000 subscribed (pictures " + width +
                             " px wide, has 0 of them)\n"),
              1u)
        << log;
    EXPECT_EQ(Peer::subscribers(*service).at("s-" + width).width, std::stoll(width));
  }
}

TEST_F(WindowsServiceTest, HeldPicturesAreCountedAndMarkedAsSent) {
  // The fifth value, 5, is what a peer's "have" pair is matched against. The first, 77, is what
  // the service then records as sent to that peer.
  Peer::thumbs(*service)[kEditor] = {77, {}, 560, 420, 5, 560, clock->now()};
  Peer::thumbs(*service)[kBrowser] = {88, {}, 560, 420, 6, 560, clock->now()};
  ::testing::internal::CaptureStderr();
  // An older picture of the browser, and a window the service has no picture of.
  subscribe(peer, R"({"have": [[256, 5], [512, 4], [768, 1]]})");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "subscribed (pictures 560 px wide, has 1 of them)"), 1u) << log;
  // Of the three pairs only [256, 5] matches. [512, 4] is behind the held 6, so the browser stays
  // unmarked and its picture can still be sent, and 768 is unknown and leaves no entry.
  EXPECT_EQ(Peer::subscribers(*service).at(peer->id).sent,
            (std::map<std::uint32_t, std::uint64_t>{{kEditor, 77}}));
}

// The first subscription marks the editor's picture as sent. The second names no pictures, so that
// mark has to go, or the peer would never be sent a picture it no longer claims to have.
TEST_F(WindowsServiceTest, SubscribingAgainStartsAfreshWithOneSubscriber) {
  Peer::thumbs(*service)[kEditor] = {77, {}, 560, 420, 5, 560, clock->now()};
  subscribe(peer, R"({"have": [[256, 5]]})");
  ASSERT_EQ(lists(*peer).size(), 1u);
  subscribe(peer, R"({"width": 700})");
  EXPECT_EQ(Peer::subscribers(*service).size(), 1u);
  EXPECT_TRUE(Peer::subscribers(*service).at(peer->id).sent.empty());
  EXPECT_EQ(Peer::subscribers(*service).at(peer->id).width, 700);
  // An unchanged list is normally held back, but a new subscription has to be answered with one
  // even when the same peer got the same list before.
  EXPECT_EQ(lists(*peer).size(), 2u) << "the same list again";
  EXPECT_EQ(lists(*peer)[0], lists(*peer)[1]);
}

TEST_F(WindowsServiceTest, AppEventsWithinTheDelayGiveOneBuild) {
  settle(peer);
  workspace->emit({Kind::launched, 31});
  advance(milliseconds(50));
  workspace->emit({Kind::launched, 32});
  advance(milliseconds(50));
  workspace->emit({Kind::terminated, 31});
  advance(seconds(1));
  // The events come at 0, 50 and 100 ms. They are of different kinds and pids, and still share one
  // build.
  EXPECT_EQ(snapshots.size(), 1u);
}

TEST_F(WindowsServiceTest, ARefreshAskedDuringABuildGivesOneMoreBuildAfter300Ms) {
  settle(peer);
  workspace->emit({Kind::activated, kBrowserPid});
  // The build starts at the next tick and waits for the main queue's snapshot meanwhile.
  advanceHoldingMain(milliseconds(400));
  // Both events arrive while the build is waiting, 300 ms apart. They must be remembered without
  // starting a second build, and together lead to just one more.
  workspace->emit({Kind::launched, 31});
  advanceHoldingMain(milliseconds(300));
  workspace->emit({Kind::launched, 32});
  advanceHoldingMain(milliseconds(300));
  ASSERT_EQ(main->pending(), 1u) << "one snapshot asked for";
  pump();
  // The delay is measured from here, where the held snapshot has run, and not from the events,
  // which are already 300 and 600 ms old.
  const MonoTime ended = clock->now();
  ASSERT_EQ(snapshots.size(), 1u);
  advance(seconds(2));
  ASSERT_EQ(snapshots.size(), 2u);
  const double after = secondsSince(ended, snapshots[1]);
  EXPECT_GE(after, 0.3);
  // The refresh is due 0.3 s after the build and is picked up by a tick, which can add up to a
  // quarter of a second.
  EXPECT_LT(after, 0.3 + 0.25);
}

TEST_F(WindowsServiceTest, AnUnchangedListIsRebuiltEveryTenSecondsAndNotSentAgain) {
  settle(peer);
  peer->clearSent();
  const MonoTime start = clock->now();
  advance(seconds(25));
  ASSERT_EQ(snapshots.size(), 2u);
  // The gap between the two builds is checked instead of their absolute times, since the first
  // depends on when the last build before the test's start ran. The tolerance leaves room for the
  // ticks.
  EXPECT_NEAR(secondsSince(start, snapshots[1]) - secondsSince(start, snapshots[0]), 10.0, 1.0);
  EXPECT_TRUE(lists(*peer).empty());
}

TEST_F(WindowsServiceTest, AChangeOnScreenIsListedWithinASecond) {
  settle(peer);
  DesktopModel renamed = desktopModel();
  renamed.clients[0].title = "Notes (edited)";
  layer->setModel(renamed);
  // The test emits no workspace event, so the new title has to be noticed without one. The wait is
  // the promised second plus a quarter for the tick.
  advance(milliseconds(1250));
  EXPECT_EQ(snapshots.size(), 1u);
  const auto sent = lists(*peer);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["windows"][0]["title"], "Notes (edited)");
}

TEST_F(WindowsServiceTest, ShapeChangesMakeAPictureDueAndGoneWindowsLoseTheirs) {
  settle(peer);
  const MonoTime listedAt = Peer::due(*service).at(kEditor);
  EXPECT_EQ(Peer::due(*service).at(kBrowser), listedAt);
  // Failures, pictures, stream bans and sent marks are planted by hand, so that the checks below
  // can tell what was cleared from what was never there.
  Peer::failures(*service)[kEditor] = 3;
  Peer::failures(*service)[kBrowser] = 2;
  Peer::thumbs(*service)[kBrowser] = {88, {}, 560, 420, 6, 560, clock->now()};
  Peer::noStream(*service).insert(kBrowser);
  Peer::subscribers(*service).at(peer->id).sent = {{kEditor, 1}, {kBrowser, 2}};

  // The editor is resized; the browser's window closes.
  DesktopModel changed = desktopModel();
  changed.clients.pop_back();
  // A closed window has to leave the client list, the stacking order and the places alike, or the
  // fake desktop would contradict itself.
  changed.stacking = {kEditor};
  layer->setModel(changed);
  layer->setPlace(kEditor, WindowPlace{{100, 100, 800, 480}, true});
  layer->setPlace(kBrowser, std::nullopt);
  advance(seconds(2));

  EXPECT_GT(Peer::due(*service).at(kEditor), listedAt);
  // Both counts go, for different reasons: the editor's because its new shape gives it a fresh
  // start, the browser's because the window is gone.
  EXPECT_EQ(Peer::failures(*service), (std::map<std::uint32_t, int>{}));
  EXPECT_EQ(Peer::shapes(*service).size(), 1u);
  // The width went from 640 to 800. The title is part of the shape as well, not only the size.
  EXPECT_EQ(Peer::shapes(*service).at(kEditor), "800x480 Notes true false 1");
  EXPECT_FALSE(Peer::due(*service).count(kBrowser));
  EXPECT_FALSE(Peer::thumbs(*service).count(kBrowser));
  EXPECT_TRUE(Peer::noStream(*service).empty());
  // A resize doesn't take back what was sent: the editor's mark stays, and only the closed
  // window's is removed.
  EXPECT_EQ(Peer::subscribers(*service).at(peer->id).sent,
            (std::map<std::uint32_t, std::uint64_t>{{kEditor, 1}}));
  EXPECT_EQ(Peer::handles(*service), (std::set<std::uint32_t>{kEditor}));
}

TEST_F(WindowsServiceTest, TheLastSubscriberLeavingStopsWithOneSummary) {
  auto second = RecordingSession::make("session-2", "10.0.0.2:1");
  subscribe(peer);
  subscribe(second);
  ::testing::internal::CaptureStderr();
  request(peer, MsgType::windowsUnsubscribe, "{}");
  // The repeated request finds no subscription and must log nothing, which the count of one below
  // checks. The other peer is still subscribed, so the tick goes on.
  request(peer, MsgType::windowsUnsubscribe, "{}");
  EXPECT_TRUE(Peer::ticking(*service));
  advance(seconds(3));
  service->remove(*second);
  pump();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "windows: 127.0.0.1:50000 unsubscribed\n"), 1u) << log;
  // The watched time runs until the last subscriber leaves, so the 3 s after the first one left
  // are counted, and there is one summary for both peers.
  EXPECT_EQ(count(log, "[host] windows: 3 s watched; "), 1u) << log;
  EXPECT_FALSE(Peer::ticking(*service));

  // A peer whose session went is dropped by the tick, which then stops.
  subscribe(peer);
  ::testing::internal::CaptureStderr();
  // This ends the session only if the service holds no owning pointer to it. Nothing calls remove,
  // so the tick has to find the peer gone.
  peer.reset();
  advance(milliseconds(300));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "s watched; "), 1u) << log;
  EXPECT_TRUE(Peer::subscribers(*service).empty());
  EXPECT_FALSE(Peer::ticking(*service));
}

// A peer that subscribes and leaves as fast as it can fills no log: each kind of line is paced,
// and the last of a kind says how many more there were.
TEST_F(WindowsServiceTest, AFloodOfSubscriptionsIsPacedInTheLog) {
  constexpr int kRounds = 1000;
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < kRounds; ++round) {
    subscribe(peer);
    request(peer, MsgType::windowsUnsubscribe, "{}");
  }
  // This is subscription number 1001, one more than the unsubscriptions, which is why the count of
  // held lines below starts from kRounds + 1.
  subscribe(peer);
  // The closing line with the count comes only after a quiet spell, so the clock has to pass
  // kQuiet before the log is read.
  advance(LinePace::kQuiet + seconds(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The burst is written in full, then one closing line. With a burst of 10, for example, 11 lines
  // would show and the last would say 990 more.
  const std::size_t shown = LinePace::kBurst + 1;
  EXPECT_EQ(count(log, "windows: 127.0.0.1:50000 subscribed"), shown);
  EXPECT_EQ(count(log, " of them) (" + std::to_string(kRounds + 1 - shown) + " more)\n"), 1u);
  EXPECT_EQ(count(log, "windows: 127.0.0.1:50000 unsubscribed"), shown);
  EXPECT_EQ(count(log, "s watched; "), shown);
  EXPECT_LT(count(log, "[host] windows: "), 40u) << log.substr(0, 4000);
}

TEST_F(WindowsServiceTest, OneWarmUpForTwoDesktopChangesWhileLinked) {
  workspace->emit({Kind::desktopChanged, 0});
  advance(milliseconds(600));
  workspace->emit({Kind::desktopChanged, 0});
  // It is now 1500 ms after the first change but only 900 ms after the second. Nothing has been
  // built, so the second change restarted the wait; 200 ms later, 1100 ms after it, the build has
  // run.
  advance(milliseconds(900));
  EXPECT_TRUE(snapshots.empty());
  advance(milliseconds(200));
  EXPECT_EQ(snapshots.size(), 1u);
  EXPECT_FALSE(Peer::warming(*service));
  EXPECT_EQ(Peer::windows(*service).size(), 2u);
  advance(seconds(5));
  // With no subscriber there are no periodic builds, so the warm-up stays the only one.
  EXPECT_EQ(snapshots.size(), 1u);

  // Without a linked client nothing is warmed.
  service->setLinked(false);
  workspace->emit({Kind::desktopChanged, 0});
  advance(seconds(5));
  EXPECT_EQ(snapshots.size(), 1u);
}

TEST_F(WindowsServiceTest, CachesAreDroppedFiveMinutesAfterTheLinkWentUnlessItComesBack) {
  enum class Keep { nothing, subscription, link };
  for (Keep keep : {Keep::nothing, Keep::subscription, Keep::link}) {
    SCOPED_TRACE(static_cast<int>(keep));
    // Each case gets a new service, so no cache or running countdown carries over from the one
    // before.
    service = make();
    subscribe(peer);
    Peer::thumbs(*service)[kEditor] = {77, {}, 560, 420, 5, 560, clock->now()};
    request(peer, MsgType::windowsUnsubscribe, "{}");
    service->setLinked(false);
    advance(seconds(200));
    if (keep == Keep::subscription) {
      subscribe(peer);
      request(peer, MsgType::windowsUnsubscribe, "{}");
    } else if (keep == Keep::link) {
      service->setLinked(true);
    }
    // 200 s and 150 s together pass the five minutes, but neither does alone. If the countdown was
    // called off at 200 s the caches are still there now; if it wasn't, it ran out at 300 s.
    advance(seconds(150));
    if (keep == Keep::nothing) {
      EXPECT_TRUE(Peer::thumbs(*service).empty());
      EXPECT_TRUE(Peer::windows(*service).empty());
      EXPECT_TRUE(Peer::handles(*service).empty());
      // What the schedule knows stays.
      EXPECT_EQ(Peer::shapes(*service).size(), 2u);
      EXPECT_EQ(Peer::due(*service).size(), 2u);
    } else {
      EXPECT_EQ(Peer::thumbs(*service).size(), 1u);
      EXPECT_EQ(Peer::windows(*service).size(), 2u);
    }
  }
}

TEST_F(WindowsServiceTest, AServerWithoutCompositeGivesNoCaptureHandles) {
  ::testing::internal::CaptureStderr();
  service = make("the X server lacks the Composite extension");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log,
                  "[host] windows: window pictures are not available: the X server lacks "
                  "the Composite extension\n"),
            1u)
      << log;
  subscribe(peer);
  // Missing pictures don't affect the list: both windows are still known, only without handles.
  EXPECT_EQ(Peer::windows(*service).size(), 2u);
  EXPECT_TRUE(Peer::handles(*service).empty());
}

TEST_F(WindowsServiceTest, WithoutXTheListStaysEmpty) {
  // This has to come before make, since the line about missing windows is logged while the service
  // is being made.
  workspace->setUnavailable(XUnavailable{XUnavailable::Reason::wayland, ""});
  ::testing::internal::CaptureStderr();
  service = make();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] windows: no windows or displays: not available on Wayland\n"), 1u)
      << log;
  subscribe(peer);
  ASSERT_EQ(peer->sentOf(MsgType::windowsList).size(), 1u);
  // The text itself is compared: both keys are present with empty arrays, not left out.
  EXPECT_EQ(stringOf(peer->sentOf(MsgType::windowsList)[0]), R"({"displays":[],"windows":[]})");
  EXPECT_TRUE(snapshots.empty()) << "no screens are asked for";
}

}  // namespace
}  // namespace tessaranth::test
