/*
 * Exercises the changelog dialog and its cards with hand-made release entries. Most tests go
 * through the fixture's open(), which builds a view, shows it, makes it the active window and runs
 * the event loop once before anything is read. The tests then look at the view's cards, button,
 * scroll area and empty text, while the close callback adds to a counter in the fixture. The rules
 * for dates, sizes and phone builds are static functions and are called directly. The last test
 * constructs its views itself with the constructor's final flag set, because it checks the picture
 * rendered without a shown window.
 */
#include "ui/changelog_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "support/ui/ui_render.h"
#include "ui/changelog_card.h"
#include "ui/legend.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

// The date is the same for each entry and the title is derived from the version, so "2.5" gives
// "Release 2.5". Notice and groups stay empty, and a test fills in only those it checks.
ChangelogEntry entry(std::int64_t build, const std::string& version) {
  ChangelogEntry e;
  e.version = version;
  e.build = build;
  e.date = "2025-03-05";
  e.title = "Release " + version;
  return e;
}

// Builds 125, 120 and 110, newest first. The first entry has a notice and two groups, the second a
// single group and the third none, so one list covers a full, a small and an empty card. Tests
// rely on these numbers and positions.
std::vector<ChangelogEntry> threeReleases() {
  ChangelogEntry newest = entry(125, "2.5");
  newest.notice = {"Phones on Android 15 need this release to show their screen."};
  newest.added = {"Files go both ways", "Clipboard images"};
  newest.fixed = {"A crash when the phone locked"};
  ChangelogEntry middle = entry(120, "2.0");
  middle.improved = {"Lower latency on busy networks"};
  return {newest, middle, entry(110, "1.9")};
}

class ChangelogViewTest : public ::testing::Test {
 protected:
  // The default computer build matches the first entry of threeReleases(), and an empty phoneBuild
  // stands for no phone. The callback captures the fixture, so the returned view must not outlive
  // the test that holds it.
  std::unique_ptr<ChangelogView> open(std::vector<ChangelogEntry> entries,
                                      std::int64_t computerBuild = 125,
                                      std::optional<std::int64_t> phoneBuild = std::nullopt) {
    auto view = std::make_unique<ChangelogView>(std::move(entries), computerBuild, phoneBuild,
                                                [this] { ++closes; });
    view->show();
    // QApplication::focusWidget() reports a widget only in the active window, so the focus and key
    // tests depend on this call.
    QApplication::setActiveWindow(view.get());
    QApplication::processEvents();
    return view;
  }

  // Counts the callbacks of every view opened in one test. A test that opens several and checks
  // the count has to reset it in between.
  int closes = 0;
};

// Only text that is, as a whole, a real year-month-day date is reformatted. A day that doesn't
// exist (30 February), trailing words, another notation and empty text all come back unchanged.
TEST_F(ChangelogViewTest, DatesReadInThePosixLocaleAndShowInTheUsers) {
  const std::vector<std::pair<std::string, QString>> cases = {
      {"2025-03-05", "5 Mar 2025"}, {"2024-12-31", "31 Dec 2024"},
      {"March 5", "March 5"},       {"", ""},
      {"2025-02-30", "2025-02-30"}, {"2025-03-05 extra", "2025-03-05 extra"},
      {"05/03/2025", "05/03/2025"},
  };
  for (const auto& [date, shown] : cases) {
    EXPECT_EQ(ChangelogCard::displayDate(date, "en_GB"), shown) << date;
  }
  // The locale supplies the month's name but not the order: en_US still puts the day first, and
  // de_DE turns May into "Mai".
  EXPECT_EQ(ChangelogCard::displayDate("2025-03-05", "en_US"), "5 Mar 2025");
  EXPECT_EQ(ChangelogCard::displayDate("2025-05-05", "de_DE"), "5 Mai 2025");
}

TEST_F(ChangelogViewTest, ADialogOfItsSizeWithTheHeadingAndDoneFocused) {
  auto view = open(threeReleases());
  EXPECT_EQ(view->size(), QSize(560, 640));
  EXPECT_EQ(view->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(view->doneButton().isPrimary());
  EXPECT_TRUE(view->doneButton().isDefault());
  EXPECT_EQ(view->doneButton().toolTip(), "Return or Esc");
  EXPECT_EQ(QApplication::focusWidget(), &view->doneButton());
  bool heading = false;
  // The |= keeps an earlier match, so one label with this text is enough wherever it comes in the
  // list.
  for (QLabel* label : view->findChildren<QLabel*>()) heading |= label->text() == "CHANGELOG";
  EXPECT_TRUE(heading);
}

TEST_F(ChangelogViewTest, OneCardPerReleaseInOrderWithItsGroups) {
  auto view = open(threeReleases());
  const std::vector<ChangelogCard*> cards = view->cards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_LT(cards[0]->y(), cards[1]->y());
  EXPECT_EQ(cards[0]->version().text(), "2.5");
  EXPECT_EQ(cards[0]->title().text(), "Release 2.5");
  // Compared with displayDate() under its default locale instead of a fixed string, so the check
  // holds whatever locale the machine uses.
  EXPECT_EQ(cards[0]->date().text(), ChangelogCard::displayDate("2025-03-05"));
  // A group without items gets no heading: this entry has nothing improved, so "Improved" is
  // missing between the other two.
  EXPECT_EQ(cards[0]->groups(), (std::vector<QString>{"New", "Fixed"}));
  EXPECT_EQ(cards[1]->groups(), std::vector<QString>{"Improved"});
  EXPECT_TRUE(cards[2]->groups().empty());
  // The notice comes first, then the items in their groups' order.
  const std::vector<QLabel*> texts = cards[0]->paragraphs();
  // One notice, two added items and one fixed item make four; the group headings are not counted.
  // The assertion also guards the indexes used below.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_TRUE(texts[0]->text().startsWith("Phones on Android 15"));
  EXPECT_TRUE(texts[0]->wordWrap());
  EXPECT_EQ(texts[3]->text(), "A crash when the phone locked");
}

TEST_F(ChangelogViewTest, AnEntryWithOnlyVersionAndBuildShowsAnEmptyCard) {
  ChangelogEntry bare;
  bare.version = "0.7";
  bare.build = 7;
  // The computer's build is 1 and the entry's is 7, so no tag can appear on the card.
  auto view = open({bare}, 1);
  ASSERT_EQ(view->cards().size(), 1u);
  ChangelogCard& card = *view->cards()[0];
  EXPECT_EQ(card.version().text(), "0.7");
  EXPECT_EQ(card.title().text(), "");
  EXPECT_EQ(card.date().text(), "");
  EXPECT_TRUE(card.groups().empty());
  EXPECT_TRUE(card.tags().empty());
}

TEST_F(ChangelogViewTest, TagsMarkTheBuildsThisComputerAndThePhoneRun) {
  // The outer list of tags has one element per card, in card order. For computer and phone both on
  // 120, only the second card (build 120) has tags, the computer's before the phone's.
  struct Case {
    std::string name;
    std::int64_t computer;
    std::optional<std::int64_t> phone;
    std::vector<std::vector<QString>> tags;
  };
  std::vector<ChangelogEntry> entries = threeReleases();
  // An entry with build 0 catches a missing phone being compared as if its build were 0.
  entries.push_back(entry(0, "0.0"));
  const QString computer = "This computer";
  const QString phone = "Your phone";
  const std::vector<Case> cases = {
      {"computer newest, phone older", 125, 120, {{computer}, {phone}, {}, {}}},
      {"both on one build", 120, 120, {{}, {computer, phone}, {}, {}}},
      {"no phone: not even build 0", 1, std::nullopt, {{}, {}, {}, {}}},
      {"neither listed", 999, 998, {{}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = open(entries, c.computer, c.phone);
    ASSERT_EQ(view->cards().size(), c.tags.size());
    for (std::size_t i = 0; i < c.tags.size(); ++i) EXPECT_EQ(view->cards()[i]->tags(), c.tags[i]);
  }
}

TEST_F(ChangelogViewTest, OnlyTheFirstCardIsAmberWithTicks) {
  // Whatever the builds: position 0 is the newest.
  std::vector<ChangelogEntry> entries{entry(3, "1.0"), entry(9, "3.0")};
  auto view = open(entries);
  ChangelogCard& first = *view->cards()[0];
  ChangelogCard& second = *view->cards()[1];
  EXPECT_TRUE(first.isNewest());
  EXPECT_FALSE(second.isNewest());
  EXPECT_EQ(first.version().palette().color(QPalette::WindowText), Vem::amber());
  EXPECT_EQ(second.version().palette().color(QPalette::WindowText), Vem::ink());
  EXPECT_EQ(first.tickColor().alpha(), 128);
  EXPECT_EQ(second.tickColor().alpha(), 0);

  // The ticks show at the newest card's corners (6 in, 10 long), not at the others'.
  const QPointF tick(ChangelogCard::kTickInset + 5, ChangelogCard::kTickInset);
  const QImage newest = testing::renderWidget(first);
  const QImage older = testing::renderWidget(second);
  testing::keepImageOnFailure(newest, "changelog-newest-card");
  // The point lies 5 along a tick 10 long, halfway between its ends.
  const QColor atTick = testing::pixelAt(newest, tick);
  // Amber has far more red than blue, so a half-transparent tick still leaves a clear gap. The
  // other card must be nearly neutral at the same point, which the bound of 20 below checks.
  EXPECT_GT(atTick.red(), atTick.blue() + 40);
  const QColor plain = testing::pixelAt(older, tick);
  EXPECT_LT(std::abs(plain.red() - plain.blue()), 20);
}

TEST_F(ChangelogViewTest, NoReleasesSaysSoAndDoneStillCloses) {
  auto view = open({});
  EXPECT_TRUE(view->cards().empty());
  EXPECT_TRUE(view->emptyText().isVisible());
  EXPECT_EQ(view->emptyText().text(), "No releases to show yet.");
  EXPECT_FALSE(view->scrollArea().isVisible());
  QTest::mouseClick(&view->doneButton(), Qt::LeftButton, {}, view->doneButton().rect().center());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(view->isVisible());
}

TEST_F(ChangelogViewTest, ReturnAndEscapeClose) {
  // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them as different
  // keys.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    closes = 0;
    auto view = open(threeReleases());
    // The key goes to whichever widget has the focus, so this also relies on the dialog having
    // focused something when it opened.
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(closes, 1) << key;
    EXPECT_FALSE(view->isVisible()) << key;
  }
}

TEST_F(ChangelogViewTest, ALongChangelogScrollsInsideAndTheDialogFitsTheScreen) {
  std::vector<ChangelogEntry> entries;
  for (int i = 0; i < 40; ++i) {
    // Builds run down from 200 to 161 and versions from 1.40 to 1.1, which keeps the list newest
    // first.
    ChangelogEntry e = entry(200 - i, "1." + std::to_string(40 - i));
    e.added = {"One thing", "Another thing that takes a longer sentence to tell about"};
    entries.push_back(e);
  }
  auto view = open(entries);
  EXPECT_EQ(view->size(), QSize(560, 640));
  QScrollBar* bar = view->scrollArea().verticalScrollBar();
  // The maximum is the part of the list that doesn't fit in the viewport. Over 2000 for 40 cards
  // means they keep their own height instead of being squeezed into the dialog.
  EXPECT_GT(bar->maximum(), 2000);
  // Cards take the width they are given.
  EXPECT_EQ(view->cards()[0]->width(), view->scrollArea().viewport()->width());

  // Each side is limited separately: 800 by 480 leaves the width at 560 and cuts only the height,
  // to 480.
  EXPECT_EQ(ChangelogView::sizeWithin(QSize(1920, 1080)), QSize(560, 640));
  EXPECT_EQ(ChangelogView::sizeWithin(QSize(800, 480)), QSize(560, 480));
  EXPECT_EQ(ChangelogView::sizeWithin(QSize(400, 300)), QSize(400, 300));
}

TEST_F(ChangelogViewTest, ReleaseNotesAreShownAsWritten) {
  ChangelogEntry odd = entry(125, "<b>2.5</b>");
  odd.title = "Fixes & <i>more</i>";
  odd.fixed = {"<a href='x'>link</a>"};
  auto view = open({odd});
  ChangelogCard& card = *view->cards()[0];
  // text() returns the raw string in either format, so only the format shows that the tags are not
  // interpreted. A QLabel left at its default would detect them and render rich text.
  EXPECT_EQ(card.version().textFormat(), Qt::PlainText);
  EXPECT_EQ(card.version().text(), "<b>2.5</b>");
  EXPECT_EQ(card.title().text(), "Fixes & <i>more</i>");
  EXPECT_EQ(card.paragraphs()[0]->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.paragraphs()[0]->text(), "<a href='x'>link</a>");
}

TEST_F(ChangelogViewTest, OnlyALinkedPhoneThatReportsItsBuild) {
  HostLink link;
  link.name = "Pixel";
  link.phoneBuild = 120;
  EXPECT_EQ(ChangelogView::phoneBuild(link), 120);
  EXPECT_EQ(ChangelogView::phoneBuild(std::nullopt), std::nullopt);
  // A build of 0 counts as not reported, so it gives no value instead of a build that could match
  // an entry.
  link.phoneBuild = 0;
  EXPECT_EQ(ChangelogView::phoneBuild(link), std::nullopt);
  link.phoneBuild = 120;
  // The same build 120 no longer counts once the link names a computer system, because the other
  // end is then not a phone.
  link.computer = "linux";
  EXPECT_EQ(ChangelogView::phoneBuild(link), std::nullopt);
}

TEST_F(ChangelogViewTest, OffScreenTheCardsStandFromTheTopWithoutScrolling) {
  std::vector<ChangelogEntry> entries;
  for (int i = 0; i < 40; ++i) {
    ChangelogEntry e = entry(200 - i, "1." + std::to_string(40 - i));
    e.added = {"One thing", "Another thing that takes a longer sentence to tell about"};
    entries.push_back(e);
  }
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many);
    // The newest release's build, given as both builds.
    const std::int64_t build = many ? 200 : 125;
    // The empty callback is enough here since nothing closes the view, and the final true selects
    // the off-screen form.
    ChangelogView view(many ? entries : threeReleases(), build, build, {}, nullptr, true);
    const QImage picture = testing::renderWidget(view);
    // Its full size whatever the screen, the scroll area left out.
    EXPECT_EQ(view.size(), QSize(560, 640));
    // Twice the view's 560 by 640, since renderWidget() draws two image pixels for each logical
    // one.
    EXPECT_EQ(picture.size(), QSize(1120, 1280));
    ASSERT_NE(view.staticArea(), nullptr);
    // isHidden() asks whether the widget itself was hidden. isVisible() would be false for
    // everything in a view that was not shown, and so would prove nothing.
    EXPECT_TRUE(view.scrollArea().isHidden());
    ASSERT_FALSE(view.cards().empty());
    // The first card at the top of the area, as wide as it; a long list is cut at the bottom.
    EXPECT_EQ(view.cards()[0]->mapTo(view.staticArea(), QPoint(0, 0)).x(), 0);
    EXPECT_EQ(view.cards()[0]->width(), view.staticArea()->width());
    const QWidget* list = view.cards()[0]->parentWidget();
    EXPECT_EQ(list->y(), 0);
    // Three releases must fit in the area and forty must not, so one comparison with `many` covers
    // both directions.
    EXPECT_EQ(list->height() > view.staticArea()->height(), many);
    // Both builds given: the matching card carries both tags.
    EXPECT_EQ(view.cards()[0]->tags(), (std::vector<QString>{QStringLiteral("This computer"),
                                                             QStringLiteral("Your phone")}));
  }
  // No entries: the empty text, no area.
  ChangelogView empty({}, 125, 125, {}, nullptr, true);
  EXPECT_FALSE(empty.emptyText().isHidden());
  EXPECT_TRUE(empty.staticArea()->isHidden());
}

}  // namespace
}  // namespace tessaranth::ui
