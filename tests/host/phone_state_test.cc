// What the phone reports and what the host makes of it: the published phone state and its log
// lines, how a showing ends, the unlock the host starts by itself, asking again once the phone is
// unlocked, opening on link, the quiet close after a lost link, and reports of links that are not
// live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/line_pace.h"
#include "support/phone_control_fixture.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Feeds hand-written phone reports to a running host and checks what it publishes, logs, shows and
// sends back. The usual path is a link made by the fixture, a raw JSON state through send(), a run
// of the main queue, then a look at phoneState(), screen(), the recorded window and the records
// the phone received. Time is moved with advance(), so a wait can be checked just before its end
// and right at it. A report stands for the whole state: a field left out reads as its default and
// does not keep its last value.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  // The value itself is not used: initialising a namespace constant makes the setenv call run
  // before main() starts the tests.
  return true;
}();

using Kind = PhoneScreen::Kind;

// Tests that loop over cases alternate between kA and kB, so each case links another device than
// the one before and counts as a new link. Linking kA twice stands for the same phone coming back.
constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";
constexpr const char* kC = "00112233445566778899aabbccddeeff";

// The full payload of a request for the screen, compared byte for byte, so a change to any field
// of the record shows up in the tests that count requests.
const Bytes kStart{0x01, 0x03, 0x00, 0x00, 0x00};

// A phone that does not start sharing when asked. The request stays open, and the test plays the
// phone's answer itself with send(); otherwise the fake phone's own report would race ahead of the
// state under test.
FakePhone::Script silent() {
  FakePhone::Script script;
  script.sharesWhenAsked = false;
  return script;
}

class PhoneStateTest : public PhoneControlTest {
 protected:
  // Sends the state as it is and returns the controller's lines it caused.
  std::vector<std::string> send(const Phone& phone, const std::string& state) {
    ::testing::internal::CaptureStderr();
    // The bytes go out unparsed, so a test can send text that is no JSON at all.
    phone.phone->reportRaw(Bytes(state.begin(), state.end()));
    // The report is handled on the main queue. Running it before the capture ends is what puts the
    // resulting lines into the returned list.
    run();
    return hostLines(::testing::internal::GetCapturedStderr());
  }
  // A phone asked to share shows the system's prompt.
  Phone promptShown() {
    // Walks the screen to the asking state: a supported phone is linked, the user asks for its
    // screen, and the silent phone then reports its prompt. The second report leaves out
    // "supported", which is fine because that field defaults to true.
    makeControl();
    Phone phone = linkPhone(kA, "Pixel", silent());
    send(phone, R"({"supported":true})");
    control->showPhone();
    run();
    send(phone, R"({"asking":true})");
    // An EXPECT and not an ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(screen(), PhoneScreen(Kind::asking));
    return phone;
  }
};

TEST_F(PhoneStateTest, AStateThatIsNotAnObjectReadsAsTheDefaults) {
  std::string deep;
  // Builds well-formed JSON 100 objects deep: 500 characters of opening, a 1 and 100 closing
  // braces, 601 bytes in all. However the reader treats such depth, the published state has to
  // come out as the defaults.
  for (int i = 0; i < 100; ++i) deep += R"({"a":)";
  deep += "1";
  for (int i = 0; i < 100; ++i) deep += "}";
  // The last payload is an object in shape, but its name holds the byte 0xFF, which never occurs
  // in UTF-8. The whole state then falls back to the defaults, not just the name.
  const std::string cases[] = {"[1,2]",
                               "not json",
                               "",
                               R"("sharing")",
                               "42",
                               deep,
                               std::string("{\"name\":\"") + '\xff' + "\"}"};
  makeControl();
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& payload : cases) {
    // The nested payload would fill the trace, so only its start is shown. Taking substr(0, 20) of
    // the empty payload is valid and gives an empty string.
    SCOPED_TRACE(payload.substr(0, 20));
    advance(LinePace::kQuiet);  // each state's line in a window of its own
    Phone phone = linkPhone(devices[i++ % 2]);
    const auto lines = send(phone, payload);
    EXPECT_EQ(phoneState(), PhoneState());
    // Comparing with PhoneState() would still pass if the defaults themselves changed. These two
    // checks pin them: a phone whose report can't be read counts as supported and with its screen
    // on, so it can still be shown.
    EXPECT_TRUE(phoneState().supported);
    EXPECT_TRUE(phoneState().screenOn);
    EXPECT_EQ(lines, std::vector<std::string>{"host: phone not sharing control=false"});
    EXPECT_EQ(screen(), PhoneScreen(Kind::ready));
  }
}

// One report and the lines it adds. The rows are a sequence, not independent cases: the expected
// lines depend on the state the row before left behind.
struct LogCase {
  const char* state;
  std::vector<std::string> lines;
};

TEST_F(PhoneStateTest, EachChangeIsLoggedOnce) {
  // A name alone logs nothing. A newline in a reason becomes U+FFFD, so a report cannot start a
  // log line of its own. Changes of screenOn or keepsWhenLocked are only told along with a lock.
  // Corners are cut to whole numbers and not below zero: 40.9 gives 40, 12.5 gives 12, -3 gives 0.
  // The cutout 1,1,0,0 has no area and is not counted. Without an orientation the hinge's shape
  // decides: 20 wide and 1080 high is vertical.
  const LogCase cases[] = {
      {R"({"supported":true})", {"host: phone not sharing control=false"}},
      {R"({"supported":true,"name":"Other"})", {}},
      {R"({"sharing":true,"control":true})", {"host: phone sharing control=true"}},
      {R"({"control":true,"reason":"stopped by\nuser"})",
       {"host: phone not sharing (stopped by\xEF\xBF\xBDuser) control=true"}},
      {R"({"asking":true,"control":true})", {"host: phone asking control=true"}},
      {R"({"control":true,"locked":true,"screenOn":false,"keepsWhenLocked":true})",
       {"host: phone not sharing control=true",
        "host: phone locked, screen off, keeps sharing when locked"}},
      {R"({"control":true,"locked":true})", {}},
      {R"({"control":true,"locked":false})", {"host: phone unlocked"}},
      {R"({"control":true,"model":"Pixel 9","display":{"w":1080,"h":2400,)"
       R"("corners":[40.9,40,12.5,-3],"cutout":[[500,0,580,80],[1,1,0,0]],)"
       R"("fold":{"bounds":[0,1190,1080,1210],"orientation":"horizontal","state":"half",)"
       R"("guessed":true}}})",
       {"host: phone screen 1080x2400 corners [40, 40, 12, 0] cutouts 1 hinge horizontal "
        "half-open (guessed) Pixel 9"}},
      {R"({"control":true,"model":"Pixel 9","display":{"w":1080,"h":2400,)"
       R"("corners":[40.9,40,12.5,-3],"cutout":[[500,0,580,80],[1,1,0,0]],)"
       R"("fold":{"bounds":[0,1190,1080,1210],"orientation":"horizontal","state":"half",)"
       R"("guessed":true}}})",
       {}},
      {R"({"control":true,"display":{"w":2400,"h":1080,"fold":{"bounds":[1190,0,1210,1080]}}})",
       {"host: phone screen 2400x1080 corners [0, 0, 0, 0] cutouts 0 hinge vertical"}},
  };
  makeControl();
  Phone phone = linkPhone(kA);
  // No time passes between the rows, so their lines share one window of the pace. Another row that
  // logs a sharing line may find it held back unless the clock is advanced first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(send(phone, c.state), c.lines);
  }
  // The first state of every link is logged, whatever the last link reported (in a later window
  // of the lines' pace: the states above came all at once).
  advance(LinePace::kQuiet);
  Phone other = linkPhone(kB);
  // An explicit "locked": false in a link's first state is logged as unlocked, while the first row
  // above, which leaves the field out, logs nothing about the lock.
  EXPECT_EQ(
      send(other, R"({"control":true,"locked":false})"),
      (std::vector<std::string>{"host: phone not sharing control=true", "host: phone unlocked"}));
}

// A phone that toggles sharing thousands of times: the states that come while the main queue is
// behind are taken at their latest, and the lines are paced, the last one said when its window
// ends.
TEST_F(PhoneStateTest, AToggleFloodIsTakenAtItsLatestAndItsLinesArePaced) {
  makeControl();
  Phone phone = linkPhone(kA);
  send(phone, R"({"supported":true})");
  // Even numbers share and odd ones stop. The report is only queued here; the caller decides when
  // the main queue takes it.
  const auto toggle = [&](int i) {
    phone.phone->reportRaw(bytesOf(i % 2 == 0 ? R"({"sharing":true})" : R"({"sharing":false})"));
  };
  // All at once, as a link delivers them faster than the main queue takes them.
  ::testing::internal::CaptureStderr();
  // Runs from 0 to 5000, so the last report is an even one and the phone ends up sharing. The 5000
  // states before it are overtaken, which leaves one line and one showing of the window.
  for (int i = 0; i < 5001; ++i) toggle(i);
  run();
  std::vector<std::string> lines = hostLines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines, std::vector<std::string>{"host: phone sharing control=false"});
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->shows.size(), 1u);
  EXPECT_EQ(screen(), PhoneScreen(Kind::sharing));

  // One at a time, each taken: a few lines pass, the rest wait for the window's end.
  advance(LinePace::kQuiet);
  ::testing::internal::CaptureStderr();
  // Starts at 1 because the phone is sharing now: every report from 1 to 999 then flips the state,
  // and running the queue each time keeps any from being overtaken. The last number is odd, so
  // sharing ends up off.
  for (int i = 1; i < 1000; ++i) {
    toggle(i);
    run();
  }
  lines = hostLines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(LinePace::kBurst));
  EXPECT_FALSE(phoneState().sharing);
  ::testing::internal::CaptureStderr();
  advance(LinePace::kQuiet);
  lines = hostLines(::testing::internal::GetCapturedStderr());
  // The 999 changes divide into the burst said at once, this last line and the 993 it counts,
  // which adds up with a burst of 5: 5 + 1 + 993. The line tells the latest state, not the first
  // one held back.
  EXPECT_EQ(lines, std::vector<std::string>{"host: phone not sharing control=false (993 more)"});
}

TEST_F(PhoneStateTest, StartsItselfFollowsTheStatesThatSaySupported) {
  makeControl();
  Phone phone = linkPhone(kA);
  // Leaving out "supported" counts as supported, so the flag is taken from this state.
  send(phone, R"({"startsItself":true})");
  EXPECT_TRUE(hostState->phoneStartsItself.get());
  // An unsupported state also lacks startsItself, but it must not reset the flag. The next one
  // does, since it says supported and leaves the field out.
  send(phone, R"({"supported":false})");
  EXPECT_TRUE(hostState->phoneStartsItself.get());
  send(phone, R"({"supported":true})");
  EXPECT_FALSE(hostState->phoneStartsItself.get());
}

TEST_F(PhoneStateTest, APromptGoneWithoutAReasonLeavesThreeSecondsForSharing) {
  Phone phone = promptShown();
  // The prompt is gone and no reason is given, which could mean that sharing is about to begin.
  // The host therefore goes back to requesting and does not end the showing yet.
  send(phone, R"({})");
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));
  // 2.9 s is still inside the wait and the next 0.1 s reaches exactly 3 s, so both sides of the
  // limit are checked.
  advance(seconds(2.9));
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));
  advance(seconds(0.1));
  EXPECT_EQ(screen(), PhoneScreen::ended("timeout"));
}

TEST_F(PhoneStateTest, SharingWithinThreeSecondsOfThePromptShares) {
  Phone phone = promptShown();
  send(phone, R"({})");
  advance(seconds(2));
  send(phone, R"({"sharing":true})");
  // Sharing came after 2 s. Another 5 s carry the clock well past the 3 s limit, which shows that
  // its timer no longer has any effect.
  advance(seconds(5));
  EXPECT_EQ(screen(), PhoneScreen(Kind::sharing));
}

TEST_F(PhoneStateTest, APromptGoneWithAReasonEndsAtOnce) {
  Phone phone = promptShown();
  send(phone, R"({"reason":"denied"})");
  EXPECT_EQ(screen(), PhoneScreen::ended("denied"));
  // Goes past the wait for an answer as well: a timer left from the request would replace "denied"
  // with a timeout.
  advance(PhoneScreenControl::kAnswerWait);
  EXPECT_EQ(screen(), PhoneScreen::ended("denied"));
}

// How one showing ends and the name it gets. A stop from this computer wins over any reason the
// phone gives, and a phone that stops without a reason counts as "stopped".
struct EndCase {
  const char* label;
  bool stopFromHere;    // the user stops it on this computer first
  const char* stopped;  // the phone's state once it no longer shares
  PhoneScreen expected;
};

TEST_F(PhoneStateTest, HowTheEndOfSharingIsNamed) {
  const EndCase cases[] = {
      {"stopped here, the phone says nothing more", true, R"({})", PhoneScreen::ended("mac")},
      {"stopped here, the phone gives a reason", true, R"({"reason":"error"})",
       PhoneScreen::ended("mac")},
      {"stopped by the phone without a reason", false, R"({})", PhoneScreen::ended("stopped")},
      {"stopped by the phone with a reason", false, R"({"reason":"locked"})",
       PhoneScreen::ended("locked")},
  };
  makeControl();
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Phone phone = linkPhone(devices[i++ % 2], "Pixel", silent());
    send(phone, R"({"sharing":true})");
    if (c.stopFromHere) control->stopPhone();
    run();
    send(phone, c.stopped);
    EXPECT_EQ(screen(), c.expected);
  }
}

TEST_F(PhoneStateTest, ARefusalEndsTheRequestWithItsReason) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  send(phone, R"({"supported":true})");
  control->showPhone();
  run();
  send(phone, R"({"reason":"denied"})");
  EXPECT_EQ(screen(), PhoneScreen::ended("denied"));
  ::testing::internal::CaptureStderr();
  // A wait that was still running would either change the end or log that the phone didn't answer,
  // so the screen and the log are both checked after it.
  advance(PhoneScreenControl::kAnswerWait);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(screen(), PhoneScreen::ended("denied"));
  EXPECT_EQ(log.find("didn't answer"), std::string::npos) << "the wait was cancelled";
}

// In unlock, an empty value and no value differ: empty Bytes means a request with an empty payload
// is sent, for a phone that needs no secret, while nullopt means no request is sent.
struct AutoUnlockCase {
  const char* label;
  Duration after;  // from show to the refusal
  bool canUnlock;
  bool secure;
  bool remembered;              // a secret is remembered for the phone
  std::optional<Bytes> unlock;  // what the host sends; nothing: no unlock
};

TEST_F(PhoneStateTest, ALockedRefusalUnlocksByItselfOnlySoonAfterShow) {
  const Bytes pin{'2', '4', '6', '8'};
  // 10 s lies within the 45 s in which the host may unlock by itself, and 50 s lies beyond. The
  // last row shows that a remembered secret is not sent to a phone that needs none: the payload
  // stays empty.
  const AutoUnlockCase cases[] = {
      {"10 s after show, no secret needed", seconds(10), true, false, false, Bytes{}},
      {"50 s after show", seconds(50), true, false, false, std::nullopt},
      {"the phone cannot be unlocked from here", seconds(10), false, false, false, std::nullopt},
      {"a secret is needed and none is remembered", seconds(10), true, true, false, std::nullopt},
      {"a secret is needed and one is remembered", seconds(10), true, true, true, pin},
      {"no secret needed, one remembered", seconds(10), true, false, true, Bytes{}},
  };
  makeControl();
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const char* device = devices[i++ % 2];
    // Devices come round again every second case, so a secret from an earlier one would otherwise
    // still be remembered.
    store->secrets.clear();
    if (c.remembered) store->secrets[device] = "2468";
    FakePhone::Script script = silent();
    script.answersUnlocks = false;
    Phone phone = linkPhone(device, "Pixel", script);
    send(phone, R"({"supported":true})");
    control->showPhone();
    run();
    // The phone shows the prompt and keeps it until just before the refusal, so a request is
    // still under way when the refusal comes.
    advance(seconds(1));
    send(phone, R"({"asking":true})");
    // The three steps add up to c.after: 1 s to the prompt, c.after - 2 s with the prompt shown, 1
    // s to the refusal. For 50 s that is 1 + 48 + 1. The last second must stay below the 3 s
    // allowed after a prompt, or the request would time out before the refusal.
    advance(c.after - seconds(2));
    send(phone, R"({})");
    advance(seconds(1));
    JsonValue refusal = {
        {"reason", "locked"}, {"locked", true}, {"unlock", c.canUnlock}, {"secure", c.secure}};
    send(phone, jsonText(refusal));
    run();
    EXPECT_EQ(screen(), PhoneScreen::ended("locked"));
    const auto unlocks = sent(phone, MsgType::phoneUnlock);
    if (c.unlock) {
      EXPECT_EQ(unlocks, std::vector<Bytes>{*c.unlock});
    } else {
      EXPECT_TRUE(unlocks.empty());
    }

    // Closes the window so that the next case starts its own showing, with its own 45 s.
    window()->userClose();
    run();
  }
}

TEST_F(PhoneStateTest, TheAutomaticUnlockHappensOncePerShow) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  send(phone, R"({"supported":true})");
  control->showPhone();
  run();
  const std::string refusal = R"({"reason":"locked","locked":true,"unlock":true})";
  send(phone, refusal);
  ASSERT_EQ(sent(phone, MsgType::phoneUnlock).size(), 1u);
  // The phone takes the unlock and reports itself unlocked: the host asks again, and the phone
  // refuses once more, within the same 45 s.
  send(phone, R"({"reason":"locked","locked":false,"unlock":true})");
  ASSERT_EQ(screen(), PhoneScreen(Kind::requesting));
  // The second refusal matches the first in every field, so only the memory of the earlier attempt
  // can hold back another unlock. Without it, phone and host could go round in circles.
  send(phone, refusal);
  EXPECT_EQ(screen(), PhoneScreen::ended("locked"));
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock).size(), 1u);
}

TEST_F(PhoneStateTest, OnceUnlockedAfterALockedEndItAsksAgain) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  send(phone, R"({"supported":true,"locked":true})");
  control->showPhone();
  run();
  advance(seconds(1));
  // Leaves out "unlock", so the host has no way to unlock the phone itself and the showing simply
  // ends as locked.
  send(phone, R"({"locked":true,"reason":"locked"})");
  ASSERT_EQ(screen(), PhoneScreen::ended("locked"));
  ASSERT_EQ(sent(phone, MsgType::phoneShare).size(), 1u);

  // The phone still repeats its old reason here. The change to unlocked is what counts, and it
  // sends a second request equal to the first.
  const auto lines = send(phone, R"({"locked":false,"reason":"locked"})");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "host: the phone is unlocked: asking for its screen again"),
            lines.end());
  EXPECT_EQ(sent(phone, MsgType::phoneShare), (std::vector<Bytes>{kStart, kStart}));
  EXPECT_EQ(screen(), PhoneScreen(Kind::requesting));
}

TEST_F(PhoneStateTest, UnlockedWithoutAWindowOrAfterAnotherEndDoesNotAskAgain) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", silent());
  send(phone, R"({"supported":true,"locked":true})");
  control->showPhone();
  run();
  send(phone, R"({"locked":true,"reason":"denied"})");
  send(phone, R"({"locked":false})");
  EXPECT_EQ(sent(phone, MsgType::phoneShare).size(), 1u) << "it ended for another reason";

  // Locks the phone again first: asking again depends on the change from locked to unlocked, and a
  // phone already unlocked would prove nothing about the closed window.
  send(phone, R"({"locked":true})");
  control->showPhone();
  run();
  send(phone, R"({"locked":true,"reason":"locked"})");
  window()->userClose();
  run();
  send(phone, R"({"locked":false})");
  EXPECT_EQ(sent(phone, MsgType::phoneShare).size(), 2u) << "the window was closed";
}

TEST_F(PhoneStateTest, APhoneThatStartsSharingOpensTheWindowWithoutActivating) {
  makeControl();
  Phone phone = linkPhone(kA);
  send(phone, R"({"supported":true})");
  EXPECT_EQ(window(), nullptr);
  send(phone, R"({"sharing":true})");
  ASSERT_NE(window(), nullptr);
  // Each entry holds whether that showing activated the window. Sharing begun at the phone must
  // not take the focus, whereas opening on link below records true.
  EXPECT_EQ(window()->shows, std::vector<bool>{false});
  EXPECT_TRUE(hostState->phoneWindowOpen.get());
  EXPECT_EQ(screen(), PhoneScreen(Kind::sharing));
  EXPECT_EQ(window()->updates.back().screen, PhoneScreen(Kind::sharing));
}

TEST_F(PhoneStateTest, OpenOnLinkShowsTheFirstIdleStateOfEachLinkOnce) {
  openPhoneOnLink = true;
  makeControl();
  Phone a = linkPhone(kA, "Pixel", silent());
  // An unsupported state does not use up the one opening of the link, so the supported state that
  // follows still opens the window.
  send(a, R"({"supported":false})");
  EXPECT_EQ(window(), nullptr) << "an unsupported phone is not opened";
  send(a, R"({"supported":true})");
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->shows, std::vector<bool>{true});
  EXPECT_EQ(sent(a, MsgType::phoneShare), std::vector<Bytes>{kStart});
  window()->userClose();
  run();
  send(a, R"({"supported":true})");
  EXPECT_EQ(windows->size(), 1u) << "once per link";

  Phone b = linkPhone(kB, "Other", silent());
  send(b, R"({"supported":true})");
  EXPECT_EQ(windows->size(), 2u) << "again for the next link";
  EXPECT_EQ(sent(b, MsgType::phoneShare), std::vector<Bytes>{kStart});

  // Never while a window is open.
  Phone c = linkPhone(kC, "Third", silent());
  send(c, R"({"supported":true})");
  EXPECT_EQ(windows->size(), 2u);
  EXPECT_TRUE(sent(c, MsgType::phoneShare).empty());
}

TEST_F(PhoneStateTest, ALostSharingLinkClosesTheWindowQuietlyAfterAMinute) {
  makeControl();
  Phone phone = linkPhone(kA);
  send(phone, R"({"supported":true,"sharing":true})");
  ASSERT_NE(window(), nullptr);
  // Earlier steps may have flushed the video already, so the test looks for growth from here and
  // not for a fixed count.
  const std::size_t flushes = fakeLayer->flushes.size();
  phone.phone->peer().close();
  run();
  EXPECT_EQ(phoneState(), defaultPhoneState());
  EXPECT_EQ(window()->linksLost, std::vector<bool>{true});
  EXPECT_GT(fakeLayer->flushes.size(), flushes) << "the video is reset";
  advance(PhoneScreenControl::kGoneWindowClose - seconds(0.1));
  EXPECT_FALSE(window()->closed);
  advance(seconds(0.1));
  EXPECT_TRUE(window()->closed);
  // The control closes the window by the quiet call, not by the way a user's close takes, and only
  // then does the screen turn to notLinked.
  EXPECT_EQ(window()->calls.back(), "closeQuietly");
  EXPECT_FALSE(hostState->phoneWindowOpen.get());
  EXPECT_EQ(screen(), PhoneScreen(Kind::notLinked));
}

TEST_F(PhoneStateTest, AWindowWhoseLinkCameBackOrWasNotSharingStays) {
  makeControl();
  Phone phone = linkPhone(kA);
  send(phone, R"({"supported":true,"sharing":true})");
  phone.phone->peer().close();
  run();
  advance(seconds(30));
  Phone again = linkPhone(kA);
  // 30 s before the new link and 40 s after it make 70 s, past the minute. The window stays
  // although the phone has not reported sharing again.
  advance(seconds(40));
  EXPECT_FALSE(window()->closed) << "a phone linked again within the minute";

  // A link lost while not sharing leaves the window to the user.
  send(again, R"({"supported":true})");
  again.phone->peer().close();
  run();
  EXPECT_EQ(window()->linksLost, (std::vector<bool>{true, false}));
  advance(seconds(120));
  EXPECT_FALSE(window()->closed);
  EXPECT_TRUE(hostState->phoneWindowOpen.get());
}

TEST_F(PhoneStateTest, OnlyTheLiveLinksStatesAndAnswersCountButEveryLinksVideoIsShown) {
  makeControl();
  Phone live = linkPhone(kA);
  send(live, R"({"supported":true,"sharing":true,"control":true})");
  ASSERT_NE(window(), nullptr);
  // connectPhone() leaves the first link live, unlike linkPhone(), which hands over to the new
  // phone. The assertion below it guards this, as the rest of the test depends on having one live
  // link and one beside it.
  Phone beside = connectPhone(kB, "Beside");
  ASSERT_EQ(controller->active(), live.session);

  EXPECT_TRUE(send(beside, R"({"sharing":false,"reason":"denied"})").empty());
  ::testing::internal::CaptureStderr();
  beside.phone->sendUnlockResult("ok");
  run();
  EXPECT_TRUE(hostLines(::testing::internal::GetCapturedStderr()).empty());
  EXPECT_TRUE(phoneState().sharing);
  EXPECT_EQ(screen(), PhoneScreen(Kind::sharing));

  // Video: configurations and frames of both reach the phone video; only the live one's
  // configuration reshapes the window.
  beside.phone->sendConfig();
  beside.phone->sendFrames(1);
  run();
  EXPECT_TRUE(window()->configs.empty());
  EXPECT_EQ(fakeLayer->samples.size(), 1u);
  live.phone->sendConfig();
  run();
  ASSERT_EQ(window()->configs.size(), 1u);
  EXPECT_EQ(window()->configs[0].width, 96);
  EXPECT_EQ(window()->configs[0].height, 160);
  live.phone->sendFrames(2);
  run();
  // One frame from the phone beside and two from the live one: the samples of both links add up in
  // the same layer.
  EXPECT_EQ(fakeLayer->samples.size(), 3u);

  // Payloads that do not parse are dropped without a word.
  ::testing::internal::CaptureStderr();
  // Sent through the peer directly, because the fake phone's own calls build well-formed records.
  // The counts afterwards must be the same as before.
  live.phone->peer().sendRecord(MsgType::phoneVideoConfig, Bytes{9, 0, 0});
  live.phone->peer().sendRecord(MsgType::phoneVideoFrame, Bytes{0, 0, 0, 1});
  run();
  EXPECT_TRUE(hostLines(::testing::internal::GetCapturedStderr()).empty());
  EXPECT_EQ(window()->configs.size(), 1u);
  EXPECT_EQ(fakeLayer->samples.size(), 3u);
}

}  // namespace
}  // namespace tessaranth::test
