/*
 * Drives a real main window against a fake host and checks its size and remembered frame, showing
 * and closing, the card on top, scrolling to a section and the path of the Tab key. Tests change
 * the host's state or the navigation target and then look at the window. Some effects must be
 * there at once, while others need the event loop or the host's own queue to run first. The
 * fixture owns the host, the navigation object and a folder for stored defaults, and they outlive
 * the windows that a test body creates. Keyboard tests activate the window before they read the
 * focus.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "support/ui/ui_render.h"
#include "ui/elided_label.h"
#include "ui/footer_link.h"
#include "ui/footer_view.h"
#include "ui/header_view.h"
#include "ui/linked_hero.h"
#include "ui/pairing_hero.h"
#include "ui/section_head.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

// Where a window of `size` stands when centred on the primary screen.
QPoint centred(QSize size) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The area need not start at 0,0, so its corner is added. For an area of 800 by 800 at the
  // origin, a window of 600 by 780 stands at 100,10.
  return area.topLeft() +
         QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
}

// Gives each test its own defaults file and a host that still needs setup. Tests that want the
// finished layout call finishSetup() themselves.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders, since the destructor removes the whole folder.
    folder = std::filesystem::temp_directory_path() /
             ("tessaranth-main-window-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  }
  ~MainWindowTest() override { std::filesystem::remove_all(folder); }

  // A null memory makes a window that neither restores nor stores its frame. Only tests about the
  // frame pass the fixture's defaults.
  std::unique_ptr<MainWindow> makeWindow(std::shared_ptr<UserDefaults> memory) {
    return std::make_unique<MainWindow>(host, nav, MainWindow::Options{std::move(memory), links});
  }

  std::filesystem::path folder;
  std::shared_ptr<UserDefaults> defaults;
  SiteLinks links{"https://vembarlow.invalid/", "https://vembarlow.invalid/mac/",
                  "https://vembarlow.invalid/privacy/", "https://vembarlow.invalid/terms/"};
  FakeHostUi host;
  MainWindowNav nav;
};

TEST(MainWindowSizeTest, DeveloperSizeNeedsExactlyTwoNumbers) {
  struct Case {
    const char* value;
    std::optional<QSize> size;
  };
  // The text is split at each lower-case x, pieces that are not numbers are dropped, and exactly
  // two must remain. "x1280xx800x" gives three empty pieces, 1280 and 800, so it passes. In "
  // 1280x800" the space spoils the first piece and only 800 is left. Fractions are rounded: 900.6
  // becomes 901 and 700.4 becomes 700.
  const std::vector<Case> cases = {
      {"1280x800", QSize(1280, 800)},
      {"1280X800", std::nullopt},
      {"x1280xx800x", QSize(1280, 800)},
      {"1280xwidex800", QSize(1280, 800)},
      {"1e3x5e2", QSize(1000, 500)},
      {"900.6x700.4", QSize(901, 700)},
      {"1280", std::nullopt},
      {"1280x800x600", std::nullopt},
      {"", std::nullopt},
      {" 1280x800", std::nullopt},
      {"infx800x600", QSize(800, 600)},
      {"1280x800 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MainWindow::developerSize(c.value), c.size) << c.value;
}

TEST(MainWindowSizeTest, ASavedFrameIsRestoredOnlyOnAScreen) {
  // The second screen starts where the first ends and covers x from 1920 to 3199. The frame at
  // 2000,10 therefore lies on it, while the one at 4000,3000 touches neither.
  const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  struct Case {
    const char* name;
    JsonValue saved;
    std::optional<QRect> frame;
  };
  // The malformed values stand for a stored file with damaged content: each must give no frame at
  // all, not one patched up with defaults. The numbers of 1e300 don't fit an int, so they have to
  // be limited before they become a rectangle.
  const std::vector<Case> cases = {
      {"on the first screen", MainWindow::frameValue(QRect(100, 80, 600, 780)),
       QRect(100, 80, 600, 780)},
      {"on the second screen", MainWindow::frameValue(QRect(2000, 10, 700, 700)),
       QRect(2000, 10, 700, 700)},
      {"off every screen", MainWindow::frameValue(QRect(4000, 3000, 600, 780)), std::nullopt},
      {"no size", JsonValue{{"x", 10}, {"y", 10}, {"width", 0}, {"height", 700}}, std::nullopt},
      {"a missing member", JsonValue{{"x", 10}, {"y", 10}, {"width", 600}}, std::nullopt},
      {"not numbers", JsonValue{{"x", "10"}, {"y", 10}, {"width", 600}, {"height", 700}},
       std::nullopt},
      {"not an object", JsonValue::array(), std::nullopt},
      {"huge numbers saturate",
       JsonValue{{"x", 1e300}, {"y", -1e300}, {"width", 1e9}, {"height", 700}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainWindow::restorableFrame(c.saved, screens), c.frame) << c.name;
  }
}

TEST_F(MainWindowTest, OpensAtItsSizeWithItsTitleAndLimits) {
  auto window = makeWindow(nullptr);
  EXPECT_EQ(window->windowTitle(), "Vembarlow");
  EXPECT_EQ(window->size(), QSize(600, 780));
  EXPECT_EQ(window->minimumSize(), QSize(560, 520));
  EXPECT_EQ(window->maximumSize(), QSize(1480, 4000));
  // The place is already right before the window is shown, so it is set when the window is built.
  EXPECT_EQ(window->pos(), centred(window->size()));
}

TEST_F(MainWindowTest, DeveloperSizeResizesOnlyForALowerCaseX) {
  auto window = makeWindow(nullptr);
  window->applyDeveloperSize("1280X800");
  // The capital X makes the value unreadable, and an unreadable value leaves the size as it was.
  EXPECT_EQ(window->size(), QSize(600, 780));
  window->applyDeveloperSize("1280x800");
  EXPECT_EQ(window->size(), QSize(1280, 800));
  // The window is centred anew for its new size. On an area 800 wide at the origin this puts the
  // left edge at (800 - 1280) / 2 = -240, so a negative position is a valid result here.
  EXPECT_EQ(window->pos(), centred(window->size()));
}

TEST_F(MainWindowTest, RemembersItsFrameWhenOnAScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Built from the screen's own area, so that the frame's corner is on the screen wherever that
  // area starts.
  const QRect onScreen(area.left() + 5, area.top() + 6, 640, 600);
  QRect shown;
  // Stored before the window exists, because the frame is read while the window is being built.
  defaults->set(MainWindow::kFrameKey, MainWindow::frameValue(onScreen));
  {
    auto window = makeWindow(defaults);
    EXPECT_EQ(QRect(window->pos(), window->size()), onScreen);
    window->showWindow(true);
    // The new size differs from the stored one. Otherwise the old value would still be in the
    // defaults and the comparison below would pass without anything having been saved.
    window->resize(700, 650);
    QApplication::processEvents();
    // Read back from the window, not assumed, since showing or resizing may adjust what was asked
    // for. It has to be taken before close(), which does the saving.
    shown = QRect(window->pos(), window->size());
    window->close();  // hiding saves the frame
  }
  EXPECT_EQ(MainWindow::restorableFrame(*defaults->value(MainWindow::kFrameKey), {area}), shown);

  // This frame is well formed and has a proper size; only its place, 4000 to the right of the
  // screen's edge, rules it out. The window then falls back to the centre.
  defaults->set(MainWindow::kFrameKey,
                MainWindow::frameValue(QRect(area.right() + 4000, 0, 640, 600)));
  auto offScreen = makeWindow(defaults);
  EXPECT_EQ(offScreen->pos(), centred(offScreen->size()));
}

TEST_F(MainWindowTest, WithoutFrameMemoryItOpensCentredAndStoresNothing) {
  auto window = makeWindow(nullptr);
  window->showWindow(true);
  // A place far from the centre, so that a second window which had somehow picked it up would not
  // pass the last check.
  window->move(3, 4);
  window->close();
  EXPECT_EQ(defaults->value(MainWindow::kFrameKey), std::nullopt);
  auto again = makeWindow(nullptr);
  EXPECT_EQ(again->pos(), centred(again->size()));
}

TEST_F(MainWindowTest, ClosingHidesTheSameWindowAndEachShowRefreshes) {
  auto window = makeWindow(nullptr);
  // The guard turns null if the window is deleted, which a plain pointer would not show.
  QPointer<MainWindow> guard(window.get());
  window->showWindow(false);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(host.systemRefreshes, 1);
  EXPECT_EQ(host.addressRefreshes, 0);

  window->close();
  // Runs any deletion that closing might have posted. Without this the guard would still be set
  // even if the window were about to go.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(guard);
  EXPECT_FALSE(window->isVisible());

  window->showWindow(true);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(host.systemRefreshes, 2);

  // Becoming the active window re-reads the system state and the addresses.
  const int before = host.systemRefreshes;
  // The event is made by hand and delivered directly, so the test doesn't depend on the platform
  // activating the window.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window.get(), &activate);
  EXPECT_EQ(host.systemRefreshes, before + 1);
  EXPECT_EQ(host.addressRefreshes, 1);
}

TEST_F(MainWindowTest, ThePairingCardMovesFromThePairSectionToTheTopAndGoesWithALink) {
  auto window = makeWindow(nullptr);
  window->showWindow(true);

  // Setup needed: no card on top; the pair section holds it.
  ASSERT_TRUE(host.needsSetup());
  // topHero() answers only for a card on top, while pairingHero() also finds the one inside the
  // pair section. Asking both tells where the card stands.
  EXPECT_EQ(window->topHero(), nullptr);
  ASSERT_NE(window->pairingHero(), nullptr);
  ASSERT_NE(window->block(Section::pair), nullptr);
  EXPECT_TRUE(window->block(Section::pair)->isAncestorOf(window->pairingHero()));

  // Set up: the card stands on top, and the pair section is gone.
  host.finishSetup();
  // No events are run after finishSetup(): the window has to rebuild its sections while the state
  // changes.
  ASSERT_NE(window->topHero(), nullptr);
  EXPECT_FALSE(window->topHero()->isCompact());
  EXPECT_EQ(window->block(Section::pair), nullptr);
  auto* code = window->findChild<QLabel*>(QStringLiteral("pairingCode"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text(), "K7MX-3QPA");

  host.state().listening = true;
  host.state().link = FakeHostUi::link("Pixel");
  EXPECT_EQ(window->pairingHero(), nullptr);
  // The label must be out of the window's tree at once. A card merely hidden and waiting for its
  // deletion would still be found here.
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("pairingCode")), nullptr);
  EXPECT_EQ(window->header().status(), "Linked");
  EXPECT_EQ(window->header().color(), Vem::green());

  // Listening was switched on before the link came, so once the link goes the header has an online
  // state to fall back to.
  host.state().link = std::nullopt;
  EXPECT_NE(window->topHero(), nullptr);
  EXPECT_EQ(window->header().status(), "Online · awaiting link");

  // Lets pending layout work finish, so that the picture shows the window as it stands after the
  // last change.
  QApplication::processEvents();
  const QImage image = testing::renderWidget(*window, 1.0);
  // The canvas behind everything, the header's amber light.
  testing::keepImageOnFailure(image, "main_window");
}

TEST_F(MainWindowTest, NavigationScrollsToAShownSectionAndClears) {
  auto window = makeWindow(nullptr);
  // A low window and an error text of 416 characters make the content taller than the visible
  // part. Without that there would be nothing to scroll.
  window->resize(600, 520);
  host.state().lastError = std::string("A long failure. ").append(400, 'x');
  window->showWindow(true);
  QApplication::processEvents();
  QWidget* pair = window->block(Section::pair);
  ASSERT_NE(pair, nullptr);

  // A section that is not shown: no scroll, and the request is cleared.
  nav.target = Section::system;
  EXPECT_EQ(window->scrollAnimation().state(), QAbstractAnimation::Stopped);
  // The request is cleared from the host's queue, not while it is being set. It must be cleared
  // even if nothing scrolled, or asking for the same section later would be no change.
  host.queue->runUntilIdle();
  EXPECT_EQ(nav.target.get(), std::nullopt);

  QScrollBar* bar = window->scrollArea().verticalScrollBar();
  // Starts from the bottom, so that reaching the section needs a real movement.
  bar->setValue(bar->maximum());
  nav.target = Section::pair;
  EXPECT_EQ(window->scrollAnimation().state(), QAbstractAnimation::Running);
  EXPECT_EQ(window->scrollAnimation().duration(), 300);
  // Measured within the scrolled content, so the result doesn't depend on where the bar stands
  // now. The fade's height is taken off to leave the section just below it.
  const int top = pair->mapTo(window->scrollArea().widget(), QPoint(0, 0)).y() - MainWindow::kFade;
  // The bar can't go past its ends: a section less than kFade from the top would ask for a
  // negative value and gets the minimum instead.
  EXPECT_EQ(window->scrollAnimation().endValue().toInt(),
            std::clamp(top, bar->minimum(), bar->maximum()));
  // Jumps to the end of the animation, so the test needn't wait out the 300 milliseconds.
  window->scrollAnimation().setCurrentTime(300);
  EXPECT_EQ(bar->value(), std::clamp(top, bar->minimum(), bar->maximum()));
  host.queue->runUntilIdle();
  EXPECT_EQ(nav.target.get(), std::nullopt);

  // The same request again scrolls again.
  nav.target = Section::pair;
  EXPECT_EQ(window->scrollAnimation().state(), QAbstractAnimation::Running);
  window->scrollAnimation().stop();
}

TEST_F(MainWindowTest, NavigationLeavesTheSectionsHeadBelowTheFade) {
  host.finishSetup();
  {
    auto window = makeWindow(nullptr);
    window->resize(600, 520);
    window->showWindow(true);
    QApplication::processEvents();
    QWidget* system = window->block(Section::system);
    ASSERT_NE(system, nullptr);
    auto* head = system->findChild<SectionHead*>();
    ASSERT_NE(head, nullptr);
    QScrollBar* bar = window->scrollArea().verticalScrollBar();
    // If everything fitted into the window, the checks below would say nothing about scrolling.
    ASSERT_GT(bar->maximum(), 0);

    nav.target = Section::system;
    window->scrollAnimation().setCurrentTime(window->scrollAnimation().duration());
    QApplication::processEvents();
    QWidget* viewport = window->scrollArea().viewport();
    // Mapped to the viewport this time, since the question is where the head appears on screen
    // after the scroll.
    const QRect shown(head->mapTo(viewport, QPoint(0, 0)), head->size());
    // Unless the content ends first, the head stands right below the fade; never under it.
    EXPECT_GE(shown.top(), MainWindow::kFade);
    EXPECT_LE(shown.bottom(), viewport->height());
    // At the bar's maximum the content has ended and the head may stand lower than wished.
    // Anywhere else it must be within 8 pixels of the fade.
    if (bar->value() < bar->maximum()) {
      EXPECT_LE(shown.top(), MainWindow::kFade + 8);
    }
    // Lets the queued clearing of the request run while the window is still there.
    host.queue->runUntilIdle();
  }
}

TEST_F(MainWindowTest, TabRunsFromTheCardsButtonsToTheFooter) {
  host.finishSetup();
  auto window = makeWindow(nullptr);
  window->showWindow(true);
  QApplication::setActiveWindow(window.get());
  PairingHero* hero = window->topHero();
  ASSERT_NE(hero, nullptr);

  hero->newCodeButton().setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), &hero->copyButton());
  // On through the panels' controls below the card, if any, to the footer.
  for (int step = 0; step < 40 && QApplication::focusWidget() != &window->footer().addresses();
       ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The code is the card's first stop, so meeting it means that Tab has gone full circle without
    // passing the footer's addresses.
    ASSERT_NE(QApplication::focusWidget(), &hero->code()) << "Tab went back to the card";
  }
  EXPECT_EQ(QApplication::focusWidget(), &window->footer().addresses());

  // The code and the addresses copy with Ctrl+C once selected from the keyboard.
  QApplication::clipboard()->clear();
  hero->code().setFocus(Qt::TabFocusReason);
  QTest::keyClick(&hero->code(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&hero->code(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "K7MX-3QPA");
}

TEST_F(MainWindowTest, APairingLeavesTheFocusOnTheContentNotInTheFootersText) {
  host.finishSetup();
  // The card can hold the focus in its text or on a button, and both must end the same way when
  // the card goes.
  for (const bool onCode : {true, false}) {
    SCOPED_TRACE(onCode ? "on the code" : "on New code");
    auto window = makeWindow(nullptr);
    window->showWindow(true);
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    PairingHero* hero = window->topHero();
    ASSERT_NE(hero, nullptr);
    QWidget& start = onCode ? static_cast<QWidget&>(hero->code()) : hero->newCodeButton();
    start.setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), &start);

    // A phone paired and linked: the card with the focus goes.
    host.state().link = FakeHostUi::link("Pixel");
    QApplication::processEvents();
    ASSERT_NE(window->linkedHero(), nullptr);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_NE(focus, &window->footer().addresses());
    EXPECT_NE(focus, &window->footer().port());
    // The window itself holds the focus, which is neutral: no control looks chosen, and the next
    // Tab begins at the first stop.
    EXPECT_EQ(focus, window.get());
    // Tab starts at the top: the linked card's button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &window->linkedHero()->disconnectButton())
        << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->accessibleName().toStdString();
    // The host is shared by both passes, and the next window needs the pairing card again.
    host.state().link = std::nullopt;
    QApplication::processEvents();
  }
}

TEST_F(MainWindowTest, TabFromTheLastLinkGoesRoundToTheCardThroughNamedStopsOnly) {
  host.finishSetup();
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "awaiting a link");
    // Set before the window is built, so each pass starts with its own card already on top.
    host.state().link = linked ? std::optional<HostLink>(FakeHostUi::link("Pixel")) : std::nullopt;
    auto window = makeWindow(nullptr);
    window->showWindow(true);
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    std::vector<FooterLink*> links = window->footer().links();
    ASSERT_FALSE(links.empty());
    // The first stop depends on the card: the linked one starts with its disconnect button, the
    // pairing one with the code.
    QWidget* first = linked ? static_cast<QWidget*>(&window->linkedHero()->disconnectButton())
                            : static_cast<QWidget*>(&window->topHero()->code());

    links.back()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first)
        << QApplication::focusWidget()->metaObject()->className();
    // Once round: every stop has a name, and none is the scrolling area, which shows no focus.
    for (int step = 0; step < 60 && QApplication::focusWidget() != links.back(); ++step) {
      QWidget* stop = QApplication::focusWidget();
      ASSERT_NE(stop, nullptr);
      EXPECT_NE(stop, &window->scrollArea());
      // Asks for the name through the accessibility interface, as a screen reader would, so a name
      // that Qt derives from the widget's text counts too.
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
          << stop->metaObject()->className() << " has no name";
      QTest::keyClick(stop, Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), links.back());
  }
  host.state().link = std::nullopt;
}

// Whether the top of `card` lies within the scroll area's visible part.
bool topInView(MainWindow& window, QWidget& card) {
  QWidget* viewport = window.scrollArea().viewport();
  // Only the top edge matters, so a card taller than the visible part can pass. With a viewport
  // 500 high, 0 and 499 are in view, -1 and 500 are not.
  const int top = card.mapTo(viewport, QPoint(0, 0)).y();
  return top >= 0 && top < viewport->height();
}

TEST_F(MainWindowTest, TheCardComesBackIntoViewWhenSectionsAboveItComeOrGo) {
  auto window = makeWindow(nullptr);
  // One column: the setup section stands above the pair section's card.
  window->resize(600, 520);
  window->showWindow(true);
  QApplication::processEvents();
  QScrollBar* bar = window->scrollArea().verticalScrollBar();
  ASSERT_NE(window->pairingHero(), nullptr);
  ASSERT_EQ(window->topHero(), nullptr);
  ASSERT_GT(bar->maximum(), 0);

  // The user clicked the code and scrolled on down; then a phone pairs with it: setup is done,
  // the setup section goes, and the linked card stands on top.
  window->pairingHero()->code().setFocus(Qt::MouseFocusReason);
  // Both the focus and the scroll position now belong to content that is about to move, which is
  // the case where the view could be left far down.
  bar->setValue(bar->maximum());
  host.finishSetup();
  host.state().link = FakeHostUi::link("Pixel");
  ASSERT_NE(window->linkedHero(), nullptr);
  // The window scrolls back in a later event, so the condition is polled and not read once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->minimum(); }));

  // The phone goes: the new code on top is in view.
  host.state().link = std::nullopt;
  ASSERT_NE(window->topHero(), nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(topInView(*window, *window->topHero()));

  // A permission withdrawn brings the setup section back above the card, which stays in view.
  host.state().screenRecordingGranted = false;
  ASSERT_EQ(window->topHero(), nullptr);
  ASSERT_NE(window->pairingHero(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return topInView(*window, *window->pairingHero()); }));
}

// Where a focus stop stands in reading order: the header, the card on top, the sections as
// numbered, the footer.
double readingPlace(const MainWindow& window, QWidget* stop) {
  if (&window.header() == stop || window.header().isAncestorOf(stop)) return -2;
  if (&window.footer() == stop || window.footer().isAncestorOf(stop)) return 1000;
  QWidget* card = window.topHero() ? static_cast<QWidget*>(window.topHero())
                                   : static_cast<QWidget*>(window.linkedHero());
  // While the pair section is shown the card stands inside it, so its stops must take that
  // section's number and not 0.
  if (card && window.scrollArea().isAncestorOf(card) && card->isAncestorOf(stop) &&
      !window.block(Section::pair)) {
    return 0;
  }
  int number = 1;
  // Numbers run down the first column and on into the next: with two sections on the left, the
  // first one on the right is number 3.
  for (const auto& column : window.shownColumns()) {
    for (Section s : column) {
      if (QWidget* block = window.block(s); block && block->isAncestorOf(stop)) return number;
      ++number;
    }
  }
  return -1;  // the window's own scrolling
}

TEST_F(MainWindowTest, TabFollowsReadingOrderAndEveryStopHasAName) {
  for (int width : {600, 1000}) {
    SCOPED_TRACE(width);
    auto window = makeWindow(nullptr);
    window->resize(width, 900);
    window->showWindow(true);
    QApplication::processEvents();
    ASSERT_TRUE(host.needsSetup());

    // The stops once round the window's focus chain, as Tab visits them.
    std::vector<QWidget*> stops;
    // The focus chain is a ring of all the window's widgets, including those that Tab skips. The
    // filter keeps what Tab would stop at: visible, enabled, accepting Tab and inside this window.
    for (QWidget* widget = window->nextInFocusChain(); widget != window.get();
         widget = widget->nextInFocusChain()) {
      if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window.get()) &&
          widget->isEnabled() && window->isAncestorOf(widget)) {
        stops.push_back(widget);
      }
    }
    ASSERT_FALSE(stops.empty());
    // The ring starts anywhere: from its earliest place it must read on without going back.
    const auto first = std::min_element(stops.begin(), stops.end(), [&](QWidget* a, QWidget* b) {
      return readingPlace(*window, a) < readingPlace(*window, b);
    });
    // Turns the ring so that the earliest place comes first. Places 2, 1000, -2, 1 become -2, 1,
    // 2, 1000, which can then be checked in one pass.
    std::rotate(stops.begin(), first, stops.end());
    double place = -100;
    std::vector<std::string> names;
    for (QWidget* stop : stops) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
      ASSERT_NE(accessible, nullptr);
      const QString name = accessible->text(QAccessible::Name);
      names.push_back(name.toStdString());
      EXPECT_FALSE(name.trimmed().isEmpty()) << stop->metaObject()->className() << " has no name";
      // Equal places are fine, since one section can hold several stops. Only a step back to a
      // smaller number breaks the reading order.
      EXPECT_GE(readingPlace(*window, stop), place) << name.toStdString() << " after a later stop";
      place = readingPlace(*window, stop);
    }
    // The setup section's store button comes before the pair section's card below it.
    const auto store = std::find(names.begin(), names.end(), "Open Google Play");
    const auto newCode = std::find(names.begin(), names.end(), "New code");
    ASSERT_NE(store, names.end());
    ASSERT_NE(newCode, names.end());
    EXPECT_LT(store, newCode);
  }
}

}  // namespace
}  // namespace tessaranth::ui
