/*
 * Drives a viewer session through a rig whose link is scripted: the tests publish states, deliver
 * host messages and set the silence or liveness that the link reports. The session turns these
 * into observable values and into records, which the link keeps for the checks. Queued work and
 * timers run when a test calls run or advance, so the order of those calls decides what has
 * happened by each check. Tests that count records first call take, which empties the list of what
 * coming online had sent.
 */
#include "viewer/viewer_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/viewer_session_rig.h"

namespace tessaranth::test {
namespace {

// Runs during static initialisation, before any test, because two of the tests below compare the
// session's log lines.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The type byte of the record with which the viewer introduces itself; the tests count these
// records.
constexpr std::uint8_t kClientInfo = 0x40;

TEST(ViewerSessionTest, ANewSessionShowsTheStoredHostAndTheStoredSwitches) {
  struct Case {
    ViewerSessionRig::Options options;
    HostSystem system;
    bool audio;
    bool shortcuts;
  };
  // With no stored system the host counts as a Mac, and the stored desktop name KDE is compared in
  // lower case. The two switches are off unless the settings say otherwise.
  Case cases[] = {
      {{}, HostSystem::mac(), false, false},
      {{.name = "Build box", .os = "linux", .desktop = "KDE", .viewerAudio = true},
       HostSystem{HostSystem::OS::linux, "kde"},
       true,
       false},
      {{.viewerAudio = false, .viewerShortcuts = true}, HostSystem::mac(), false, true},
  };
  for (const Case& c : cases) {
    ViewerSessionRig rig(c.options);
    const ViewerSession& s = *rig.session;
    EXPECT_EQ(s.state.get(), ViewerLinkState::connecting());
    EXPECT_TRUE(s.cursorVisible.get());
    EXPECT_FALSE(s.hasPicture.get());
    EXPECT_EQ(s.name.get(), c.options.name);
    EXPECT_EQ(s.system.get(), c.system);
    EXPECT_EQ(s.audio.get(), c.audio);
    EXPECT_EQ(s.shortcuts.get(), c.shortcuts);
    EXPECT_EQ(s.takesFiles.get(), std::nullopt);
    EXPECT_EQ(s.displayMode.get(), DisplayMode::mirror);
    EXPECT_EQ(s.caps(), HostCaps{});
    // Making a session leaves the link alone; only start starts it.
    EXPECT_EQ(rig.link->starts(), 0);
  }
}

TEST(ViewerSessionTest, StartStartsTheLinkAndTheTickStopEndsBothAndReleasesInput) {
  ViewerSessionRig rig;
  int released = 0;
  rig.session->setReleaseInput([&] { ++released; });
  rig.session->start();
  EXPECT_EQ(rig.link->starts(), 1);
  // 250,000 bytes in the one second until the tick are 2,000,000 bits, hence the 2.0 Mbit/s
  // expected below.
  rig.link->setLiveness(12.0, 250'000);
  rig.advance(1s);
  EXPECT_DOUBLE_EQ(rig.session->readout->rttMs, 12.0);
  EXPECT_DOUBLE_EQ(rig.session->readout->mbps, 2.0);

  rig.session->stop();
  EXPECT_EQ(released, 1);
  EXPECT_THAT(rig.link->stops(), ElementsAre(true));
  // A tick that was still running would copy the new 30 ms within these three seconds, so the old
  // 12 ms show that it has stopped.
  rig.link->setLiveness(30.0, 0);
  rig.advance(3s);
  EXPECT_DOUBLE_EQ(rig.session->readout->rttMs, 12.0);
}

TEST(ViewerSessionTest, TheStateFollowsTheLinkAndRelayedFollowsTheOnlineState) {
  ViewerSessionRig rig;
  rig.session->start();
  rig.online(true);
  EXPECT_TRUE(rig.session->state->isOnline());
  EXPECT_TRUE(rig.session->relayed.get());
  rig.offline();
  EXPECT_EQ(rig.session->state->kind, ViewerLinkState::Kind::relinking);
  // Relinking keeps the last route's flag; the next online state sets it.
  EXPECT_TRUE(rig.session->relayed.get());
  rig.online(false);
  EXPECT_FALSE(rig.session->relayed.get());
  rig.link->publish(ViewerLinkState::failed("Studio isn't answering.", false));
  EXPECT_EQ(rig.session->state->text, "Studio isn't answering.");
}

TEST(ViewerSessionTest, WhetherTheLinkTriesTheRelayIsReadWithEachState) {
  ViewerSessionRig rig;
  rig.session->start();
  // The observer reads the flag from inside the state's own notification, so the session has to
  // update triesRelay before it publishes the state. In the opposite order the first entry would
  // be the previous value.
  std::vector<bool> seen;  // as the window reads it when the state changes
  rig.session->state.observe(
      [&](const ViewerLinkState&) { seen.push_back(rig.session->triesRelay.get()); });
  rig.link->setTriesRelay(false);
  rig.link->publish(ViewerLinkState::relinking("Reconnecting…"));
  EXPECT_FALSE(rig.session->triesRelay.get());
  rig.link->setTriesRelay(true);
  rig.link->publish(ViewerLinkState::connecting());
  EXPECT_TRUE(rig.session->triesRelay.get());
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST(ViewerSessionTest, TheIntroductionFallbackRunsOnceThreeSecondsAfterComingOnline) {
  ViewerSessionRig rig;
  rig.session->start();
  rig.online();
  EXPECT_THAT(rig.link->videoOnScreen(), ElementsAre(true));
  // 2,900 ms is just short of the limit and the next 100 ms reach it exactly. No host information
  // arrives in this test, so the introduction comes from the fallback alone.
  rig.advance(2900ms);
  EXPECT_EQ(rig.link->count(kClientInfo), 0u);
  rig.advance(100ms);
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
  rig.advance(10s);
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
}

// Each time the link comes online it gets a fallback of its own. Counted from the first online,
// the second comes at 1 s and is due at 4 s.
TEST(ViewerSessionTest, ALinkThatComesOnlineTwiceWithinThreeSecondsIsIntroducedOncePerOnline) {
  ViewerSessionRig rig;
  rig.session->start();
  rig.online();
  rig.advance(1s);
  rig.offline();
  rig.online();
  // The first link's fallback (due at 3 s) finds a newer link and does nothing.
  rig.advance(2s + 500ms);
  // This is 3.5 s after the first online: its fallback has passed without sending. The next half
  // second reaches the second one's 4 s.
  EXPECT_EQ(rig.link->count(kClientInfo), 0u);
  rig.advance(500ms);
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
  rig.advance(5s);
  EXPECT_EQ(rig.link->count(kClientInfo), 1u);
}

TEST(ViewerSessionTest, ComingOnlineTakesTheStoredNameAgain) {
  ViewerSessionRig rig;
  rig.store->hostInformed(ViewerSessionRig::kHostId, std::nullopt, "Studio 2", std::nullopt,
                          std::nullopt);
  // Running the queue shows that a change in the store alone does not rename a session; the name
  // is read again on coming online.
  rig.run();
  EXPECT_EQ(rig.session->name.get(), "Studio");
  rig.online();
  EXPECT_EQ(rig.session->name.get(), "Studio 2");
}

TEST(ViewerSessionTest, GoingOfflineClearsTheCapabilitiesUntilTheNextHostInformation) {
  ViewerSessionRig rig;
  rig.online();
  rig.deliver(MsgType::hostInfo, R"({"caps":["buttons","gestures","release","keyRepeat",)"
                                 R"("clipboardImage","takeover"]})");
  EXPECT_EQ(rig.session->caps(), (HostCaps{true, true, true, true, true, true}));
  rig.offline();
  EXPECT_EQ(rig.session->caps(), HostCaps{});
  rig.online();
  // Being online again does not bring the old capabilities back. The next list then replaces them
  // as a whole, so only gestures is set.
  EXPECT_EQ(rig.session->caps(), HostCaps{});
  rig.deliver(MsgType::hostInfo, R"({"caps":["gestures"]})");
  EXPECT_EQ(rig.session->caps(), (HostCaps{.gestures = true}));
}

TEST(ViewerSessionTest, VisibilityGoesToTheLinkTheDecoderAndTheSettings) {
  struct Case {
    bool alwaysVisible;
    bool shown;
    bool expected;
    const char* line;
  };
  // The last case is the setting at work: the window is reported as hidden, yet the picture stays
  // on and the log calls it visible.
  const Case cases[] = {
      {false, false, false, "viewer: Studio's window is hidden: picture paused"},
      {false, true, true, "viewer: Studio's window is visible: picture on"},
      {true, false, true, "viewer: Studio's window is visible: picture on"},
  };
  for (const Case& c : cases) {
    ViewerSessionRig rig({.alwaysVisible = c.alwaysVisible});
    rig.online();
    // Drops what coming online sent, so the single settings record counted below is the one caused
    // by the visibility change.
    rig.link->take();
    auto lines = viewerLines([&] {
      rig.session->visibilityChanged(c.shown);
      rig.run();
    });
    EXPECT_THAT(lines, ElementsAre(c.line));
    EXPECT_EQ(rig.session->visible(), c.expected);
    EXPECT_EQ(rig.link->videoOnScreen().back(), c.expected);
    auto settings = rig.link->of(MsgType::settings);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(jsonObject(settings[0].payload)["video"], c.expected);
  }
}

TEST(ViewerSessionTest, TwoSecondsWithoutAWordWhileThePictureShouldStreamMakeTheLinkQuiet) {
  ViewerSessionRig rig;
  rig.session->start();
  rig.online();
  // One check below the limit, then one at exactly 2 s, which already counts as quiet. The value
  // changes at a check, so each step advances by one check interval.
  rig.link->setSilence(1900ms);
  rig.advance(ViewerSession::kQuietCheck);
  EXPECT_FALSE(rig.session->quiet.get());
  const auto lines = viewerLines([&] {
    rig.link->setSilence(2s);
    rig.advance(ViewerSession::kQuietCheck);
  });
  EXPECT_TRUE(rig.session->quiet.get());
  EXPECT_THAT(lines, ElementsAre("viewer: nothing from Studio for 2 s: the link is quiet"));

  // A word from the host ends it.
  rig.link->setSilence(100ms);
  rig.advance(ViewerSession::kQuietCheck);
  EXPECT_FALSE(rig.session->quiet.get());

  // A hidden window has its picture paused: its silence says nothing.
  rig.link->setSilence(4s);
  rig.session->visibilityChanged(false);
  rig.advance(ViewerSession::kQuietCheck);
  EXPECT_FALSE(rig.session->quiet.get());
  rig.session->visibilityChanged(true);
  // No time passes here: becoming visible evaluates the silence at once, and the 4 s set above are
  // still in force.
  rig.run();
  EXPECT_TRUE(rig.session->quiet.get());

  // Once the link is down the state says so; quiet is for a link that still counts as up.
  rig.offline();
  EXPECT_FALSE(rig.session->quiet.get());
  rig.advance(ViewerSession::kQuietCheck);
  EXPECT_FALSE(rig.session->quiet.get());
  rig.online();
  // The scripted silence is still 4 s from before, so it is cleared to stand for a link that has
  // just heard from the host.
  rig.link->setSilence(0s);
  rig.advance(ViewerSession::kQuietCheck);
  EXPECT_FALSE(rig.session->quiet.get());
}

TEST(ViewerSessionTest, UnlockAndActionsGoOutOnlyWhileOnline) {
  ViewerSessionRig rig;
  // Not online yet, so both requests are dropped. They are not kept for later either: the records
  // expected further down do not include them.
  rig.session->unlock("secret");
  rig.session->action(InputAction::lockScreen);
  EXPECT_THAT(rig.link->sent(), IsEmpty());

  rig.online();
  rig.link->take();
  rig.session->unlock("");
  // A password has to be 1 to 1,024 bytes long: the empty one and this one of 1,025 send nothing,
  // while 1,024 is still accepted.
  rig.session->unlock(std::string(1025, 'p'));
  EXPECT_THAT(rig.link->sent(), IsEmpty());
  rig.session->unlock(std::string(1024, 'p'));
  rig.session->unlock("pässword");
  rig.session->action(InputAction::missionControl);
  rig.session->action(InputAction::lockScreen);
  // Passwords travel as their plain bytes without a length or JSON around them, and an action is a
  // single byte: 1 for missionControl and 7 for lockScreen.
  EXPECT_THAT(rig.link->sent(),
              ElementsAre(ScriptedSessionLink::Sent{byteOf(MsgType::unlock), Bytes(1024, 'p')},
                          ScriptedSessionLink::Sent{byteOf(MsgType::unlock), bytesOf("pässword")},
                          ScriptedSessionLink::Sent{byteOf(MsgType::action), Bytes{1}},
                          ScriptedSessionLink::Sent{byteOf(MsgType::action), Bytes{7}}));

  rig.link->publish(ViewerLinkState::relinking("Reconnecting…"));
  rig.session->unlock("secret");
  rig.session->action(InputAction::lockScreen);
  // The list was not emptied, so the count of four from above shows that nothing was added while
  // relinking.
  EXPECT_EQ(rig.link->sent().size(), 4u);
}

TEST(ViewerSessionTest, TheSettingsSwitchesStoreAndSend) {
  ViewerSessionRig rig;
  rig.online();
  rig.link->take();

  // The same display mode sends nothing; a new one sends the settings.
  rig.session->setDisplayMode(DisplayMode::mirror);
  EXPECT_THAT(rig.link->sent(), IsEmpty());
  rig.session->setDisplayMode(DisplayMode::extend);
  ASSERT_EQ(rig.link->count(MsgType::settings), 1u);
  // take returns the records and empties the list, so the count after the next call starts from
  // zero.
  EXPECT_EQ(jsonObject(rig.link->take()[0].payload)["displayMode"], "extend");

  // Audio sends and stores on every set, the same value included.
  rig.session->setAudio(false);
  EXPECT_EQ(rig.link->count(MsgType::settings), 1u);
  EXPECT_EQ(rig.defaults->boolValue("viewerAudio"), false);
  rig.session->setAudio(true);
  EXPECT_EQ(jsonObject(rig.link->of(MsgType::settings).back().payload)["audio"], true);
  // Read through a second UserDefaults on the same file, which shows that the value was written
  // out and is not just held in memory.
  EXPECT_EQ(UserDefaults(rig.defaults->file()).boolValue("viewerAudio"), true);
  rig.link->take();

  // Shortcuts are only stored.
  rig.session->setShortcuts(true);
  EXPECT_THAT(rig.link->sent(), IsEmpty());
  EXPECT_TRUE(rig.session->shortcuts.get());
  EXPECT_EQ(UserDefaults(rig.defaults->file()).boolValue("viewerShortcuts"), true);

  // Offline, a change is kept for the next introduction and sends nothing.
  rig.link->publish(ViewerLinkState::relinking("Reconnecting…"));
  rig.session->setDisplayMode(DisplayMode::fit);
  rig.session->setAudio(false);
  EXPECT_THAT(rig.link->sent(), IsEmpty());
}

TEST(ViewerSessionTest, TheHallOfMirrorsFollowsTheHostsLiveLink) {
  ViewerSessionRig rig;
  // Builds a live link that differs only in the two fields that matter here: the kind of computer,
  // absent for a phone, and the viewer's own host id.
  auto viewer = [](std::optional<std::string> computer, std::optional<std::string> clientHostId) {
    HostLink link;
    link.id = "s1";
    link.name = "Studio";
    link.computer = std::move(computer);
    link.clientHostId = std::move(clientHostId);
    return std::optional<HostLink>(link);
  };
  struct Case {
    const char* what;
    std::optional<HostLink> live;
    bool mirrors;
  };
  // Both conditions are needed: the viewer is a computer, and its host id is that of the host this
  // session shows. The phone has the matching id and still does not count; the other computer
  // fails on the id alone.
  const Case cases[] = {
      {"the viewed host views us", viewer("linux", ViewerSessionRig::kHostId), true},
      {"no live link", std::nullopt, false},
      {"a phone", viewer(std::nullopt, ViewerSessionRig::kHostId), false},
      {"a Mac viewer of us", viewer("mac", ViewerSessionRig::kHostId), true},
      {"another computer", viewer("linux", "ffffffffffffffffffffffffffffffff"), false},
      {"a viewer without a host id", viewer("linux", std::nullopt), false},
  };
  for (const Case& c : cases) {
    rig.hostState->link.set(c.live);
    // Read without running the queue, so the value has to follow the host's link within set
    // itself.
    EXPECT_EQ(rig.session->hallOfMirrors.get(), c.mirrors) << c.what;
  }
}

TEST(ViewerSessionTest, ASessionMadeWhileMirroredStartsMirrored) {
  ViewerSessionRig::Options options;
  ViewerSessionRig rig(options);
  HostLink link;
  link.computer = "linux";
  link.clientHostId = ViewerSessionRig::kHostId;
  // Set before the second session is made and not changed until that session is gone, so its value
  // can only come from what it reads while being made.
  rig.hostState->link.set(link);
  ViewerSession::Dependencies deps;
  deps.main = rig.main;
  // The second session gets a link of its own but shares the rig's host state, video and audio.
  deps.link = std::make_shared<ScriptedSessionLink>();
  deps.video = rig.session->video();
  deps.audio = rig.session->audioOut();
  deps.hostState = rig.hostState;
  auto second = ViewerSession::make(rig.host, std::move(deps));
  EXPECT_TRUE(second->hallOfMirrors.get());
  second.reset();
  // A session that is gone no longer listens.
  rig.hostState->link.set(std::nullopt);
  EXPECT_FALSE(rig.session->hallOfMirrors.get());
}

TEST(ViewerSessionTest, CallbacksAfterTheSessionIsGoneDoNothing) {
  ViewerSessionRig rig;
  rig.session->start();
  rig.online();
  // Leaves work pending when the session goes: the notice joins the tick and the introduction
  // fallback.
  rig.session->showNotice("Copied", 2);
  std::weak_ptr<ViewerSession> weak = rig.session;
  rig.session.reset();
  // Proves that none of the pending callbacks owns the session. A strong reference in one of them
  // would keep it alive here.
  EXPECT_TRUE(weak.expired());
  rig.link->deliver(MsgType::status, bytesOf(R"({"locked":true})"));
  rig.link->goOffline();
  rig.link->goOnline();
  // Long enough for the 3 s introduction to fall due, for the earlier online as well as for the
  // one just signalled.
  rig.advance(10s);
  EXPECT_EQ(rig.link->count(kClientInfo), 0u);
}

}  // namespace
}  // namespace tessaranth::test
