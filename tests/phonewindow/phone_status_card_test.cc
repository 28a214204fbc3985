/*
 * Sets fields of a chrome model and checks what the status card makes of them. The tests read the
 * card right after an assignment, since the card follows its model without a refresh call. The
 * state table compares the static content worked out from the model first, then the widgets that
 * show it. Clicks come back as names in a list, rendered images are probed at single points, and
 * long titles are measured line by line. Where wrapping after a show or a very long name matters,
 * the event loop runs before the lines are read.
 */
#include "phonewindow/phone_status_card.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "phone_window_checks.h"
#include "support/ui/ui_render.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/plain_text.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using Buttons = PhoneStatusCard::Buttons;
using Kind = PhoneScreen::Kind;
using testing::keepImageOnFailure;
using testing::near;
using testing::pixelAt;
using testing::renderWidget;

// Tail of the expected detail in the rows that are neither linked nor relinking. The words before
// it differ: a lock gets its own explanation, the other cases get "The link went too."
const std::string kLinkAgain = "Open Vembarlow on the phone to link it, then show it again here.";

// The model and the list come before the card because members are built in this order and
// destroyed in reverse: the card is given the model, and its callbacks write to the list.
struct CardRig {
  PhoneChromeModel model;
  std::vector<std::string> fired;
  // The callbacks are matched by position: ask again, stop, close, unlock, forget. Swapping two of
  // them would still compile where the signatures agree, and the click test would then see the
  // wrong names.
  PhoneStatusCard card{
      model,
      {[this] { fired.emplace_back("askAgain"); }, [this] { fired.emplace_back("stop"); },
       [this] { fired.emplace_back("close"); },
       [this](std::optional<std::string>, bool) { fired.emplace_back("unlock"); },
       [this] { fired.emplace_back("forget"); }}};
  CardRig() {
    model.name = "Pixel";
    model.canRemember = true;
    // The corner probes and the title's width limit are worked out from 360 by 640, so another
    // size here needs new numbers there.
    card.resize(360, 640);
  }
  // Fields not set here, such as lastEnded, hasVideo, hadVideo and locked, keep what an earlier
  // step left. Leaving out the last arguments doesn't keep the old values: it sets linked and
  // clears relinking.
  void set(PhoneScreen screen, bool linked = true, bool relinking = false) {
    model.screen = screen;
    model.linked = linked;
    model.relinking = relinking;
  }
};

// The rows also fix which field wins. Relinking beats a missing link, and a missing link beats the
// screen: with the screen unsupported and lastEnded "denied", the title is that of the denied
// ending.
TEST(PhoneStatusCardTest, EachStateHasItsIndicatorLegendTitleDetailLightAndButtons) {
  struct Row {
    const char* what;
    PhoneScreen screen;
    bool linked;
    bool relinking;
    // Matters in the unlinked rows, where it picks the title: "locked" gives the title of that
    // ending, and nothing gives "Pixel isn't linked".
    std::optional<std::string> lastEnded;
    bool hasVideo;
    // True when the ring turns in place of the light. The light still has a colour then, because
    // the legend is drawn in it.
    bool busy;
    std::string legend;
    std::string title;   // empty: the screen's own title for the name
    std::string detail;  // empty: the screen's own detail
    QColor light;
    Buttons buttons;
  };
  const PhoneScreen denied = PhoneScreen::ended("denied");
  const PhoneScreen error = PhoneScreen::ended("error");
  const PhoneScreen stopped = PhoneScreen::ended("stopped");
  // Neighbouring rows differ in little on purpose. The two sharing rows differ in hasVideo alone,
  // and that changes busy from true to false while legend, title and buttons stay the same.
  const Row rows[] = {
      {"relinking", PhoneScreen(Kind::sharing), false, true, std::nullopt, true, true, "Relinking",
       "Reaching Pixel again\u2026", "The picture comes back by itself when the link does.",
       Vem::green(), Buttons::close},
      {"not linked after a lock", PhoneScreen(Kind::ready), false, false, "locked", false, false,
       "Phone screen \u00b7 not linked", PhoneScreen::ended("locked").title("Pixel"),
       "Android stopped sharing when it locked, and the link went too. " + kLinkAgain, Vem::amber(),
       Buttons::close},
      {"not linked after another ending", PhoneScreen(Kind::unsupported), false, false, "denied",
       false, false, "Phone screen \u00b7 not linked", PhoneScreen::ended("denied").title("Pixel"),
       "The link went too. " + kLinkAgain, Vem::red(), Buttons::close},
      {"never linked", PhoneScreen(Kind::notLinked), false, false, std::nullopt, false, false,
       "Phone screen \u00b7 not linked", "Pixel isn't linked", "The link went too. " + kLinkAgain,
       Vem::amber(), Buttons::close},
      {"not linked state while linked", PhoneScreen(Kind::notLinked), true, false, std::nullopt,
       false, false, "Phone screen", "", "", Vem::amber(), Buttons::close},
      {"reachable", PhoneScreen(Kind::reachable), true, false, std::nullopt, false, false,
       "Phone screen", "", "", Vem::amber(), Buttons::closeAndAsk},
      {"reaching", PhoneScreen(Kind::reaching), true, false, std::nullopt, false, false,
       "Phone screen", "", "", Vem::amber(), Buttons::cancel},
      {"connecting", PhoneScreen(Kind::connecting), true, false, std::nullopt, false, true,
       "Phone screen", "", "", Vem::amber(), Buttons::none},
      {"unsupported", PhoneScreen(Kind::unsupported), true, false, std::nullopt, false, false,
       "Phone screen", "", "", Vem::red(), Buttons::close},
      {"ready", PhoneScreen(Kind::ready), true, false, std::nullopt, false, false,
       "Phone screen \u00b7 stopped", "", "Show it again any time.", Vem::amber(),
       Buttons::closeAndAsk},
      {"requesting", PhoneScreen(Kind::requesting), true, false, std::nullopt, false, true,
       "Phone screen \u00b7 waiting", "", "", Vem::amber(), Buttons::cancel},
      {"asking", PhoneScreen(Kind::asking), true, false, std::nullopt, false, true,
       "Phone screen \u00b7 waiting", "", "", Vem::amber(), Buttons::cancel},
      {"sharing without a picture", PhoneScreen(Kind::sharing), true, false, std::nullopt, false,
       true, "Phone screen \u00b7 starting", "Starting the picture\u2026",
       "The first frame is on its way.", Vem::green(), Buttons::none},
      {"sharing with a picture", PhoneScreen(Kind::sharing), true, false, std::nullopt, true, false,
       "Phone screen \u00b7 starting", "Starting the picture\u2026",
       "The first frame is on its way.", Vem::green(), Buttons::none},
      {"denied", denied, true, false, std::nullopt, false, false, "Phone screen \u00b7 not allowed",
       "", "", Vem::red(), Buttons::closeAndAsk},
      {"error", error, true, false, std::nullopt, false, false, "Phone screen \u00b7 stopped", "",
       "", Vem::red(), Buttons::closeAndAsk},
      {"stopped", stopped, true, false, std::nullopt, false, false, "Phone screen \u00b7 stopped",
       "", "", Vem::amber(), Buttons::closeAndAsk},
  };
  CardRig rig;
  // These two go with the false and true passed to detail() below for rows that leave their detail
  // empty; changing one side needs the same change on the other.
  rig.model.control = false;
  rig.model.startsItself = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Written for every row, as set() leaves both fields alone; otherwise the "locked" of an early
    // row would still colour the rows after it.
    rig.model.lastEnded = row.lastEnded;
    rig.model.hasVideo = row.hasVideo;
    rig.set(row.screen, row.linked, row.relinking);
    const PhoneStatusCard::Content c = PhoneStatusCard::content(rig.model);
    EXPECT_EQ(c.busy, row.busy);
    EXPECT_EQ(c.legend, row.legend);
    // An empty title in the table stands for the screen's own title, so a blank one on the card
    // would fail here unless the screen's title were blank too.
    EXPECT_EQ(c.title, row.title.empty() ? row.screen.title("Pixel") : row.title);
    EXPECT_EQ(c.detail, row.detail.empty() ? std::string(row.screen.detail("Pixel", false, true))
                                           : row.detail);
    EXPECT_EQ(c.light, row.light);
    EXPECT_EQ(c.buttons, row.buttons);
    // The ask button's words are compared just for rows that show that button.
    if (row.buttons == Buttons::closeAndAsk) {
      EXPECT_EQ(c.askTitle, row.screen.askTitle());
    }

    // The card shows it.
    EXPECT_EQ(!rig.card.ring()->isHidden(), row.busy);
    EXPECT_EQ(rig.card.ringRunning(), row.busy);
    // While busy it is the light's parent that hides, not the light. isHidden() tells whether a
    // widget itself was hidden, so it works on this card, which is never shown; isVisible() would
    // be false throughout.
    EXPECT_EQ(rig.card.light()->isHidden(), false);
    EXPECT_EQ(rig.card.light()->parentWidget()->isHidden(), row.busy);
    EXPECT_EQ(rig.card.light()->color(), row.light);
    EXPECT_TRUE(rig.card.light()->isLit());
    // Shown in capitals, read as written.
    EXPECT_EQ(rig.card.legend()->text(), Legend::shown(QString::fromStdString(row.legend)));
    EXPECT_EQ(rig.card.legend()->accessibleName().toStdString(), row.legend);
    EXPECT_EQ(rig.card.legend()->color(), row.light);
    EXPECT_EQ(rig.card.title()->text().toStdString(), c.title);
    EXPECT_EQ(rig.card.detail()->text().toStdString(), c.detail);
    // A screen reader reads each text with its words.
    const std::pair<QWidget*, std::string> texts[] = {{rig.card.legend(), row.legend},
                                                      {rig.card.title(), c.title},
                                                      {rig.card.detail(), c.detail}};
    for (const auto& [widget, words] : texts) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(accessible, nullptr);
      EXPECT_EQ(accessible->role(), QAccessible::StaticText) << words;
      EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), words);
    }
  }
}

// The left button has two jobs: labelled "Close" it fires close, labelled "Cancel" it fires stop.
// Comparing labels and fired names together catches a label that goes with the wrong action.
TEST(PhoneStatusCardTest, ButtonsFireTheirActions) {
  struct Row {
    const char* what;
    PhoneScreen screen;
    bool linked;
    std::vector<std::string> labels;  // left to right
    std::vector<std::string> fired;   // by a click on each
  };
  const Row rows[] = {
      {"not linked", PhoneScreen(Kind::ready), false, {"Close"}, {"close"}},
      {"denied",
       PhoneScreen::ended("denied"),
       true,
       {"Close", std::string(PhoneScreen::ended("denied").askTitle())},
       {"close", "askAgain"}},
      {"ready",
       PhoneScreen(Kind::ready),
       true,
       {"Close", std::string(PhoneScreen(Kind::ready).askTitle())},
       {"close", "askAgain"}},
      {"unsupported", PhoneScreen(Kind::unsupported), true, {"Close"}, {"close"}},
      {"reaching", PhoneScreen(Kind::reaching), true, {"Cancel"}, {"stop"}},
      {"requesting", PhoneScreen(Kind::requesting), true, {"Cancel"}, {"stop"}},
      {"connecting", PhoneScreen(Kind::connecting), true, {}, {}},
      {"sharing", PhoneScreen(Kind::sharing), true, {}, {}},
  };
  CardRig rig;
  rig.card.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rig.set(row.screen, row.linked);
    std::vector<VemButton*> shown;
    // Left button first, so the collected labels run left to right like the table's. Hidden
    // buttons are skipped, which leaves both lists empty for connecting and sharing.
    for (VemButton* button : {rig.card.leftButton(), rig.card.askButton()})
      if (!button->isHidden()) shown.push_back(button);
    std::vector<std::string> labels;
    for (VemButton* button : shown) labels.push_back(button->label().toStdString());
    EXPECT_EQ(labels, row.labels);
    // The list is shared by all rows, so clicks from the row before must go first.
    rig.fired.clear();
    for (VemButton* button : shown) {
      EXPECT_FALSE(button->isDestructive());
      button->click();
    }
    EXPECT_EQ(rig.fired, row.fired);
  }
  // The last row, sharing, hides both buttons; their style and tooltip are read from the hidden
  // widgets.
  EXPECT_TRUE(rig.card.askButton()->isPrimary());
  EXPECT_FALSE(rig.card.leftButton()->isPrimary());
  EXPECT_EQ(rig.card.askButton()->toolTip().toStdString(),
            "Asks the phone again. Android asks you to allow it every time. (Return)");
}

TEST(PhoneStatusCardTest, TheBackgroundFollowsTheScreenCornersAndStaysOpaqueAfterAPicture) {
  CardRig rig;
  rig.set(PhoneScreen(Kind::ready));
  // Clockwise from the top left. The bottom-left 1000 is held to 180, half of 360, which puts the
  // arc's centre at (180, 460). The probe at (30, 600) is 150 and 140 away from it, about 205 in
  // all, so it lies outside.
  rig.model.radii = std::vector<double>{40, 0, 20, 1000};
  QImage image = renderWidget(rig.card);
  keepImageOnFailure(image, "status-corners");
  struct Probe {
    const char* where;
    QPointF point;
    bool painted;
  };
  const Probe probes[] = {
      {"top-left, outside its 40 radius", {4, 4}, false},
      {"top-left, inside", {16, 16}, true},
      {"top-right, square", {359.5, 0.5}, true},
      {"bottom-right, outside its 20 radius", {358, 638}, false},
      {"bottom-left, held to half the width", {30, 600}, false},
      {"middle bottom", {180, 636}, true},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.where);
    // Exact alphas, so a probe must stay clear of the smoothed edge. At the 40 radius, (4, 4) is
    // about 51 from the arc's centre and (16, 16) about 34.
    EXPECT_EQ(pixelAt(image, probe.point).alpha(), probe.painted ? 255 : 0);
  }
  // Far from the top's amber glow: the canvas colour.
  EXPECT_TRUE(near(pixelAt(image, {180, 630}), Vem::canvas()));

  // After a picture, the stopped card, the lock card and the card that waits for the picture
  // all hide it whole: its bands never show through their text.
  rig.model.hadVideo = true;
  // The points lie clear of the rounded corners: the large bottom-left arc starts below y 460, and
  // (10, 320) is above it. A transparent pixel here therefore comes from the background, not from
  // a corner.
  const auto opaque = [&](const char* what) {
    SCOPED_TRACE(what);
    const QImage shown = renderWidget(rig.card);
    keepImageOnFailure(shown, std::string("status-opaque-") + what);
    for (QPointF point : {QPointF(180, 630), QPointF(10, 320), QPointF(350, 100)})
      EXPECT_EQ(pixelAt(shown, point).alpha(), 255) << point.x() << "," << point.y();
    return shown;
  };
  image = opaque("stopped");
  // Amber glows at the top's middle.
  const QColor top = pixelAt(image, {180, 2});
  // The margin of 10 keeps a barely tinted canvas from passing as a glow.
  EXPECT_GT(top.red(), Vem::canvas().red() + 10);
  rig.set(PhoneScreen(Kind::sharing));
  rig.model.canUnlock = true;
  rig.model.secure = true;
  rig.model.locked = true;
  // Makes sure the next image is of the lock card and not of the message it replaces.
  ASSERT_NE(rig.card.lockCard(), nullptr);
  opaque("locked");
  rig.model.locked = false;
  opaque("starting");
}

TEST(PhoneStatusCardTest, TheLockCardReplacesTheMessageAndStartsAfreshEachTime) {
  CardRig rig;
  rig.model.canUnlock = true;
  rig.model.secure = true;
  rig.set(PhoneScreen(Kind::sharing));
  EXPECT_EQ(rig.card.lockCard(), nullptr);
  EXPECT_FALSE(rig.card.message()->isHidden());

  rig.model.locked = true;
  // A QPointer turns null when its object is destroyed, so the check after unlocking proves the
  // card is gone, not just hidden, and without the event loop having run.
  QPointer<PhoneLockCard> first = rig.card.lockCard();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(rig.card.message()->isHidden());
  EXPECT_FALSE(rig.card.ringRunning());  // the message's ring rests under the lock card
  first->entry()->setText("1234");

  rig.model.locked = false;
  EXPECT_TRUE(first.isNull());
  EXPECT_FALSE(rig.card.message()->isHidden());

  rig.model.locked = true;
  ASSERT_NE(rig.card.lockCard(), nullptr);
  // Text typed before the unlock must not come back with the next lock.
  EXPECT_TRUE(rig.card.lockCard()->entry()->text().isEmpty());
}

// A title takes the lines it needs, whole, up to its most; one longer than that is cut at the
// last; phone texts are plain.
TEST(PhoneStatusCardTest, ALongTitleTakesTheLinesItNeedsUpToItsMostAndPhoneTextsArePlain) {
  CardRig rig;
  // Not linked, so the title is the name followed by "isn't linked" and grows with the name.
  rig.set(PhoneScreen(Kind::ready), false);
  rig.model.name =
      "Alexandra Konstantinopoulou-Smith\u2019s Google Pixel 8 Pro, the work phone of the Athens "
      "office";
  rig.card.show();
  QApplication::processEvents();
  const QStringList whole = rig.card.title()->shownLines();
  EXPECT_GT(whole.size(), 2);
  // Spaces are taken out on both sides because a line break may swallow one; what remains must
  // match letter for letter, so no word was lost in wrapping.
  EXPECT_EQ(whole.join(QString()).remove(QLatin1Char(' ')),
            rig.card.title()->text().remove(QLatin1Char(' ')));

  // With no space in the first 200 letters, the title has to break inside a word, and still may
  // not grow wider than 312.
  rig.model.name = std::string(200, 'W') + " <b>bold</b>";
  QApplication::processEvents();
  const QStringList lines = rig.card.title()->shownLines();
  // Stops the test on a wrong count, since back() on an empty list is undefined.
  ASSERT_EQ(lines.size(), PhoneStatusCard::kMostTitleLines);
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\u2026")));
  EXPECT_LE(rig.card.title()->width(), 360 - 48);

  rig.model.name = "<b>bold</b>";
  EXPECT_EQ(rig.card.title()->shownLines(), QStringList{"<b>bold</b> isn't linked"});
}

// A phone's name of a megabyte reaches the card as a bounded prefix: the title keeps to its most
// lines without the whole name ever being measured.
TEST(PhoneStatusCardTest, AMegabyteNameIsShownFromABoundedPrefix) {
  CardRig rig;
  rig.set(PhoneScreen(Kind::ready), false);
  // 1,048,576 letters without a space.
  rig.model.name = std::string(1 << 20, 'W');
  rig.card.show();
  QApplication::processEvents();
  // The extra one is room for the ellipsis. As the text ends with it, the cut also takes the words
  // that follow the name.
  EXPECT_LE(rig.card.title()->text().size(), kShownMax + 1);
  EXPECT_TRUE(rig.card.title()->text().endsWith(QStringLiteral("\u2026")));
  EXPECT_EQ(rig.card.title()->shownLines().size(), PhoneStatusCard::kMostTitleLines);
}

}  // namespace
}  // namespace tessaranth::ui
