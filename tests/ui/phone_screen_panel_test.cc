/*
 * Checks how the phone panel turns a state into a light, buttons, texts and a phone's name, on two
 * levels. Static functions such as led, buttons and phoneName are given plain values from tables,
 * while the live panel is read after values are written into FakeHostUi. Those values reach the
 * panel without a call to it, and clicks travel the other way, from its buttons to the host's
 * counters. Events are run where a test needs the panel laid out before it reads on.
 */
#include "ui/phone_screen_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "support/ui/fake_host_ui.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/panel_row.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using Kind = PhoneScreen::Kind;
using Action = PhoneScreenPanel::Action;
using ButtonKind = VemButton::Kind;

// A seenAt of 0 means never seen and leaves lastSeen unset. Every device gets the same pairedAt,
// so a test can't tell devices apart by pairing date, only by lastSeen or by their order in a
// list.
PairedDevice device(const std::string& id, const std::string& name,
                    std::optional<std::string> kind = std::nullopt, int seenAt = 0) {
  PairedDevice d;
  d.id = id;
  d.name = name;
  d.kind = std::move(kind);
  d.pairedAt = WallTime(std::chrono::seconds(1'700'000'000));
  if (seenAt) d.lastSeen = WallTime(std::chrono::seconds(seenAt));
  return d;
}

class PhoneScreenPanelTest : public ::testing::Test {
 protected:
  PhoneScreenPanelTest() {
    host.phoneComposed = true;
    panel.setPalette(MainWindow::darkPalette());
    panel.resize(460, panel.sizeHint().height());
    // The panel has to be shown for good: isVisible() on a button is true only while its ancestors
    // are visible too.
    panel.show();
    QApplication::processEvents();
  }
  void click(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  }

  // The panel is built from the host, so the host has to be declared first; that also makes it
  // outlive the panel.
  FakeHostUi host;
  PhoneScreenPanel panel{host};
};

TEST_F(PhoneScreenPanelTest, TheLightOfEveryState) {
  // Among the ended reasons only the exact words denied and error give red; the others listed fall
  // to amber.
  const std::vector<std::pair<PhoneScreen, QColor>> cases = {
      {PhoneScreen(Kind::notLinked), Vem::ink3()},
      {PhoneScreen(Kind::unsupported), Vem::ink3()},
      {PhoneScreen(Kind::reachable), Vem::teal()},
      {PhoneScreen(Kind::ready), Vem::teal()},
      {PhoneScreen(Kind::reaching), Vem::amber()},
      {PhoneScreen(Kind::connecting), Vem::amber()},
      {PhoneScreen(Kind::requesting), Vem::amber()},
      {PhoneScreen(Kind::asking), Vem::amber()},
      {PhoneScreen(Kind::sharing), Vem::green()},
      {PhoneScreen::ended("denied"), Vem::red()},
      {PhoneScreen::ended("error"), Vem::red()},
      {PhoneScreen::ended("Denied"), Vem::amber()},  // compared exactly
      {PhoneScreen::ended("timeout"), Vem::amber()},
      {PhoneScreen::ended("gone"), Vem::amber()},
      {PhoneScreen::ended("stopped"), Vem::amber()},
      {PhoneScreen::ended(""), Vem::amber()},
  };
  for (const auto& [screen, colour] : cases) {
    SCOPED_TRACE(screen.title("Pixel"));
    EXPECT_EQ(PhoneScreenPanel::led(screen), colour);
    // No events run between this and the reads below, so the row has to follow the assignment at
    // once.
    host.phoneScreen() = screen;
    EXPECT_EQ(panel.row().light(), colour);
    // Colour and lit state are separate: unsupported has the same colour as notLinked, yet its
    // light is on.
    EXPECT_EQ(panel.row().isLit(), screen.kind() != Kind::notLinked);
  }
}

TEST_F(PhoneScreenPanelTest, TheButtonsOfEveryState) {
  const QString tip =
      "Asks Pixel to show its screen here. Android asks you to allow it every time.";
  using B = PhoneScreenPanel::Button;
  // The values stand for label, look, enabled, action and tooltip, in that order.
  const B disabled{"Show my phone", ButtonKind::neutral, false, Action::none, {}};
  const B cancel{"Cancel", ButtonKind::neutral, true, Action::stop, {}};
  // Next to Cancel this button is neutral; while sharing, the same label comes as the primary
  // button, so that case spells it out below.
  const B plainWindow{"Show window", ButtonKind::neutral, true, Action::show, {}};
  // The vectors are compared element by element, so order counts: where there are two buttons, the
  // one that stops comes first. Asking, asking again and showing the window all use Action::show.
  const std::vector<std::pair<PhoneScreen, std::vector<B>>> cases = {
      {PhoneScreen(Kind::notLinked), {disabled}},
      {PhoneScreen(Kind::connecting), {disabled}},
      {PhoneScreen(Kind::unsupported), {disabled}},
      {PhoneScreen(Kind::reachable),
       {{"Show my phone", ButtonKind::primary, true, Action::show, tip}}},
      {PhoneScreen(Kind::ready), {{"Show my phone", ButtonKind::primary, true, Action::show, tip}}},
      {PhoneScreen::ended("denied"), {{"Ask again", ButtonKind::primary, true, Action::show, tip}}},
      {PhoneScreen::ended("error"), {{"Try again", ButtonKind::primary, true, Action::show, tip}}},
      {PhoneScreen::ended("gone"),
       {{"Show phone again", ButtonKind::primary, true, Action::show, tip}}},
      {PhoneScreen(Kind::reaching), {cancel, plainWindow}},
      {PhoneScreen(Kind::requesting), {cancel, plainWindow}},
      {PhoneScreen(Kind::asking), {cancel, plainWindow}},
      {PhoneScreen(Kind::sharing),
       {{"Stop", ButtonKind::neutral, true, Action::stop,
         "Stops sharing. The window stays, with Show phone again."},
        {"Show window", ButtonKind::primary, true, Action::show, {}}}},
  };
  for (const auto& [screen, buttons] : cases) {
    SCOPED_TRACE(screen.title("Pixel"));
    EXPECT_EQ(PhoneScreenPanel::buttons(screen, "Pixel"), buttons);
  }
}

TEST_F(PhoneScreenPanelTest, TheRowShowsTheStatesTextsAndItsButtonsActOnTheHost) {
  host.state().link = FakeHostUi::link("Pixel");
  host.phoneControl() = false;
  host.phoneScreen() = PhoneScreen(Kind::sharing);
  // The layout places the buttons when events run, and the comparison of their x positions below
  // relies on it.
  QApplication::processEvents();
  EXPECT_EQ(panel.row().title(), "Pixel is on screen");
  EXPECT_EQ(panel.row().detail(),
            "In its own window, view only: turn on Control in Vembarlow on the phone to use it "
            "from here.");
  EXPECT_EQ(panel.row().detailColor(), Vem::ink2());
  EXPECT_EQ(panel.firstButton().label(), "Stop");
  EXPECT_FALSE(panel.firstButton().isPrimary());
  EXPECT_EQ(panel.secondButton().label(), "Show window");
  EXPECT_TRUE(panel.secondButton().isPrimary());
  EXPECT_TRUE(panel.secondButton().isVisible());
  EXPECT_LT(panel.firstButton().x(), panel.secondButton().x());
  click(panel.firstButton());
  // The counters run on through the whole test: one stop and one show here, then a second show
  // from Ask again, with the stops still at 1.
  EXPECT_EQ(host.phoneStops, 1);
  click(panel.secondButton());
  EXPECT_EQ(host.phoneShows, 1);

  // Only the control flag changes here, so the detail has to follow it without a new screen state.
  host.phoneControl() = true;
  EXPECT_EQ(panel.row().detail(), "In its own window. Your mouse and keyboard drive it.");

  host.phoneScreen() = PhoneScreen::ended("denied");
  QApplication::processEvents();
  EXPECT_EQ(panel.row().title(), "Pixel said no");
  EXPECT_EQ(panel.firstButton().label(), "Ask again");
  // A state with a single button has to hide the second one left over from sharing.
  EXPECT_FALSE(panel.secondButton().isVisible());
  click(panel.firstButton());
  EXPECT_EQ(host.phoneShows, 2);
  EXPECT_EQ(host.phoneStops, 1);

  // A phone not linked: one disabled button that does nothing.
  host.state().link = std::nullopt;
  host.phoneScreen() = PhoneScreen(Kind::notLinked);
  QApplication::processEvents();
  EXPECT_FALSE(panel.firstButton().isEnabled());
  EXPECT_FALSE(panel.row().isLit());
  EXPECT_EQ(panel.row().title(), "Your phone isn't linked");
  // Built with no phone anywhere, the texts say "your phone".
  host.phoneScreen() = PhoneScreen(Kind::reachable);
  EXPECT_EQ(panel.row().title(), "Show your phone here");
}

// The name is chosen in steps: the linked phone, then a phone standing by, then a paired phone,
// and last the words "your phone". Computers, of kind mac or linux, are passed over at every step,
// while no kind or another kind counts as a phone.
TEST_F(PhoneScreenPanelTest, ThePhonesName) {
  // This computer has the latest last-seen date of all, so a choice by date that let computers in
  // would pick it.
  const PairedDevice mac = device("aa01", "Studio Mac", "mac", 1'800'000'000);
  const PairedDevice box = device("aa02", "Workstation", "linux");
  const PairedDevice pixel = device("aa03", "Pixel", std::nullopt, 1'750'000'000);
  // The id is in capitals while the standby sets below hold aa04, so it has to be lowered before
  // the lookup.
  const PairedDevice galaxy = device("AA04", "Galaxy", std::nullopt, 1'760'000'000);
  const PairedDevice tablet = device("aa05", "Tablet", "tablet");
  struct Case {
    std::string name;
    std::optional<HostLink> link;
    std::vector<PairedDevice> devices;
    std::set<std::string> standby;
    std::string expected;
  };
  // With both phones standing by, Galaxy wins with 1'760'000'000 over 1'750'000'000 although it is
  // second in the list. Among phones that are merely paired the last-seen date doesn't decide:
  // Tablet, never seen, comes before Pixel.
  const std::vector<Case> cases = {
      {"the linked phone", FakeHostUi::link("Live Phone"), {pixel}, {"aa03"}, "Live Phone"},
      {"a computer's link is skipped for the standing-by phone",
       FakeHostUi::link("Studio", "mac"),
       {mac, pixel, galaxy},
       {"aa03", "aa04"},
       "Galaxy"},
      {"standing by, ids in lower case", std::nullopt, {pixel, galaxy}, {"aa04"}, "Galaxy"},
      {"standing by, seen last wins", std::nullopt, {pixel, galaxy}, {"aa03", "aa04"}, "Galaxy"},
      {"a computer standing by does not count", std::nullopt, {mac, pixel}, {"aa01"}, "Pixel"},
      {"else the newest paired phone",
       FakeHostUi::link("Studio", "linux"),
       {mac, box, pixel},
       {},
       "Pixel"},
      {"another kind counts as a phone", std::nullopt, {mac, tablet, pixel}, {}, "Tablet"},
      {"no phone at all", std::nullopt, {mac, box}, {}, "your phone"},
      {"nothing paired", std::nullopt, {}, {}, "your phone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneScreenPanel::phoneName(c.link, c.devices, c.standby), c.expected) << c.name;
  }
  // On equal dates the earlier in the list stands by.
  const PairedDevice first = device("bb01", "First");
  const PairedDevice second = device("bb02", "Second");
  // Neither device has a last-seen date, which counts as a tie, so a later entry must not displace
  // an earlier equal one.
  EXPECT_EQ(PhoneScreenPanel::standbyPhone({first, second}, {"bb01", "bb02"})->name, "First");

  // The panel reads the same values.
  host.state().devices = std::vector<PairedDevice>{mac, pixel};
  // Ready is a state without a link in this test, so the name has to come from the paired devices,
  // past the computer that is first in the list.
  host.phoneScreen() = PhoneScreen(Kind::ready);
  EXPECT_EQ(panel.row().title(), "Show Pixel here");
  EXPECT_EQ(panel.firstButton().toolTip(),
            "Asks Pixel to show its screen here. Android asks you to allow it every time.");
}

TEST_F(PhoneScreenPanelTest, IsOneRowAsTheLayoutWeighsIt) {
  EXPECT_EQ(panel.contentLayout()->count(), 1);
  EXPECT_EQ(panel.contentLayout()->itemAt(0)->widget(), &panel.row());
  MainLayout::Inputs inputs = MainLayout::inputs(host.state(), false);
  // MainLayout gets its count from the state and never sees the panel, so the two have to be kept
  // in step by hand: a second row in the panel needs a matching change there.
  EXPECT_EQ(MainLayout::rows(Section::phone, inputs), 1);
}

}  // namespace
}  // namespace tessaranth::ui
