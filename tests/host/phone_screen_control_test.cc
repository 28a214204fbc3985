// The phone screen feature's control flow: the feature's state from the link, the phone's
// reports and the control's own bookkeeping; show and stop; the share request with its bytes and
// its 15 s wait; waking a phone that stands by at the relay; the phone window's opening and
// closing.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/phone_control_fixture.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Set up for its side effect alone: the variable is in the environment before the test bodies run,
// and two of them look for "[host] " lines in the captured log.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using Kind = PhoneScreen::Kind;

// Three different ids of 32 lower-case hex digits. Tests that run through a table switch between
// kA and kB, so that each link comes from another device than the one before.
constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";
constexpr const char* kC = "00112233445566778899aabbccddeeff";

// The first byte is 1 to start and 0 to stop. In the start, the second byte 3 is the value used
// when no codec is chosen, and the zero side in the next two bytes sets no largest side.
const Bytes kStart{0x01, 0x03, 0x00, 0x00, 0x00};
const Bytes kStop{0x00, 0x03, 0x00, 0x00, 0x00};

// A phone that never answers a share request.
FakePhone::Script silent() {
  FakePhone::Script script;
  // Without an answer the request stays open, so a test can look at the requesting state and
  // decide itself what the phone reports, or let the wait run out.
  script.sharesWhenAsked = false;
  return script;
}

class PhoneScreenControlTest : public PhoneControlTest {
 protected:
  // No link; the paired phone kA stands by at the relay.
  void standingByAtTheRelay() {
    makeControl();
    hostState->devices = std::vector<PairedDevice>{standingBy(kA, "Pixel", 10, 20)};
    hostState->standbyIds = std::set<std::string>{kA};
    // The control does not notice changes made directly to the host state here; the screen is
    // worked out again on this call.
    control->updatePhoneScreen();
    // A failed ASSERT in a helper leaves only the helper, so the calling test would still go on
    // after it.
    ASSERT_EQ(screen(), PhoneScreen(Kind::reachable));
  }
};

struct ReportCase {
  const char* label;
  const char* state;  // the whole state object the phone sends
  PhoneScreen expected;
};

// The screen is derived from the last report in a fixed order: sharing first, then whether it is
// supported, then asking. A field left out takes its default, so an empty object means supported
// and idle.
TEST_F(PhoneScreenControlTest, ALinkedPhoneIsWhatItLastReported) {
  const ReportCase cases[] = {
      {"supported and idle", R"({"supported":true})", PhoneScreen(Kind::ready)},
      {"supported left out counts as supported", R"({})", PhoneScreen(Kind::ready)},
      {"not supported", R"({"supported":false})", PhoneScreen(Kind::unsupported)},
      {"asking", R"({"asking":true})", PhoneScreen(Kind::asking)},
      {"sharing", R"({"sharing":true})", PhoneScreen(Kind::sharing)},
      {"sharing wins over asking", R"({"sharing":true,"asking":true})", PhoneScreen(Kind::sharing)},
      {"sharing wins over unsupported", R"({"supported":false,"sharing":true})",
       PhoneScreen(Kind::sharing)},
  };
  makeControl();
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case on a new link: a take-over starts the phone's bookkeeping afresh.
    Phone phone = linkPhone(devices[i++ % 2]);
    EXPECT_EQ(screen(), PhoneScreen(Kind::connecting));
    // The JSON goes out as raw bytes without the closing zero, so the phone's report is exactly
    // the text in the table.
    phone.phone->reportRaw(Bytes(c.state, c.state + std::strlen(c.state)));
    run();
    EXPECT_EQ(screenText(screen()), screenText(c.expected));
  }
}

TEST_F(PhoneScreenControlTest, APhoneThatSaysNothingIsConnectingForThreeSecondsThenUnsupported) {
  makeControl();
  linkPhone(kA);
  EXPECT_EQ(screen(), PhoneScreen(Kind::connecting));
  // 2.9 s and then 0.1 s make the 3 s wait: the first step shows that it does not end early, the
  // second that it ends on time.
  advance(seconds(2.9));
  EXPECT_EQ(screen(), PhoneScreen(Kind::connecting));
  advance(seconds(0.1));
  EXPECT_EQ(screen(), PhoneScreen(Kind::unsupported));
}

TEST_F(PhoneScreenControlTest, AComputerAsTheLiveLinkIsNotLinkedWhateverItReports) {
  makeControl();
  Link desk = linkComputer(kC);
  desk.peer->sendRecord(MsgType::phoneState, jsonData({{"supported", true}, {"asking", true}}));
  run();
  // The report is received and stored, which shows that the screen stays notLinked because of the
  // kind of device and not because the record was lost.
  EXPECT_TRUE(phoneState().asking);
  EXPECT_EQ(screen(), PhoneScreen(Kind::notLinked));
  control->showPhone();
  control->unlockPhone(std::string("1234"), true);
  run();
  EXPECT_EQ(window(), nullptr);
  for (const auto& record : desk.peer->state().records) {
    // Tests the whole range of message types from phoneShare to phoneUnlock, so neither the show
    // nor the unlock may have sent the computer anything from it.
    EXPECT_FALSE(record.type >= byteOf(MsgType::phoneShare) &&
                 record.type <= byteOf(MsgType::phoneUnlock))
        << "type " << int(record.type);
  }
}

TEST_F(PhoneScreenControlTest, WithoutALinkAPhoneStandingByIsReachable) {
  makeControl();
  EXPECT_EQ(screen(), PhoneScreen(Kind::notLinked));
  hostState->devices = std::vector<PairedDevice>{standingBy(kA, "Pixel", 10)};
  control->updatePhoneScreen();
  EXPECT_EQ(screen(), PhoneScreen(Kind::notLinked)) << "paired, but not standing by";
  hostState->standbyIds = std::set<std::string>{kA};
  control->updatePhoneScreen();
  EXPECT_EQ(screen(), PhoneScreen(Kind::reachable));

  // Has the same id as the phone before it and is still listed as standing by; only its kind
  // differs, so the kind alone rules it out.
  PairedDevice desk = standingBy(kA, "Desk", 10);
  desk.kind = "linux";
  hostState->devices = std::vector<PairedDevice>{desk};
  control->updatePhoneScreen();
  EXPECT_EQ(screen(), PhoneScreen(Kind::notLinked)) << "computers are never woken";
}

struct StandbyCase {
  const char* label;
  std::vector<PairedDevice> devices;
  std::set<std::string> standing;
  std::optional<std::string> chosen;
};

// A device counts by its last-seen date, or by its pairing date if it has none, and the latest
// wins. Devices that are not standing by, and computers, are left out before that.
TEST_F(PhoneScreenControlTest, TheStandingByPhoneIsTheOneSeenLast) {
  // Its dates are the latest in the table, so it would win its row if computers were not left out.
  PairedDevice mac = standingBy(kC, "Mac", 90, 90);
  mac.kind = "mac";
  PairedDevice upper = standingBy("ABCDEF0123456789ABCDEF0123456789", "Upper", 5);
  // In the second row A was seen at 50 and B only paired at 40, so A wins; in the third neither
  // has been seen, and B's 40 beats A's 10. With both seen at 30 the earlier pairing does not
  // matter and the first in the list is kept.
  const StandbyCase cases[] = {
      {"none standing by", {standingBy(kA, "A", 10)}, {}, std::nullopt},
      {"last seen beats paired",
       {standingBy(kA, "A", 10, 50), standingBy(kB, "B", 40)},
       {kA, kB},
       "A"},
      {"paired date without a last seen",
       {standingBy(kA, "A", 10), standingBy(kB, "B", 40)},
       {kA, kB},
       "B"},
      {"equal dates: the first listed",
       {standingBy(kB, "B", 10, 30), standingBy(kA, "A", 20, 30)},
       {kA, kB},
       "B"},
      {"only those standing by", {standingBy(kA, "A", 10, 50), standingBy(kB, "B", 40)}, {kB}, "B"},
      {"computers left out", {mac, standingBy(kA, "A", 10)}, {kA, kC}, "A"},
      {"ids compared in lower case", {upper}, {"abcdef0123456789abcdef0123456789"}, "Upper"},
  };
  makeControl();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hostState->devices = c.devices;
    hostState->standbyIds = c.standing;
    // Reads the devices and the standing-by ids afresh at the call, so no updatePhoneScreen is
    // needed after changing them.
    const auto chosen = control->standbyPhone();
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->name) : std::nullopt, c.chosen);
  }
}

struct ShareBytesCase {
  std::optional<std::string> codecs;
  std::optional<std::string> side;
  Bytes expected;
};

TEST_F(PhoneScreenControlTest, TheShareStartCarriesTheCodecsAndTheLargestSide) {
  // Codec names must match exactly: "HEVC" and "hevc " fall back to 3 like an unset value. The
  // side is written high byte first, so 1920 becomes 07 80 and 720 becomes 02 D0. It has to be a
  // plain number from 1 to 65535; anything else is sent as 0.
  const ShareBytesCase cases[] = {
      {std::nullopt, std::nullopt, {1, 3, 0, 0, 0}}, {"hevc", std::nullopt, {1, 2, 0, 0, 0}},
      {"h264", std::nullopt, {1, 1, 0, 0, 0}},       {"HEVC", std::nullopt, {1, 3, 0, 0, 0}},
      {"hevc ", std::nullopt, {1, 3, 0, 0, 0}},      {"", std::nullopt, {1, 3, 0, 0, 0}},
      {std::nullopt, "1920", {1, 3, 0x07, 0x80, 0}}, {std::nullopt, "65535", {1, 3, 0xFF, 0xFF, 0}},
      {std::nullopt, "0", {1, 3, 0, 0, 0}},          {std::nullopt, "65536", {1, 3, 0, 0, 0}},
      {std::nullopt, "-1", {1, 3, 0, 0, 0}},         {std::nullopt, "12a", {1, 3, 0, 0, 0}},
      {std::nullopt, " 12", {1, 3, 0, 0, 0}},        {std::nullopt, "", {1, 3, 0, 0, 0}},
      {"h264", "720", {1, 1, 0x02, 0xD0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecs.value_or("(unset)") + " / " + c.side.value_or("(unset)"));
    EXPECT_EQ(PhoneScreenControl::shareStart(c.codecs, c.side), c.expected);
  }
  EXPECT_EQ(PhoneScreenControl::shareStop(), kStop);
}

TEST_F(PhoneScreenControlTest, TheVariablesAreReadAtEachRequest) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  report(phone, {{"supported", true}});
  environment["TESSARANTH_PHONE_MAX_SIDE"] = "1920";
  control->showPhone();
  run();
  // The first request has to run out before the second show, since a show sends a new start only
  // when no request is waiting.
  advance(PhoneScreenControl::kAnswerWait);
  environment["TESSARANTH_PHONE_CODECS"] = "hevc";
  environment.erase("TESSARANTH_PHONE_MAX_SIDE");
  control->showPhone();
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneShare),
            (std::vector<Bytes>{{1, 3, 0x07, 0x80, 0}, {1, 2, 0, 0, 0}}));
}

TEST_F(PhoneScreenControlTest, ShowAsksAReadyPhoneAndEndsAfterFifteenSecondsWithoutAnswer) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  report(phone, {{"supported", true}});
  ::testing::internal::CaptureStderr();
  control->showPhone();
  run();
  ASSERT_NE(window(), nullptr);
  // The true in the list means that the window was activated, as the user asked for it.
  EXPECT_EQ(window()->shows, std::vector<bool>{true});
  EXPECT_TRUE(hostState->phoneWindowOpen.get());
  EXPECT_EQ(sent(phone, MsgType::phoneShare), std::vector<Bytes>{kStart});
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));

  // Stops 0.1 s short of the wait to show that the request is still open, then takes the last
  // step.
  advance(PhoneScreenControl::kAnswerWait - seconds(0.1));
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));
  advance(seconds(0.1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(screen(), PhoneScreen::ended("noAnswer"));
  EXPECT_NE(log.find("[host] host: asking the phone for its screen\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[host] host: the phone didn't answer (noAnswer)\n"), std::string::npos)
      << log;
  EXPECT_FALSE(window()->closed) << "the window stays and offers to ask again";
  EXPECT_EQ(window()->updates.back().screen, PhoneScreen::ended("noAnswer"));

  // Asking again from the window sends the request once more.
  window()->onAskAgain();
  run();
  // The second start goes to the same linked phone, and the ended state gives way to a new
  // request.
  EXPECT_EQ(sent(phone, MsgType::phoneShare), (std::vector<Bytes>{kStart, kStart}));
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));
}

struct ShowCase {
  const char* label;
  const char* state;  // what the phone reported; nullptr: nothing
  bool windowOpen;    // a phone window is already open
  bool opens;         // show brings a window up
  bool asks;          // show sends the share start
};

// Show brings up a new window only when the phone is ready, asking or sharing; for a phone that is
// still connecting or unsupported it only brings an open window forward. The share start goes out
// for a ready phone alone, since one that asks or shares already has its request.
TEST_F(PhoneScreenControlTest, ShowByState) {
  const ShowCase cases[] = {
      {"connecting, no window", nullptr, false, false, false},
      {"connecting, a window", nullptr, true, true, false},
      {"unsupported, no window", R"({"supported":false})", false, false, false},
      {"unsupported, a window", R"({"supported":false})", true, true, false},
      {"ready", R"({"supported":true})", false, true, true},
      {"asking", R"({"asking":true})", false, true, false},
      {"sharing", R"({"sharing":true})", false, true, false},
  };
  makeControl();
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Brings the window to what the row needs, since rows share one control. The second row has to
    // open one, the third closes it again, the fourth opens another and the fifth closes that.
    if (c.windowOpen && (!window() || window()->closed)) {
      // A window left from an earlier link, as after asking a phone that then went away.
      Phone earlier = linkPhone(kC, "Earlier", silent());
      // The earlier phone must be ready, or the show would open no window. It never answers, and
      // the row's own phone then takes over the link while the window stays.
      report(earlier, {{"supported", true}});
      control->showPhone();
      run();
      ASSERT_NE(window(), nullptr);
    } else if (!c.windowOpen && window() && !window()->closed) {
      window()->userClose();
      run();
    }
    Phone phone = linkPhone(devices[i++ % 2], "Pixel", silent());
    if (c.state) {
      phone.phone->reportRaw(Bytes(c.state, c.state + std::strlen(c.state)));
      run();
    }
    // Counted after the report, because a report of sharing can open the window by itself; only
    // what the show adds may count.
    const std::size_t windowsBefore = windows->size();
    const std::size_t showsBefore = window() ? window()->shows.size() : 0;
    const std::size_t startsBefore = sent(phone, MsgType::phoneShare).size();
    control->showPhone();
    run();
    // Either a new window was made, or the one already open was shown once more.
    const bool shown = windows->size() > windowsBefore ||
                       (window() && window()->shows.size() > showsBefore && !window()->closed);
    EXPECT_EQ(shown, c.opens);
    if (shown) {
      EXPECT_TRUE(window()->shows.back()) << "the user asked: activated";
    }
    EXPECT_EQ(sent(phone, MsgType::phoneShare).size() - startsBefore, c.asks ? 1u : 0u);
  }
}

TEST_F(PhoneScreenControlTest, ShowWithoutAnythingLinkedOpensNothing) {
  makeControl();
  control->showPhone();
  run();
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(hostState->phoneWindowOpen.get());
  // With no link and no phone standing by there is nobody to wake, so the show ends without a
  // trace.
  EXPECT_TRUE(wakes.empty());
  EXPECT_EQ(screen(), PhoneScreen(Kind::notLinked));
}

TEST_F(PhoneScreenControlTest, WithoutAWindowFactoryTheShareIsStillAsked) {
  // Set before makeControl, so that the control is built without a way to make windows.
  withWindows = false;
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  report(phone, {{"supported", true}});
  control->showPhone();
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneShare), std::vector<Bytes>{kStart});
  EXPECT_FALSE(hostState->phoneWindowOpen.get());
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));
}

struct StopCase {
  const char* label;
  const char* state;
  bool requested;  // a share request waits for its answer
  bool stops;
};

// Stop sends its message only if there is something to end: a phone that shares, one that asks its
// user, or a request still waiting for an answer.
TEST_F(PhoneScreenControlTest, StopByState) {
  const StopCase cases[] = {
      {"sharing", R"({"sharing":true})", false, true},
      {"asking", R"({"asking":true})", false, true},
      {"requested", R"({"supported":true})", true, true},
      {"idle", R"({"supported":true})", false, false},
  };
  makeControl();
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Phone phone = linkPhone(devices[i++ % 2], "Pixel", silent());
    phone.phone->reportRaw(Bytes(c.state, c.state + std::strlen(c.state)));
    run();
    if (c.requested) {
      control->showPhone();
      run();
    }
    // Kept for the idle row, where stop must change neither the messages sent nor the screen.
    const PhoneScreen before = screen();
    control->stopPhone();
    run();
    const auto shares = sent(phone, MsgType::phoneShare);
    if (c.stops) {
      // Guards the back() on the next line, which needs at least one message.
      ASSERT_FALSE(shares.empty());
      EXPECT_EQ(shares.back(), kStop);
      // The phone's own report decides sharing and asking; the request is over at once.
      if (c.requested) {
        EXPECT_EQ(screen(), PhoneScreen::ended("mac"));
      }
    } else {
      EXPECT_TRUE(shares.empty());
      EXPECT_EQ(screen(), before);
    }
  }
}

TEST_F(PhoneScreenControlTest, SharingStoppedFromThisComputerEndsAsMac) {
  makeControl();
  // This phone uses the default script and shares when asked, so the screen gets to sharing
  // without a report from the test.
  Phone phone = linkPhone(kA);
  report(phone, {{"supported", true}});
  control->showPhone();
  run();
  ASSERT_EQ(screen(), PhoneScreen(Kind::sharing));
  control->stopPhone();
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneShare), (std::vector<Bytes>{kStart, kStop}));
  EXPECT_EQ(screen(), PhoneScreen::ended("mac"));
}

TEST_F(PhoneScreenControlTest, ClosingTheWindowStopsTheSharing) {
  makeControl();
  Phone phone = linkPhone(kA);
  report(phone, {{"supported", true}});
  control->showPhone();
  run();
  ASSERT_EQ(screen(), PhoneScreen(Kind::sharing));
  window()->userClose();
  run();
  EXPECT_FALSE(hostState->phoneWindowOpen.get());
  EXPECT_EQ(sent(phone, MsgType::phoneShare), (std::vector<Bytes>{kStart, kStop}));
  EXPECT_TRUE(sent(phone, MsgType::phoneNav).empty()) << "this computer did not unlock it";
  // The reason tells the two ways of stopping apart: "closed" for the window, "mac" for stopPhone.
  EXPECT_EQ(screen(), PhoneScreen::ended("closed"));

  // Closing an idle window sends nothing.
  control->showPhone();
  run();
  // The phone says that it no longer shares, so the close that follows has nothing to stop.
  report(phone, {{"sharing", false}});
  window()->userClose();
  run();
  // The three are the first start, its stop and the second start; a stop for the idle window would
  // make four.
  EXPECT_EQ(sent(phone, MsgType::phoneShare).size(), 3u);
}

TEST_F(PhoneScreenControlTest, TheWindowsMessagesGoToThePhoneLiveWhenTheyLeave) {
  makeControl();
  Phone a = linkPhone(kA);
  // The report of sharing opens the window without a show, so the test can send through it
  // straight away.
  report(a, {{"supported", true}, {"sharing", true}});
  ASSERT_NE(window(), nullptr);
  window()->send(MsgType::phoneNav, Bytes{1});
  run();
  EXPECT_EQ(sent(a, MsgType::phoneNav), std::vector<Bytes>{Bytes{1}});

  Phone b = linkPhone(kB);
  ASSERT_EQ(controller->active(), b.session);
  // The window is the one opened for the first phone. Its messages go to the session that is live
  // at the time of sending, so the second phone gets this one.
  window()->send(MsgType::phoneNav, Bytes{2});
  run();
  EXPECT_EQ(sent(a, MsgType::phoneNav), std::vector<Bytes>{Bytes{1}});
  EXPECT_EQ(sent(b, MsgType::phoneNav), std::vector<Bytes>{Bytes{2}});

  b.phone->peer().close();
  run();
  ASSERT_EQ(controller->active(), nullptr);
  // The window is still there without a link; what it sends now is neither delivered nor kept for
  // a later phone.
  window()->send(MsgType::phoneNav, Bytes{3});
  run();
  EXPECT_EQ(sent(b, MsgType::phoneNav).size(), 1u) << "dropped without a live link";
}

// ---- Waking a phone that stands by ----

TEST_F(PhoneScreenControlTest, ShowWakesAStandingByPhoneAndAsksItToShareWhenItLinks) {
  standingByAtTheRelay();
  ::testing::internal::CaptureStderr();
  control->showPhone();
  run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[host] host: waking Pixel to show its screen\n"), std::string::npos) << log;
  EXPECT_EQ(wakes, std::vector<std::string>{kA});
  EXPECT_EQ(screen(), PhoneScreen(Kind::reaching));
  ASSERT_NE(window(), nullptr);

  // The link alone asks for nothing yet. The control waits for the phone's first report, as before
  // that it cannot know whether sharing is supported.
  Phone phone = linkPhone(kA, "Pixel", silent());
  EXPECT_EQ(screen(), PhoneScreen(Kind::connecting));
  report(phone, {{"supported", true}});
  EXPECT_EQ(sent(phone, MsgType::phoneShare), std::vector<Bytes>{kStart});
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));

  // Only its first state asks.
  report(phone, {{"supported", true}, {"reason", "denied"}});
  report(phone, {{"reason", nullptr}});
  // The later reports leave the phone ready again, but the wish to share was used up by the first
  // one.
  EXPECT_EQ(sent(phone, MsgType::phoneShare).size(), 1u);
}

TEST_F(PhoneScreenControlTest, AnotherPhoneLinkingAfterAWakeIsNotAskedToShare) {
  standingByAtTheRelay();
  control->showPhone();
  run();
  // The wish to share belongs to the phone that was woken, kA. When kB links instead, its report
  // makes it ready and nothing more.
  Phone other = linkPhone(kB, "Other", silent());
  report(other, {{"supported", true}});
  EXPECT_TRUE(sent(other, MsgType::phoneShare).empty());
  EXPECT_EQ(screen(), PhoneScreen(Kind::ready));
}

struct WakeEndCase {
  const char* label;
  std::optional<bool> answer;  // the relay's answer for the phone; nothing: none
  const char* answeredFor;
  Duration after;  // how long until it has ended
};

TEST_F(PhoneScreenControlTest, AWakeThatFailsOrIsNeverFollowedByALinkEndsUnreachable) {
  standingByAtTheRelay();
  // Only a failure for kA itself ends the wake at once. A success just means that the phone was
  // woken, so the link still has to come within 30 s, the same as with no answer at all.
  const WakeEndCase cases[] = {
      {"the relay says it was not woken", false, kA, Duration::zero()},
      {"woken, but no link within 30 s", true, kA, PhoneScreenControl::kReachWait},
      {"no answer, no link within 30 s", std::nullopt, kA, PhoneScreenControl::kReachWait},
      {"a failure for another phone changes nothing", false, kB, PhoneScreenControl::kReachWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    control->showPhone();
    run();
    ASSERT_EQ(screen(), PhoneScreen(Kind::reaching));
    if (c.answer) control->woke(c.answeredFor, *c.answer);
    // A row with no wait checks the end directly, without moving the clock. The others must still
    // be reaching at 29.9 s and have ended at 30 s.
    if (c.after > Duration::zero()) {
      advance(c.after - seconds(0.1));
      EXPECT_EQ(screen(), PhoneScreen(Kind::reaching));
      advance(seconds(0.1));
    }
    EXPECT_EQ(screen(), PhoneScreen::ended("unreachable"));
    // Showing again wakes it again.
    control->showPhone();
    run();
    EXPECT_EQ(screen(), PhoneScreen(Kind::reaching));
    // Leaves nothing for the next row: stop cancels the wake just started, and closing the window
    // clears what is left of a failure.
    control->stopPhone();
    window()->userClose();
    run();
  }
}

TEST_F(PhoneScreenControlTest, WithNothingStandingByAnyMoreShowEndsUnreachableAgain) {
  standingByAtTheRelay();
  control->showPhone();
  run();
  control->woke(kA, false);
  ASSERT_EQ(screen(), PhoneScreen::ended("unreachable"));
  // The phone leaves the relay after the failed wake, so the second show finds nobody to wake.
  hostState->standbyIds = std::set<std::string>{};
  control->showPhone();
  run();
  // Still the one wake from the first show. The screen keeps the failure instead of going to
  // reaching.
  EXPECT_EQ(wakes.size(), 1u);
  EXPECT_EQ(screen(), PhoneScreen::ended("unreachable"));
}

TEST_F(PhoneScreenControlTest, StopWhileWakingCancelsTheWakeAndSendsNothing) {
  standingByAtTheRelay();
  control->showPhone();
  run();
  control->stopPhone();
  run();
  // The screen goes back to reachable and not to an ended state, since no share was under way and
  // the phone still stands by.
  EXPECT_EQ(screen(), PhoneScreen(Kind::reachable));
  // The wake's end finds nothing to end, and a late answer is for nobody.
  advance(PhoneScreenControl::kReachWait);
  control->woke(kA, false);
  EXPECT_EQ(screen(), PhoneScreen(Kind::reachable));
  // The phone that links anyway is not asked to share.
  Phone phone = linkPhone(kA, "Pixel", silent());
  // Stopping also dropped the wish to share, so this first report, which would otherwise send the
  // start, sends nothing.
  report(phone, {{"supported", true}});
  EXPECT_TRUE(sent(phone, MsgType::phoneShare).empty());
}

TEST_F(PhoneScreenControlTest, ClosingTheWindowCancelsTheWakeAndForgetsTheFailure) {
  standingByAtTheRelay();
  control->showPhone();
  run();
  // The first close comes while the wake is under way and cancels it; the phone is then simply
  // reachable again.
  window()->userClose();
  run();
  EXPECT_EQ(screen(), PhoneScreen(Kind::reachable));
  control->showPhone();
  run();
  // The second wake is made to fail at once, so that the next close meets an ended screen instead
  // of a running wake.
  control->woke(kA, false);
  ASSERT_EQ(screen(), PhoneScreen::ended("unreachable"));
  window()->userClose();
  run();
  EXPECT_EQ(screen(), PhoneScreen(Kind::reachable));
}

}  // namespace
}  // namespace tessaranth::test
