/*
 * Pins the texts that a PhoneScreen gives for each state of showing the phone: headline, menu
 * title, ask label and explaining sentence. A screen is a kind plus, once ended, a reason string,
 * and both together choose the words. The headline takes the phone's name, while the sentence
 * depends in some states on whether control is on and whether sharing starts by itself. The
 * remaining tests cover equality, the defaults and how a name is inserted. Changing any wording
 * means changing these tables with it.
 */
#include "phone/phone_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

using Kind = PhoneScreen::Kind;

// Every state with its headline for the phone "Pixel", its menu title and its ask label.
TEST(PhoneScreenTest, EveryStateHasItsHeadlineMenuTitleAndAskLabel) {
  struct Case {
    PhoneScreen screen;
    const char* title;
    const char* menu;
    const char* ask;
  };
  // Until a screen has ended, the ask label stays the same. After that the reason picks one of
  // three wordings: "denied", "timeout" and "noAnswer" ask again, "unreachable" and "error" try
  // again, the others show again. Headline and label are chosen separately: "unreachable" shares
  // its headline with "timeout" but not its label. Reasons match by exact spelling, so "Denied"
  // and "no_answer" land in the general row, as does an ended kind built without a reason.
  const Case cases[] = {
      {PhoneScreen(Kind::notLinked), "Your phone isn't linked", "Show Phone Screen",
       "Show my phone"},
      {PhoneScreen(Kind::reachable), "Show Pixel here", "Show Phone Screen", "Show my phone"},
      {PhoneScreen(Kind::reaching), "Reaching Pixel…", "Reaching Your Phone…", "Show my phone"},
      {PhoneScreen(Kind::connecting), "Checking Pixel…", "Show Phone Screen", "Show my phone"},
      {PhoneScreen(Kind::unsupported), "Not available on Pixel", "Show Phone Screen",
       "Show my phone"},
      {PhoneScreen(Kind::ready), "Show Pixel here", "Show Phone Screen", "Show my phone"},
      {PhoneScreen(Kind::requesting), "Asking Pixel…", "Waiting for Your Phone…", "Show my phone"},
      {PhoneScreen(Kind::asking), "Allow it on Pixel", "Waiting for Your Phone…", "Show my phone"},
      {PhoneScreen(Kind::sharing), "Pixel is on screen", "Show Phone Window", "Show my phone"},
      {PhoneScreen::ended("denied"), "Pixel said no", "Ask Phone Again", "Ask again"},
      {PhoneScreen::ended("stopped"), "Stopped on Pixel", "Show Phone Again", "Show phone again"},
      {PhoneScreen::ended("locked"), "Pixel is locked", "Show Phone Again", "Show phone again"},
      {PhoneScreen::ended("timeout"), "No answer from Pixel", "Ask Phone Again", "Ask again"},
      {PhoneScreen::ended("noAnswer"), "No answer from Pixel", "Ask Phone Again", "Ask again"},
      {PhoneScreen::ended("unreachable"), "No answer from Pixel", "Try Phone Screen Again",
       "Try again"},
      {PhoneScreen::ended("error"), "Pixel couldn't share", "Try Phone Screen Again", "Try again"},
      {PhoneScreen::ended("gone"), "Sharing ended", "Show Phone Again", "Show phone again"},
      // Any other reason, a differently written known one and the empty one get the general
      // texts.
      {PhoneScreen::ended("user"), "Not showing Pixel", "Show Phone Again", "Show phone again"},
      {PhoneScreen::ended("Denied"), "Not showing Pixel", "Show Phone Again", "Show phone again"},
      {PhoneScreen::ended("no_answer"), "Not showing Pixel", "Show Phone Again",
       "Show phone again"},
      {PhoneScreen::ended(""), "Not showing Pixel", "Show Phone Again", "Show phone again"},
      {PhoneScreen(Kind::ended), "Not showing Pixel", "Show Phone Again", "Show phone again"},
  };
  // The expected headline labels all three checks, but some rows share one, so compare the menu
  // title as well to find the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(c.screen.title("Pixel"), c.title) << c.title;
    EXPECT_EQ(c.screen.menuTitle(), c.menu) << c.title;
    EXPECT_EQ(c.screen.askTitle(), c.ask) << c.title;
  }
}

TEST(PhoneScreenTest, EveryStateExplainsItselfInThisComputersWords) {
  struct Case {
    PhoneScreen screen;
    bool control;
    bool startsItself;
    const char* detail;
  };
  // Sentences used by more than one row or checked again after the table are named here, so that a
  // change of wording is made once.
  const char* reachableManual =
      "It isn't linked right now: Vembarlow reaches it, then Android asks you to tap Start on the "
      "phone.";
  const char* askingManual =
      "Tap Allow, then Start. Android asks every time, so nothing is shared without you.";
  const char* viewOnly =
      "In its own window, view only: turn on Control in Vembarlow on the phone to use it from "
      "here.";
  // Serves both "timeout" and "noAnswer", which read alike in every text.
  const char* noAnswer = "Nobody tapped Allow in time. Ask again with the phone in your hand.";
  // The sentence for every reason without its own text. It says that the user stopped it here, so
  // a new reason with another cause needs its own entry, or it will be shown this one.
  const char* other = "You stopped it on this computer. Show it again any time.";
  // The columns are control, then startsItself. For reachable, reaching and asking, the paired
  // rows turn on startsItself: with it the phone goes ahead alone, without it the sentence tells
  // the user what to tap. Sharing turns on control instead: true says that mouse and keyboard
  // drive the phone, false says view only. Rows for these states set the two flags to opposite
  // values, so a swapped pair of arguments would show up.
  const Case cases[] = {
      {PhoneScreen(Kind::notLinked), true, true,
       "Open Vembarlow on the phone once. After that, show it from here any time it's on and "
       "online, without opening the app."},
      {PhoneScreen(Kind::reachable), false, true,
       "It isn't linked right now: Vembarlow reaches it, and it starts by itself."},
      {PhoneScreen(Kind::reachable), true, false, reachableManual},
      {PhoneScreen(Kind::reaching), false, true,
       "Vembarlow on the phone links by itself and starts showing it."},
      {PhoneScreen(Kind::reaching), true, false,
       "Vembarlow on the phone links by itself, then asks you to tap Start."},
      {PhoneScreen(Kind::connecting), false, false, "A moment while it says what it can do."},
      {PhoneScreen(Kind::unsupported), true, true,
       "Vembarlow on this phone doesn't show its screen on a computer."},
      {PhoneScreen(Kind::ready), false, true,
       "Its screen, in its own frame in a window here. Your mouse and keyboard drive it."},
      {PhoneScreen(Kind::requesting), true, true,
       "Vembarlow on the phone shows a prompt (or a notification, if it's closed)."},
      {PhoneScreen(Kind::asking), false, true,
       "Vembarlow on the phone is answering Android's prompt."},
      {PhoneScreen(Kind::asking), true, false, askingManual},
      {PhoneScreen(Kind::sharing), true, false,
       "In its own window. Your mouse and keyboard drive it."},
      {PhoneScreen(Kind::sharing), false, true, viewOnly},
      {PhoneScreen::ended("denied"), true, true,
       "Ask again when you're ready to tap Allow on the phone."},
      {PhoneScreen::ended("stopped"), false, false,
       "Sharing was stopped on the phone. Show it again any time."},
      {PhoneScreen::ended("locked"), false, false,
       "Unlock it from the phone window with its PIN, or on the phone: the picture comes back "
       "by itself."},
      {PhoneScreen::ended("timeout"), false, false, noAnswer},
      {PhoneScreen::ended("noAnswer"), true, true, noAnswer},
      {PhoneScreen::ended("unreachable"), false, false,
       "It may be off or offline, or standing by is turned off on it. Open Vembarlow on the "
       "phone to link it."},
      {PhoneScreen::ended("error"), false, false,
       "The phone couldn't capture its screen. Try again."},
      {PhoneScreen::ended("gone"), false, false,
       "The link was away too long, so the phone stopped sharing."},
      {PhoneScreen::ended("Denied"), false, false, other},
      {PhoneScreen::ended(""), true, true, other},
  };
  for (const auto& c : cases) {
    // The flags are printed because a headline alone can't tell apart two rows of the same state.
    EXPECT_EQ(c.screen.detail("Pixel", c.control, c.startsItself), c.detail)
        << c.screen.title("Pixel") << " control " << c.control << " startsItself "
        << c.startsItself;
    // The name never appears in a sentence.
    EXPECT_EQ(c.screen.detail("Anna's Pixel", c.control, c.startsItself), c.detail);
  }
  // The flags matter only where the table says: every other state reads the same under all four.
  for (const auto& screen :
       {PhoneScreen(Kind::notLinked), PhoneScreen(Kind::connecting), PhoneScreen(Kind::ready),
        PhoneScreen(Kind::requesting), PhoneScreen::ended("denied"), PhoneScreen::ended("x")}) {
    // The sentence with both flags off is the reference for all four combinations. "x" stands in
    // for the unknown reasons, and ready belongs here too: its sentence mentions mouse and
    // keyboard even when control is off.
    const auto first = screen.detail("P", false, false);
    for (bool control : {false, true}) {
      for (bool starts : {false, true}) EXPECT_EQ(screen.detail("P", control, starts), first);
    }
  }
  // Completes the sharing rows: the table has view only with startsItself on, this has it off, so
  // without control that flag makes no difference.
  EXPECT_EQ(PhoneScreen(Kind::sharing).detail("P", false, false), viewOnly);
  EXPECT_EQ(PhoneScreen(Kind::reachable).detail("P", true, false), reachableManual);
}

// Equality covers both the kind and the reason, and reasons compare by exact spelling, the same
// way the texts are chosen.
TEST(PhoneScreenTest, EndedStatesAreEqualWhenTheirReasonsAre) {
  EXPECT_EQ(PhoneScreen::ended("denied"), PhoneScreen::ended("denied"));
  EXPECT_NE(PhoneScreen::ended("denied"), PhoneScreen::ended("stopped"));
  EXPECT_NE(PhoneScreen::ended("denied"), PhoneScreen::ended("Denied"));
  EXPECT_NE(PhoneScreen::ended("denied"), PhoneScreen(Kind::ready));
  EXPECT_EQ(PhoneScreen(Kind::ready), PhoneScreen(Kind::ready));
  EXPECT_NE(PhoneScreen(Kind::ready), PhoneScreen(Kind::reachable));
  // An ended screen without a reason and one with an empty reason are the same value, so code
  // can't tell "no reason given" from "reason was empty".
  EXPECT_EQ(PhoneScreen::ended(""), PhoneScreen(Kind::ended));
  // A default-built screen starts as not linked, so it offers a valid headline before anything is
  // known about a phone.
  EXPECT_EQ(PhoneScreen(), PhoneScreen(Kind::notLinked));
  EXPECT_EQ(PhoneScreen::ended("gone").kind(), Kind::ended);
  EXPECT_EQ(PhoneScreen::ended("gone").reason(), "gone");
  // For a kind that hasn't ended the reason is empty, so it can be read without checking the kind
  // first.
  EXPECT_EQ(PhoneScreen(Kind::sharing).reason(), "");
}

TEST(PhoneScreenTest, TheNameIsInsertedUnchanged) {
  EXPECT_EQ(PhoneScreen(Kind::sharing).title(""), " is on screen");
  // Nothing is trimmed: the spaces around the name add to those of the sentence, giving two on
  // each side.
  EXPECT_EQ(PhoneScreen(Kind::ready).title(" Pixel "), "Show  Pixel  here");
  // Reachable and ready share headline and menu title; their sentences differ.
  const PhoneScreen reachable(Kind::reachable);
  const PhoneScreen ready(Kind::ready);
  EXPECT_EQ(reachable.title("P"), ready.title("P"));
  EXPECT_EQ(reachable.menuTitle(), ready.menuTitle());
  // Headline and menu title can't tell these two apart, so only the sentence lets the user know
  // that the phone must be reached first.
  EXPECT_NE(reachable.detail("P", true, true), ready.detail("P", true, true));
}

}  // namespace
}  // namespace tessaranth
