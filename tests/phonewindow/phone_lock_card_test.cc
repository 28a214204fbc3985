#include "phonewindow/phone_lock_card.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "phone/phone_window_sizing.h"
#include "phone_window_checks.h"
#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_status_card.h"
#include "phonewindow/phone_window.h"
#include "phonewindow/phone_window_controller.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
#include "support/phone_control_fixture.h"
#include "support/temp_folder.h"
#include "support/ui/accessible_events.h"
#include "support/ui/ui_render.h"
#include "ui/dot_ring.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/quiet_button.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {
namespace {

using Unlock = std::pair<std::optional<std::string>, bool>;

// Types `text` as key presses that carry each character, letters beyond ASCII included.
void typeText(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

// A lock card in a shown window of its own, recording what it fires.
struct LockRig {
  PhoneChromeModel model;
  std::vector<Unlock> unlocks;
  int forgets = 0;
  int closes = 0;
  QWidget window;
  std::unique_ptr<PhoneLockCard> card;

  explicit LockRig(bool canUnlock = true, bool secure = true, bool remembered = false,
                   bool canRemember = true) {
    model.name = "Pixel";
    model.canUnlock = canUnlock;
    model.secure = secure;
    model.remembered = remembered;
    model.canRemember = canRemember;
    model.locked = true;
    window.resize(360, 640);
    window.show();
    make();
  }
  void make() {
    card = std::make_unique<PhoneLockCard>(
        model,
        PhoneLockCard::Callbacks{[this](std::optional<std::string> secret, bool remember) {
                                   unlocks.emplace_back(secret, remember);
                                 },
                                 [this] { ++forgets; }, [this] { ++closes; }},
        &window);
    // As a status card gives it the window's room.
    card->setGeometry(window.rect());
    card->show();
  }
  QLineEdit* entry() const { return card->entry(); }
  bool entryShown() const { return entry()->isVisibleTo(&window); }
  bool entryFocused() const { return window.focusWidget() == entry(); }
};

TEST(PhoneLockCardTest, TheLockStateDecidesTheTextsTheEntryAndTheButtons) {
  struct Row {
    const char* what;
    bool canUnlock, secure, remembered;
    std::string detail;
    bool entry, unlockButton, unlockEnabled, forget;
    bool unreadable = false;  // the keyring could not give the remembered secret
  };
  const Row rows[] = {
      {"no control", false, true, false,
       "Unlock it on the phone and the picture comes back by itself. To unlock it from here, turn "
       "on Control in Vembarlow on the phone.",
       false, false, false, false},
      {"no lock code", true, false, false, "It has no PIN: Vembarlow wakes it and opens it.", false,
       true, true, false},
      {"remembered", true, true, true,
       "Vembarlow unlocks it with the PIN remembered on this computer. It locks again when you "
       "close this window.",
       false, true, true, true},
      {"typing", true, true, false,
       "Type its PIN, password or pattern and Vembarlow unlocks it. It locks again when you close "
       "this window.",
       true, true, false, false},
      {"remembered, keyring unreadable", true, true, true,
       "This computer's keyring couldn't be read, so the remembered PIN can't be used. Type it "
       "this time: it stays remembered for next time.",
       true, true, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LockRig rig(row.canUnlock, row.secure, row.remembered);
    rig.model.rememberedUnreadable = row.unreadable;
    EXPECT_EQ(rig.card->title()->text().toStdString(), "Pixel is locked");
    // Why the remembered PIN is typed stands in the detail's place.
    LineLimitedLabel* said = row.unreadable ? rig.card->reason() : rig.card->detail();
    EXPECT_TRUE(said->isVisibleTo(&rig.window));
    EXPECT_EQ(said->text().toStdString(), row.detail);
    EXPECT_EQ(rig.card->detail()->isVisibleTo(&rig.window), !row.unreadable);
    EXPECT_EQ(rig.card->reason()->isVisibleTo(&rig.window), row.unreadable);
    EXPECT_TRUE(rig.card->lockSymbol()->isVisibleTo(&rig.window));
    EXPECT_FALSE(rig.card->ring()->isVisibleTo(&rig.window));
    EXPECT_FALSE(rig.card->ringRunning());
    EXPECT_EQ(rig.entryShown(), row.entry);
    EXPECT_EQ(rig.entryFocused(), row.entry);  // the entry takes the keyboard at once
    EXPECT_EQ(rig.card->unlockButton()->isVisibleTo(&rig.window), row.unlockButton);
    if (row.unlockButton) {
      EXPECT_EQ(rig.card->unlockButton()->isEnabled(), row.unlockEnabled);
    }
    EXPECT_EQ(rig.card->forgetButton()->isVisibleTo(&rig.window), row.forget);
    EXPECT_TRUE(rig.card->closeButton()->isVisibleTo(&rig.window));
    rig.card->closeButton()->click();
    EXPECT_EQ(rig.closes, 1);

    // "Unlock" without typing: no secret, remember off; without control nothing.
    rig.card->submit();
    if (row.canUnlock && !row.entry) {
      EXPECT_EQ(rig.unlocks, std::vector<Unlock>{Unlock(std::nullopt, false)});
    } else {
      EXPECT_TRUE(rig.unlocks.empty());
    }
  }
}

TEST(PhoneLockCardTest, ATypedSecretGoesOutExactlyWithTheRememberOptionAndTheEntryEmpties) {
  struct Case {
    const char* typed;
    bool switchOff;
    Unlock expected;
  };
  const Case cases[] = {
      {"1 2 3 4", false, {"1 2 3 4", true}},
      {"  ", false, {"  ", true}},
      {"p\u00e4ss w\u00f6rd", true, {"p\u00e4ss w\u00f6rd", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    LockRig rig;
    EXPECT_TRUE(rig.card->rememberToggle()->isChecked());
    if (c.switchOff) QTest::mouseClick(rig.card->rememberToggle(), Qt::LeftButton);
    EXPECT_EQ(rig.card->rememberToggle()->isChecked(), !c.switchOff);
    typeText(rig.entry(), QString::fromUtf8(c.typed));
    EXPECT_TRUE(rig.card->unlockButton()->isEnabled());
    QTest::keyClick(rig.entry(), Qt::Key_Return);
    EXPECT_EQ(rig.unlocks, std::vector<Unlock>{c.expected});
    EXPECT_TRUE(rig.entry()->text().isEmpty());
    EXPECT_FALSE(rig.card->unlockButton()->isEnabled());
  }
}

TEST(PhoneLockCardTest, AnEmptyEntrySendsNothingAndKeepsTheFocus) {
  LockRig rig;
  EXPECT_FALSE(rig.card->unlockButton()->isEnabled());
  rig.card->unlockButton()->setFocus();
  rig.card->submit();
  QTest::keyClick(rig.entry(), Qt::Key_Return);
  EXPECT_TRUE(rig.unlocks.empty());
  EXPECT_TRUE(rig.entryFocused());
}

TEST(PhoneLockCardTest, WhileUnlockingTheRingTurnsAndNothingCanBeSentOrRetried) {
  LockRig rig(true, true, true);
  rig.model.unlockError = std::string("That didn't unlock it.");
  EXPECT_TRUE(rig.card->error()->isVisibleTo(&rig.window));
  EXPECT_EQ(rig.card->error()->text().toStdString(), "That didn't unlock it.");

  rig.model.unlocking = true;
  EXPECT_EQ(rig.card->title()->text().toStdString(), "Unlocking Pixel\u2026");
  EXPECT_TRUE(rig.card->ring()->isVisibleTo(&rig.window));
  EXPECT_TRUE(rig.card->ringRunning());
  EXPECT_FALSE(rig.card->lockSymbol()->isVisibleTo(&rig.window));
  EXPECT_FALSE(rig.card->error()->isVisibleTo(&rig.window));
  EXPECT_FALSE(rig.card->forgetButton()->isVisibleTo(&rig.window));
  EXPECT_FALSE(rig.card->unlockButton()->isEnabled());
  EXPECT_FALSE(rig.card->entry()->isEnabled());
  rig.card->submit();
  EXPECT_TRUE(rig.unlocks.empty());

  rig.model.unlocking = false;
  EXPECT_FALSE(rig.card->ringRunning());
  EXPECT_TRUE(rig.card->error()->isVisibleTo(&rig.window));
}

TEST(PhoneLockCardTest, ASecretTheKeyringDidNotKeepIsSaidWithWhy) {
  LockRig rig;
  EXPECT_FALSE(rig.card->notRemembered()->isVisibleTo(&rig.window));
  const std::string why = "The PIN wasn't remembered: this computer's keyring is locked.";
  rig.model.notRemembered = why;
  EXPECT_TRUE(rig.card->notRemembered()->isVisibleTo(&rig.window));
  EXPECT_EQ(rig.card->notRemembered()->text().toStdString(), why);
  // Beside the entry, which still takes the secret.
  EXPECT_TRUE(rig.entryShown());
  rig.model.unlocking = true;
  EXPECT_FALSE(rig.card->notRemembered()->isVisibleTo(&rig.window));
  rig.model.unlocking = false;
  rig.model.notRemembered = std::nullopt;
  EXPECT_FALSE(rig.card->notRemembered()->isVisibleTo(&rig.window));
}

// A screen reader reads every text of the card with its words, and says the phone's refusal and
// the keyring's trouble as they come, again when the same refusal comes after another try.
TEST(PhoneLockCardTest, AssistiveTechnologyReadsEveryTextAndHearsEachAnswer) {
  testing::AccessibleEvents events;
  LockRig rig;
  PhoneLockCard& card = *rig.card;
  const std::string wrong =
      "That didn't unlock it. Check it and try again (after a few tries the phone makes you wait).";
  const std::string notKept =
      "The PIN wasn't remembered: this computer's keyring can't be reached.";
  const auto attempt = [&](std::optional<std::string> error, std::optional<std::string> why) {
    rig.model.unlocking = true;
    rig.model.unlockError = std::move(error);
    rig.model.notRemembered = std::move(why);
    rig.model.unlocking = false;
  };
  attempt(wrong, notKept);
  EXPECT_EQ(events.count(card.error(), QAccessible::Alert), 1) << "the refusal was not said";
  EXPECT_EQ(events.count(card.notRemembered(), QAccessible::Alert), 1);
  attempt(wrong, std::nullopt);
  EXPECT_EQ(events.count(card.error(), QAccessible::Alert), 2) << "the refusal again was not said";

  rig.model.notRemembered = notKept;
  struct Text {
    LineLimitedLabel* label;
    QAccessible::Role role;
    std::string words;
  };
  const Text texts[] = {
      {card.legend(), QAccessible::StaticText, "Phone screen \u00b7 locked"},
      {card.title(), QAccessible::StaticText, "Pixel is locked"},
      {card.detail(), QAccessible::StaticText,
       "Type its PIN, password or pattern and Vembarlow unlocks it. It locks again when you close "
       "this window."},
      {card.rememberLabel(), QAccessible::StaticText, "Remember on this computer"},
      {card.error(), QAccessible::AlertMessage, wrong},
      {card.notRemembered(), QAccessible::AlertMessage, notKept},
  };
  for (const Text& text : texts) {
    SCOPED_TRACE(text.words);
    ASSERT_TRUE(text.label->isVisibleTo(&rig.window));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(text.label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), text.role);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), text.words);
  }
}

TEST(PhoneLockCardTest, UsingADifferentPinForgetsAndTheEntryTakesTheFocus) {
  LockRig rig(true, true, true);
  rig.card->forgetButton()->click();
  EXPECT_EQ(rig.forgets, 1);
  // What the window controller does with it.
  rig.model.remembered = false;
  EXPECT_TRUE(rig.entryShown());
  EXPECT_TRUE(rig.entryFocused());
  EXPECT_TRUE(rig.card->rememberToggle()->isChecked());
  EXPECT_FALSE(rig.card->forgetButton()->isVisibleTo(&rig.window));
}

TEST(PhoneLockCardTest, AnUnreadableRememberedPinIsTypedThisTimeAndStaysRemembered) {
  LockRig rig(true, true, true);
  EXPECT_FALSE(rig.entryShown());
  // The keyring could not give it: the entry asks for it, without the remember option.
  rig.model.rememberedUnreadable = true;
  EXPECT_TRUE(rig.entryShown());
  EXPECT_TRUE(rig.entryFocused());
  EXPECT_FALSE(rig.card->rememberRow()->isVisibleTo(&rig.window));
  EXPECT_TRUE(rig.card->forgetButton()->isVisibleTo(&rig.window));
  QTest::keyClicks(rig.entry(), "2468");
  QTest::keyClick(rig.entry(), Qt::Key_Return);
  EXPECT_EQ(rig.unlocks, std::vector<Unlock>{Unlock("2468", false)});
  EXPECT_EQ(rig.forgets, 0);

  // Read again: back to the remembered PIN.
  rig.model.rememberedUnreadable = false;
  EXPECT_FALSE(rig.entryShown());
  rig.card->submit();
  EXPECT_EQ(rig.unlocks.back(), Unlock(std::nullopt, false));
}

TEST(PhoneLockCardTest, TheRememberOptionTurnsOnWhenAKeyringComes) {
  LockRig rig(true, true, false, false);
  EXPECT_FALSE(rig.card->rememberToggle()->isEnabled());
  rig.model.canRemember = true;
  EXPECT_TRUE(rig.card->rememberToggle()->isEnabled());
  EXPECT_TRUE(rig.card->rememberToggle()->isChecked());
  EXPECT_EQ(rig.card->rememberRow()->toolTip().toStdString(),
            "Keeps it in this computer's keyring, so Unlock needs nothing typed next time.");
  QTest::keyClicks(rig.entry(), "1234");
  QTest::keyClick(rig.entry(), Qt::Key_Return);
  EXPECT_EQ(rig.unlocks, std::vector<Unlock>{Unlock("1234", true)});
}

TEST(PhoneLockCardTest, WithoutAKeyringTheRememberOptionIsOffAndDisabled) {
  struct Case {
    bool canRemember;
    bool on;
    const char* tip;
  };
  const Case cases[] = {
      {true, true, "Keeps it in this computer's keyring, so Unlock needs nothing typed next time."},
      {false, false, "This computer has no keyring service, so it can't remember it."},
  };
  for (const Case& c : cases) {
    LockRig rig(true, true, false, c.canRemember);
    EXPECT_EQ(rig.card->rememberToggle()->isChecked(), c.on);
    EXPECT_EQ(rig.card->rememberToggle()->isEnabled(), c.canRemember);
    EXPECT_EQ(rig.card->rememberRow()->toolTip().toStdString(), c.tip);
    QTest::keyClicks(rig.entry(), "1234");
    QTest::keyClick(rig.entry(), Qt::Key_Return);
    EXPECT_EQ(rig.unlocks, std::vector<Unlock>{Unlock("1234", c.on)});
  }
}

TEST(PhoneLockCardTest, TheEntryHoldsAtMostOneKibibyteAndEmptiesWhenTheCardHides) {
  LockRig rig;
  rig.entry()->setFocus();
  QTest::keyClicks(rig.entry(), QString(1020, QLatin1Char('1')));
  typeText(rig.entry(), QStringLiteral("\u00e4\u00e4\u00e4"));  // two bytes each
  EXPECT_EQ(rig.entry()->text().toUtf8().size(), 1024);
  EXPECT_EQ(rig.entry()->echoMode(), QLineEdit::Password);

  rig.card->hide();
  EXPECT_TRUE(rig.entry()->text().isEmpty());
}

// Every control of the card that shows, with what it says; the ring or the padlock has no words.
std::vector<std::pair<QWidget*, QString>> shownControls(PhoneLockCard& card) {
  std::vector<std::pair<QWidget*, QString>> all = {
      {card.ring(), {}},
      {card.lockSymbol(), {}},
      {card.legend(), card.legend()->text()},
      {card.title(), card.title()->text()},
      {card.detail(), card.detail()->text()},
      {card.reason(), card.reason()->text()},
      {card.entry(), card.entry()->placeholderText()},
      {card.rememberToggle(), {}},
      {card.rememberLabel(), card.rememberLabel()->text()},
      {card.error(), card.error()->text()},
      {card.notRemembered(), card.notRemembered()->text()},
      {card.closeButton(), card.closeButton()->label()},
      {card.unlockButton(), card.unlockButton()->label()},
      {card.forgetButton(), card.forgetButton()->label()},
  };
  std::erase_if(all, [&](const auto& control) { return !control.first->isVisibleTo(&card); });
  return all;
}

// Whether a label is as high as the lines it takes at its width.
::testing::AssertionResult highEnough(const LineLimitedLabel& label) {
  if (label.height() < label.heightForWidth(label.width()))
    return ::testing::AssertionFailure()
           << "is " << label.height() << " high for " << label.heightForWidth(label.width());
  return ::testing::AssertionSuccess();
}

// Whether a label shows its whole text: every line it draws, in order, with no word broken
// and nothing elided, in a height that holds them all.
::testing::AssertionResult wholeText(const LineLimitedLabel& label) {
  const QStringList lines = label.shownLines();
  if (lines.join(QLatin1Char(' ')) != label.text().simplified())
    return ::testing::AssertionFailure()
           << "shows \"" << lines.join(QStringLiteral(" | ")).toStdString() << "\" at width "
           << label.width();
  return highEnough(label);
}

QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Whether `control` lies whole in the card as it stands, without scrolling: inside the card, and
// inside the scroll area's viewport when it lies in the scrolled texts. `orFills`: a text taller
// than the viewport may instead fill it from its first line.
::testing::AssertionResult inView(const PhoneLockCard& card, const QWidget& control,
                                  bool orFills = true) {
  const QRect place(control.mapTo(&card, QPoint(0, 0)), control.size());
  QRect seen = card.rect();
  const QWidget* viewport = card.scrollArea()->viewport();
  const bool scrolled = viewport->isAncestorOf(&control);
  if (scrolled)
    seen = seen.intersected(QRect(viewport->mapTo(&card, QPoint(0, 0)), viewport->size()));
  if (seen.contains(place)) return ::testing::AssertionSuccess();
  if (orFills && scrolled && place.height() > seen.height() && place.top() == seen.top())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << rectText(place).toStdString() << " outside " << rectText(seen).toStdString();
}

// Whole in view, however tall.
::testing::AssertionResult wholeInView(const PhoneLockCard& card, const QWidget& control) {
  return inView(card, control, false);
}

// The lock card in a phone window at its smallest sizes: each form shows all its words and whole
// button labels, and no control runs past the card or over another. Its buttons and its entry
// show without scrolling; only the texts above them scroll.
TEST(PhoneLockCardTest, EveryFormReadsWholeAtTheSmallestWindows) {
  // Without the faces the text would be measured in another one.
  for (const char* family : {"Inter", "Inter Tight", "IBM Plex Mono"})
    EXPECT_EQ(QFontInfo(vemFont(family, 12)).family(), QString::fromUtf8(family));

  const Rect area{0, 0, 1440, 900};
  struct Form {
    const char* what;
    bool canUnlock, secure, remembered, unreadable;
    std::optional<std::string> error;
  };
  const Form forms[] = {
      {"typing", true, true, false, false, std::nullopt},
      {"remembered", true, true, true, false, std::nullopt},
      {"unreadable keyring", true, true, true, true, std::nullopt},
      {"wrong PIN", true, true, false, false,
       "That didn't unlock it. Check it and try again (after a few tries the phone makes you "
       "wait)."},
      {"no control", false, true, false, false, std::nullopt},
      {"no PIN", true, false, false, false, std::nullopt},
  };
  struct Window {
    int pictureWidth, pictureHeight;
    std::optional<QSize> size;  // none: the least the sizing gives the shape
  };
  const Window windows[] = {
      {1080, 2400, QSize(160, 336)},
      {1080, 2400, QSize(188, 395)},
      {1080, 2400, std::nullopt},
      {1080, 1920, std::nullopt},
      {2400, 1080, std::nullopt},
      // Asked for less than a phone on its side may have: it gets its least size.
      {780, 360, QSize(160, 76)},
      {780, 360, QSize(380, 180)},
      {1024, 640, std::nullopt},
  };
  // Everyday names: a possessive and a model (27 characters), and a long one (47).
  const char* const names[] = {"Mariana's Galaxy Z Fold6 5G",
                               "Maria Fernanda's Samsung Galaxy S24 Ultra 512GB"};
  for (const Window& w : windows) {
    for (const Form& form : forms) {
      for (const char* name : names) {
        auto main = std::make_shared<test::ManualQueue>();
        auto video = PhoneVideo::make(main, main, std::make_shared<test::FakePhoneVideoLayer>());
        PhoneWindowController::Environment environment;
        environment.main = main.get();
        environment.primaryArea = [&] { return std::optional<Rect>(area); };
        environment.areaAt = [&](Point) { return std::optional<Rect>(area); };
        environment.canRemember = [] { return true; };
        auto controller = PhoneWindowController::make(video, {}, environment);
        PhoneVideoConfig config;
        config.width = w.pictureWidth;
        config.height = w.pictureHeight;
        controller->setConfig(config);
        const Size least = PhoneWindowSizing::size(controller->target(), 0, area);
        const QSize size = w.size.value_or(QSize(int(least.width), int(least.height)));
        SCOPED_TRACE(::testing::Message() << form.what << " at " << size.width() << "x"
                                          << size.height() << " for " << name);
        PhoneState state;
        state.name = name;
        state.lockKnown = true;
        state.locked = true;
        state.canUnlock = form.canUnlock;
        state.secure = form.secure;
        controller->update(state, PhoneScreen::ended(std::string(PhoneScreen::Reason::locked)),
                           true);
        controller->lockChanged(false, form.error, form.remembered, form.unreadable, std::nullopt);
        controller->window().setGeometry(100, 100, size.width(), size.height());
        controller->show(false);
        QCoreApplication::processEvents();
        main->runUntilIdle();

        auto* status = dynamic_cast<PhoneStatusCard*>(controller->frameView().status());
        ASSERT_NE(status, nullptr);
        PhoneLockCard* card = status->lockCard();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->isVisible());
        const QImage picture = testing::renderWidget(controller->window());
        testing::keepImageOnFailure(picture, std::string("lock-card-") + form.what);

        // The card lies on the phone's screen, and what it holds keeps to the card's width.
        const QRect onScreen(card->mapTo(status, QPoint(0, 0)), card->size());
        EXPECT_TRUE(status->rect().contains(onScreen)) << rectText(onScreen).toStdString();
        QWidget* content = card->content();
        EXPECT_LE(content->width(), card->scrollArea()->viewport()->width());
        // It takes the height it needs, or all the card has: it scrolls only what cannot fit.
        const int needed = content->layout()->totalHeightForWidth(content->width());
        EXPECT_GE(card->height(), std::min(needed, status->height() - 2 * 24));

        const auto controls = shownControls(*card);
        std::vector<QRect> places;
        // Where the scrolled texts show, in the card.
        const QWidget* viewport = card->scrollArea()->viewport();
        const QRect window(viewport->mapTo(card, QPoint(0, 0)), viewport->size());
        for (const auto& [control, words] : controls) {
          // The texts keep to their page; the controls to the card.
          const bool text = content->isAncestorOf(control);
          const QWidget* holder = text ? static_cast<const QWidget*>(content) : card;
          const QRect held(control->mapTo(holder, QPoint(0, 0)), control->size());
          SCOPED_TRACE(words.isEmpty() ? control->metaObject()->className() : words.toStdString());
          EXPECT_TRUE(holder->rect().contains(held))
              << rectText(held).toStdString() << " in " << rectText(holder->rect()).toStdString();
          // What shows of it, in the card.
          QRect place(control->mapTo(card, QPoint(0, 0)), control->size());
          if (text) place = place.intersected(window);
          if (auto* label = dynamic_cast<LineLimitedLabel*>(control)) {
            EXPECT_TRUE(wholeText(*label));
          } else if (auto* button = dynamic_cast<QAbstractButton*>(control);
                     button && !words.isEmpty()) {
            EXPECT_GE(button->width(), button->sizeHint().width());
          } else if (auto* entry = dynamic_cast<QLineEdit*>(control); entry && !words.isEmpty()) {
            // A hint that shows at all shows whole, beside the style's padding (12) and border
            // (1) and the line edit's own margin (2) on each side.
            EXPECT_LE(entry->fontMetrics().horizontalAdvance(words) + 2 * (12 + 1 + 2),
                      entry->width());
          }
          for (const QRect& other : places)
            EXPECT_FALSE(place.intersects(other))
                << rectText(place).toStdString() << " over " << rectText(other).toStdString();
          places.push_back(place);
        }
        // The buttons are there, even on a card too short for all of it, and the entry where one
        // is typed: whole in sight as the card first shows, whatever scrolls.
        EXPECT_TRUE(card->closeButton()->isVisibleTo(card));
        EXPECT_EQ(card->unlockButton()->isVisibleTo(card), form.canUnlock);
        EXPECT_EQ(card->entry()->isVisibleTo(card), card->typing());
        for (QWidget* control : std::initializer_list<QWidget*>{
                 card->closeButton(), card->unlockButton(), card->forgetButton(), card->entry()}) {
          if (!control->isVisibleTo(card)) continue;
          SCOPED_TRACE(control->accessibleName().isEmpty()
                           ? control->metaObject()->className()
                           : control->accessibleName().toStdString());
          EXPECT_TRUE(inView(*card, *control));
        }
        EXPECT_TRUE(wholeText(*card->title()));
        // The answer to the person is in sight too.
        if (form.error) {
          EXPECT_TRUE(inView(*card, *card->error()));
        }
      }
    }
  }
}

// A phone window of its own showing the lock card of a phone whose PIN is to be typed.
struct LockedWindow {
  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  std::shared_ptr<PhoneWindowController> controller;
  // The display layer, which hands pictures to the window's sink.
  std::shared_ptr<test::FakePhoneVideoLayer> layer;
  // The phone's name, when not the usual one.
  std::optional<std::string> name;

  explicit LockedWindow(QSize size, int pictureWidth = 1080, int pictureHeight = 2400,
                        bool pictureLater = false) {
    make();
    PhoneVideoConfig config;
    config.width = pictureWidth;
    config.height = pictureHeight;
    if (!pictureLater) controller->setConfig(config);
    controller->update(lockedState(), PhoneScreen::ended(std::string(PhoneScreen::Reason::locked)),
                       true);
    resize(size);
    controller->show(false);
    settle();
    if (pictureLater) {
      // The shown window turns from the placeholder into the phone's shape, frame by frame.
      controller->setConfig(config);
      for (int frame = 0; frame < 60 && controller->morphRunning(); ++frame) {
        main->advance(PhoneWindowController::kMorphTick);
        settle();
      }
      resize(size);
    }
  }
  // A phone that describes its display, shown unlocked (at `size`, else at the window's own first
  // size), that then locks while its screen is shown: the card is made in the shown window.
  // The screen's available area is `area`.
  LockedWindow(const PhoneGeometry& display, std::optional<QSize> size,
               const Rect& area = Rect{0, 0, 1440, 900}) {
    make(area);
    showSharing(display, size);
    setLocked(display, true);
  }
  // A window not yet made, for showSharing(); its size and place are kept in `defaults` when given.
  explicit LockedWindow(const Rect& area, std::shared_ptr<UserDefaults> defaults = nullptr) {
    make(area, std::move(defaults));
  }
  // Shows the phone sharing its screen, unlocked, at `size` when one is given.
  void showSharing(const PhoneGeometry& display, std::optional<QSize> size = std::nullopt) {
    PhoneVideoConfig config;
    config.width = display.width;
    config.height = display.height;
    controller->setConfig(config);
    setLocked(display, false);
    if (size) resize(*size);
    controller->show(false);
    settle();
  }
  // The phone, still sharing, says it locked or unlocked.
  void setLocked(const PhoneGeometry& display, bool locked) {
    PhoneState state = lockedState();
    if (name) state.name = name;
    state.display = display;
    state.locked = locked;
    state.sharing = true;
    controller->update(state, PhoneScreen(PhoneScreen::Kind::sharing), true);
    settle();
  }
  void make(const Rect& area = Rect{0, 0, 1440, 900},
            std::shared_ptr<UserDefaults> defaults = nullptr) {
    layer = std::make_shared<test::FakePhoneVideoLayer>();
    auto video = PhoneVideo::make(main, main, layer);
    PhoneWindowController::Environment environment;
    environment.main = main.get();
    if (defaults) {
      environment.defaults = defaults;
      environment.store = [defaults](const std::string& key, JsonValue value) {
        defaults->set(key, std::move(value));
      };
    }
    environment.primaryArea = [area] { return std::optional<Rect>(area); };
    environment.areaAt = [area](Point) { return std::optional<Rect>(area); };
    environment.canRemember = [] { return true; };
    controller = PhoneWindowController::make(video, {}, environment);
  }
  static PhoneState lockedState() {
    PhoneState state;
    state.name = "Pixel 8 Pro";
    state.lockKnown = true;
    state.locked = true;
    state.canUnlock = true;
    state.secure = true;
    return state;
  }
  // A wrong PIN; typed in place of a remembered one that the keyring could not give when
  // `unreadable`.
  void refuse(bool unreadable = false) {
    controller->lockChanged(
        false,
        "That didn't unlock it. Check it and try again (after a few tries the phone makes you "
        "wait).",
        unreadable, unreadable, std::nullopt);
    settle();
  }
  void resize(QSize size) { place(QRect(QPoint(100, 100), size)); }
  // Where the person puts the window.
  void place(const QRect& frame) {
    controller->window().setGeometry(frame);
    settle();
  }
  void settle() {
    QCoreApplication::processEvents();
    main->runUntilIdle();
  }
  PhoneLockCard* card() {
    auto* status = dynamic_cast<PhoneStatusCard*>(controller->frameView().status());
    return status ? status->lockCard() : nullptr;
  }
};

// The phone's refusal, or why a secret was not kept, is scrolled into sight in the smallest
// window, whether it comes while the card shows or the window shrinks under it.
TEST(PhoneLockCardTest, AnAnswerComesIntoViewAtTheSmallestWindow) {
  const std::string wrong =
      "That didn't unlock it. Check it and try again (after a few tries the phone makes you wait).";
  const std::string notKept = "The PIN wasn't remembered: this computer's keyring is locked.";
  struct Case {
    const char* what;
    bool notKept;
    bool shrinks;
  };
  const Case cases[] = {
      {"refusal comes", false, false},
      {"not kept comes", true, false},
      {"refusal, then the window shrinks", false, true},
      {"not kept, then the window shrinks", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QSize smallest(160, 336);
    LockedWindow window(c.shrinks ? QSize(320, 672) : smallest);
    const auto answer = [&] {
      window.controller->lockChanged(false, c.notKept ? std::nullopt : std::optional(wrong), false,
                                     false, c.notKept ? std::optional(notKept) : std::nullopt);
      window.settle();
    };
    if (c.shrinks) {
      answer();
      window.resize(smallest);
    } else {
      answer();
    }
    PhoneLockCard* card = window.card();
    ASSERT_NE(card, nullptr);
    // The window is small enough that the texts scroll.
    EXPECT_TRUE(card->scrollArea()->verticalScrollBar()->isVisible());
    LineLimitedLabel* shown = c.notKept ? card->notRemembered() : card->error();
    ASSERT_TRUE(shown->isVisibleTo(card));
    EXPECT_TRUE(inView(*card, *shown));
    EXPECT_TRUE(inView(*card, *card->entry()));
    EXPECT_TRUE(inView(*card, *card->closeButton()));
  }
}

// A window too small for the card's controls, its title and the phone's answer grows to what they
// need as the card shows and as the answer comes; once the phone unlocks, its least size is the
// shape's again.
TEST(PhoneLockCardTest, TheWindowGrowsToWhatTheCardNeedsWhileItShows) {
  // A square phone, asked for the shape's least size.
  const QSize shapeLeast(PhoneWindow::kMinimumSide, PhoneWindow::kMinimumSide);
  LockedWindow window(shapeLeast, 1000, 1000);
  QWidget& shown = window.controller->window();
  const QSize locked = shown.minimumSize();
  EXPECT_GT(locked.height(), shapeLeast.height());
  EXPECT_EQ(locked.width(), locked.height());
  EXPECT_EQ(shown.size(), locked);

  window.refuse();
  const QSize refused = shown.minimumSize();
  EXPECT_GT(refused.height(), locked.height());
  EXPECT_EQ(shown.size(), refused);
  PhoneLockCard* card = window.card();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(wholeText(*card->error()));
  EXPECT_TRUE(wholeInView(*card, *card->error()));
  EXPECT_TRUE(wholeInView(*card, *card->entry()));
  EXPECT_TRUE(wholeInView(*card, *card->unlockButton()));

  PhoneState unlocked = LockedWindow::lockedState();
  unlocked.locked = false;
  window.controller->update(unlocked, PhoneScreen(PhoneScreen::Kind::sharing), true);
  window.settle();
  EXPECT_EQ(window.card(), nullptr);
  EXPECT_EQ(shown.minimumSize(), shapeLeast);
}

// The card's texts read whole, in view and still: no scroll bar, nothing scrolled; the refusal
// shows exactly when there is one.
void expectTextsWholeWithoutScrolling(PhoneLockCard& card, bool refused) {
  EXPECT_FALSE(card.scrollArea()->verticalScrollBar()->isVisible());
  EXPECT_EQ(card.scrollArea()->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(card.scrollArea()->verticalScrollBar()->value(), 0);
  for (LineLimitedLabel* text : {card.title(), card.detail(), card.reason(), card.error()}) {
    if (!text->isVisibleTo(&card)) continue;
    SCOPED_TRACE(text->text().toStdString());
    EXPECT_TRUE(wholeText(*text));
    EXPECT_TRUE(wholeInView(card, *text));
  }
  EXPECT_EQ(card.error()->isVisibleTo(&card), refused);
}

// A window with room to spare shows the texts whole and still: the sentence keeps its last
// word, no scroll bar shows, and the padlock keeps its height with a refusal under the texts.
TEST(PhoneLockCardTest, AWindowWithRoomShowsTheTextsWholeWithoutScrolling) {
  struct Case {
    const char* what;
    int pictureWidth, pictureHeight;
    QSize size;
    std::optional<QSize> from;  // a size the card was laid out at first
    bool pictureLater = false;  // the window shows before the phone's shape is known
  };
  const Case cases[] = {
      {"a narrow phone at its first size", 360, 780, QSize(369, 776), std::nullopt},
      {"a narrow phone whose shape comes after the window", 360, 780, QSize(369, 776),
       QSize(599, 662), true},
      {"a narrow phone grown from a small window", 360, 780, QSize(369, 776), QSize(200, 433)},
      {"a tall phone grown from the smallest window", 1080, 2400, QSize(400, 866), QSize(160, 346)},
  };
  const std::string wrong =
      "That didn't unlock it. Check it and try again (after a few tries the phone makes you wait).";
  for (const Case& c : cases) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (refused ? ", refused" : ""));
      LockedWindow window(c.from.value_or(c.size), c.pictureWidth, c.pictureHeight, c.pictureLater);
      if (refused) {
        window.controller->lockChanged(false, wrong, false, false, std::nullopt);
        window.settle();
      }
      window.resize(c.size);
      PhoneLockCard* card = window.card();
      ASSERT_NE(card, nullptr);
      expectTextsWholeWithoutScrolling(*card, refused);
      EXPECT_EQ(card->lockSymbol()->height(), 24);
      EXPECT_TRUE(inView(*card, *card->lockSymbol()));
      EXPECT_TRUE(inView(*card, *card->entry()));
    }
  }
}

// The words that scroll never pass under a camera cutout, upright or on its side.
TEST(PhoneLockCardTest, TheScrolledTextsKeepClearOfTheCameraCutout) {
  struct Case {
    const char* what;
    double aspect;
    Rect cutout;  // fractions of the screen
    QSize size;
  };
  const Case cases[] = {
      {"upright", 0.45, Rect{0.45, 0.015, 0.1, 0.045}, QSize(160, 336)},
      {"on its side", 1 / 0.45, Rect{0.015, 0.45, 0.045, 0.1}, QSize(380, 180)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedWindow window(c.size);
    PhoneShape shape = PhoneShape::fallback(c.aspect, false, false);
    shape.cutouts.push_back({c.cutout, std::nullopt});
    PhoneFrameView& view = window.controller->frameView();
    view.setShape(shape);
    window.resize(c.size);
    PhoneLockCard* card = window.card();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(view.frameLayout().cutouts.size(), 1u);
    const Rect& screen = view.frameLayout().screen;
    const Rect& placed = view.frameLayout().cutouts[0].rect;
    const QRectF cutout(screen.x + placed.x, screen.y + placed.y, placed.width, placed.height);
    const QWidget* scroll = card->scrollArea();
    const QRectF texts(QPointF(scroll->mapTo(&view, QPoint(0, 0))), QSizeF(scroll->size()));
    EXPECT_FALSE(texts.intersects(cutout))
        << "texts " << rectText(texts.toRect()).toStdString() << ", cutout "
        << rectText(cutout.toAlignedRect()).toStdString();
    // Still room for the words, whole in their width.
    EXPECT_TRUE(wholeText(*card->title()));
  }
}

// A display of `width` x `height` pixels with one camera cutout, `dpi` dots per inch when above 0.
PhoneGeometry describedDisplay(int width, int height, Rect cutout, double dpi = 0) {
  PhoneGeometry display;
  display.width = width;
  display.height = height;
  display.cutouts = {cutout};
  display.xdpi = display.ydpi = dpi;
  return display;
}

// The phone's answers, as the card shows them.
const char* const kWrong =
    "That didn't unlock it. Check it and try again (after a few tries the phone makes you wait).";
const char* const kFailed =
    "The phone's lock screen didn't show its keypad. Unlock it on the phone.";
const char* const kNoControl =
    "Turn on Control in Vembarlow on the phone so this computer can unlock it.";
const char* const kMismatch =
    "That doesn't fit this phone's lock. For a pattern, type its dots as numbers: 1 2 3 on the "
    "top row, 4 5 6, 7 8 9.";
const char* const kNeeded = "The phone has a lock: type its PIN, password or pattern.";
// The keyring's longest line.
const char* const kNotKept =
    "The PIN wasn't remembered: this computer's keyring is locked. Unlock the keyring, then "
    "unlock with Remember on again.";

// Where `widget` lies in the card, and as much of it as shows when it lies in the scrolled texts.
QRect shownPlace(const PhoneLockCard& card, const QWidget& widget) {
  QRect place(widget.mapTo(&card, QPoint(0, 0)), widget.size());
  const QWidget* viewport = card.scrollArea()->viewport();
  if (viewport->isAncestorOf(&widget))
    place = place.intersected(QRect(viewport->mapTo(&card, QPoint(0, 0)), viewport->size()));
  return place;
}

// Phones and tablets of every shape, in every window from the least size to the first, in every
// form of the card: what the phone answered (and why a secret was not kept, and why a remembered
// PIN is typed) is whole in sight, every control is whole at its own size and clear of the others
// and of the texts, and the title can be scrolled to and read whole.
TEST(PhoneLockCardTest, TheAnswerIsInViewAtEverySizeOfTheWindow) {
  struct Shape {
    const char* what;
    PhoneGeometry display;
    std::vector<QSize> sizes;  // besides the least size, the first and the sizes between
  };
  const Shape shapes[] = {
      {"a phone on its side",
       describedDisplay(780, 360, Rect{14, 165, 30, 30}),
       {QSize(337, 160), QSize(371, 176), QSize(380, 180)}},
      // A tablet whose density gives it a wide bezel, its camera above the screen.
      {"a tablet on its side",
       describedDisplay(1024, 640, Rect{497, 10, 30, 30}, 312),
       {QSize(246, 160)}},
      {"a tablet of unknown size", describedDisplay(1024, 640, Rect{497, 10, 30, 30}), {}},
      {"an upright phone", describedDisplay(360, 780, Rect{165, 14, 30, 30}), {QSize(160, 336)}},
      // A folding phone's inner screen.
      {"a square phone",
       describedDisplay(1000, 1000, Rect{485, 14, 30, 30}),
       {QSize(160, 160), QSize(186, 186)}},
      {"a long phone on its side", describedDisplay(2400, 1080, Rect{40, 510, 60, 60}), {}},
  };
  struct Form {
    const char* what;
    bool remembered, unreadable;
    const char* error;  // none: the phone refused nothing
    const char* notKept = nullptr;
  };
  const Form forms[] = {
      {"typed, wrong", false, false, kWrong},
      {"typed, no keypad", false, false, kFailed},
      {"typed, no control", false, false, kNoControl},
      {"typed, not the lock's kind", false, false, kMismatch},
      {"typed, a lock is needed", false, false, kNeeded},
      {"typed, wrong, not kept", false, false, kWrong, kNotKept},
      {"remembered, no keypad", true, false, kFailed},
      {"remembered, no control", true, false, kNoControl},
      {"typed in place of an unreadable remembered PIN, wrong", true, true, kWrong},
      {"typed in place of an unreadable remembered PIN", true, true, nullptr},
  };
  for (const Shape& shape : shapes) {
    for (const Form& form : forms) {
      LockedWindow window(shape.display, std::nullopt);
      QWidget& shownWindow = window.controller->window();
      const QSize first = shownWindow.size();
      window.controller->lockChanged(
          false, form.error ? std::optional<std::string>(form.error) : std::nullopt,
          form.remembered, form.unreadable,
          form.notKept ? std::optional<std::string>(form.notKept) : std::nullopt);
      window.settle();
      const QSize least = shownWindow.minimumSize();
      std::vector<QSize> sizes = shape.sizes;
      for (int step = 0; step <= 10; ++step)
        sizes.push_back(least + (first - least) * (step / 10.0));
      for (const QSize size : sizes) {
        window.resize(size);
        const QSize shown = shownWindow.size();
        SCOPED_TRACE(::testing::Message() << shape.what << ", " << form.what << " at "
                                          << shown.width() << "x" << shown.height());
        PhoneLockCard* card = window.card();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->entry()->isVisibleTo(card), !form.remembered || form.unreadable);
        EXPECT_EQ(card->forgetButton()->isVisibleTo(card), form.remembered);
        // Why the remembered PIN is typed answers the person's Unlock as a refusal does.
        std::vector<LineLimitedLabel*> answers;
        if (form.unreadable) answers.push_back(card->reason());
        if (form.error) answers.push_back(card->error());
        if (form.notKept) answers.push_back(card->notRemembered());
        for (LineLimitedLabel* answer : answers) {
          SCOPED_TRACE(answer->text().toStdString());
          ASSERT_TRUE(answer->isVisibleTo(card));
          EXPECT_TRUE(wholeText(*answer));
          EXPECT_TRUE(wholeInView(*card, *answer));
        }
        // Every control whole, at no less than its own size, and clear of the others.
        std::vector<std::pair<QWidget*, QRect>> placed;
        const QRect texts(card->scrollArea()->mapTo(card, QPoint(0, 0)),
                          card->scrollArea()->size());
        for (QWidget* control : std::initializer_list<QWidget*>{
                 card->entry(), card->rememberToggle(), card->rememberLabel(), card->closeButton(),
                 card->unlockButton(), card->forgetButton()}) {
          if (!control->isVisibleTo(card)) continue;
          SCOPED_TRACE(control->metaObject()->className());
          EXPECT_TRUE(wholeInView(*card, *control));
          // The buttons at their size; the entry and the switch at their least (the switch
          // drawn smaller than its hint); the label whole on its lines.
          if (auto* label = dynamic_cast<LineLimitedLabel*>(control)) {
            EXPECT_TRUE(wholeText(*label));
          } else {
            const QSize least =
                dynamic_cast<QAbstractButton*>(control) && control != card->rememberToggle()
                    ? control->sizeHint()
                    : control->minimumSize();
            EXPECT_GE(control->width(), least.width());
            EXPECT_GE(control->height(), least.height());
          }
          const QRect place(control->mapTo(card, QPoint(0, 0)), control->size());
          EXPECT_FALSE(place.intersects(texts))
              << rectText(place).toStdString() << " over the texts "
              << rectText(texts).toStdString();
          for (const auto& [other, otherPlace] : placed)
            EXPECT_FALSE(place.intersects(otherPlace))
                << rectText(place).toStdString() << " over " << other->metaObject()->className()
                << " " << rectText(otherPlace).toStdString();
          placed.emplace_back(control, place);
        }
        // The title, scrolled to, and back to where the card left the texts.
        EXPECT_TRUE(wholeText(*card->title()));
        QScrollBar* bar = card->scrollArea()->verticalScrollBar();
        const int scrolled = bar->value();
        card->scrollArea()->ensureWidgetVisible(card->title(), 0, 0);
        EXPECT_TRUE(wholeInView(*card, *card->title()));
        bar->setValue(scrolled);
        // The padlock shows whole or not at all.
        if (card->lockSymbol()->isVisibleTo(card)) {
          const QRect symbol = shownPlace(*card, *card->lockSymbol());
          EXPECT_TRUE(symbol.isEmpty() || symbol.size() == card->lockSymbol()->size())
              << rectText(symbol).toStdString();
        }
        if (::testing::Test::HasFailure()) {
          testing::keepImageOnFailure(testing::renderWidget(shownWindow), "lock-card-answered");
          break;
        }
      }
    }
  }
}

// At its first size the card shows whole and still, its buttons whole side by side below the
// entry, also when the phone locks while its window shows, and after a wrong PIN; on a small screen
// the padlock and the caption give way rather than the texts scroll.
TEST(PhoneLockCardTest, AtItsFirstSizeTheCardIsWholeWithoutScrolling) {
  struct Case {
    const char* what;
    PhoneGeometry display;
    std::optional<QSize> size;  // none: the window's own first size
    Rect area = Rect{0, 0, 1440, 900};
    bool padlock = true;  // it shows; else it shows whole or not at all
  };
  const PhoneGeometry sideways = describedDisplay(780, 360, Rect{14, 165, 30, 30});
  const Case cases[] = {
      {"a phone on its side", sideways, QSize(776, 368)},
      // With no size remembered it opens lower: with a refusal, the buttons go beside the entry.
      {"a phone on its side, its own size", sideways, std::nullopt},
      {"a phone on its side, its own size on a 1366x768 screen", sideways, std::nullopt,
       Rect{0, 0, 1366, 768}, false},
      {"a phone on its side, its own size on a 1280x800 screen", sideways, std::nullopt,
       Rect{0, 0, 1280, 800}, false},
      {"an upright phone", describedDisplay(360, 780, Rect{165, 14, 30, 30}), QSize(369, 776)},
      {"a tablet on its side", describedDisplay(1024, 640, Rect{497, 10, 30, 30}, 312),
       std::nullopt},
      {"a square phone", describedDisplay(1000, 1000, Rect{485, 14, 30, 30}), std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (refused ? ", refused" : ""));
      LockedWindow window(c.display, c.size, c.area);
      if (refused) window.refuse();
      PhoneLockCard* card = window.card();
      ASSERT_NE(card, nullptr);
      expectTextsWholeWithoutScrolling(*card, refused);
      if (c.padlock) {
        EXPECT_TRUE(card->lockSymbol()->isVisibleTo(card));
      }
      if (card->lockSymbol()->isVisibleTo(card)) {
        EXPECT_TRUE(wholeInView(*card, *card->lockSymbol()));
      }
      for (VemButton* button : {card->closeButton(), card->unlockButton()}) {
        SCOPED_TRACE(button->label().toStdString());
        EXPECT_EQ(button->size(), button->sizeHint());
        EXPECT_TRUE(wholeInView(*card, *button));
      }
      // Side by side under the entry, unless the card is short enough for them to go beside it.
      if (!card->compact()) {
        EXPECT_EQ(card->closeButton()->y(), card->unlockButton()->y());
        EXPECT_LT(card->entry()->mapTo(card, QPoint(0, 0)).y(),
                  card->closeButton()->mapTo(card, QPoint(0, 0)).y());
      }
      EXPECT_TRUE(wholeInView(*card, *card->entry()));
    }
  }
}

// In either arrangement Tab goes round the controls as they show, assistive technology reads them
// in that order, and Return in the entry still sends what was typed.
TEST(PhoneLockCardTest, TheControlsAreReachedAndReadInTheOrderTheyShow) {
  struct Case {
    const char* what;
    QSize size;
    bool compact;
  };
  const Case cases[] = {
      {"the buttons beside the entry", QSize(337, 160), true},
      {"the buttons below the entry", QSize(776, 368), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedWindow window(describedDisplay(780, 360, Rect{14, 165, 30, 30}), c.size);
    std::vector<Unlock> unlocks;
    window.controller->onUnlock = [&](std::optional<std::string> secret, bool remember) {
      unlocks.emplace_back(std::move(secret), remember);
    };
    PhoneLockCard* card = window.card();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->compact(), c.compact);
    QWidget& shown = window.controller->window();
    ASSERT_EQ(shown.focusWidget(), card->entry());
    QTest::keyClicks(card->entry(), "1234");
    const std::vector<QWidget*> order =
        c.compact ? std::vector<QWidget*>{card->entry(), card->unlockButton(),
                                          card->rememberToggle(), card->closeButton()}
                  : std::vector<QWidget*>{card->entry(), card->rememberToggle(),
                                          card->closeButton(), card->unlockButton()};
    for (std::size_t step = 1; step <= order.size(); ++step) {
      QTest::keyClick(shown.focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(shown.focusWidget(), order[step % order.size()]) << "after Tab " << step;
    }
    // What a screen reader walks: the controls' accessible children, the remember option read
    // as its switch.
    QAccessibleInterface* controls = QAccessible::queryAccessibleInterface(card->controls());
    ASSERT_NE(controls, nullptr);
    std::vector<QWidget*> read;
    for (int i = 0; i < controls->childCount(); ++i) {
      auto* widget = qobject_cast<QWidget*>(controls->child(i)->object());
      if (!widget || !widget->isVisibleTo(card)) continue;
      read.push_back(widget == card->rememberRow() ? card->rememberToggle() : widget);
    }
    EXPECT_EQ(read, order);
    QTest::keyClick(card->entry(), Qt::Key_Return);
    EXPECT_EQ(unlocks, std::vector<Unlock>{Unlock("1234", true)});
  }
}

// Phones and tablets of every shape the card is tried with.
struct ShapedPhone {
  const char* what;
  PhoneGeometry display;
};
const ShapedPhone kEveryShape[] = {
    {"a phone on its side", describedDisplay(780, 360, Rect{14, 165, 30, 30})},
    {"an upright phone", describedDisplay(360, 780, Rect{165, 14, 30, 30})},
    {"a tablet on its side", describedDisplay(1024, 640, Rect{497, 10, 30, 30}, 312)},
    {"a tablet of unknown size", describedDisplay(1024, 640, Rect{497, 10, 30, 30})},
    {"a square phone", describedDisplay(1000, 1000, Rect{485, 14, 30, 30})},
    {"a long phone on its side", describedDisplay(2400, 1080, Rect{40, 510, 60, 60})},
};

// A 1366x768 screen in points at the display's scale (a test run with QT_SCALE_FACTOR=2 has
// half as many).
Rect smallScreen() {
  const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
  return Rect{0, 0, std::round(1366 / ratio), std::round(768 / ratio)};
}

// The screen of `area`, in whole points.
QRect screenOf(const Rect& area) {
  return QRect(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
}

// Where `widget` lies on the screen.
QRect onScreen(const QWidget& widget) {
  return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// A phone window at its least size against the edges of a small screen, its phone locking: the
// window grows for the card toward the room the screen has, so every answer, "Unlock" and "Close"
// lie wholly on the screen; once the phone unlocks, the window is back where and as large as it
// was.
TEST(PhoneWindowCardRoomTest, AWindowAtTheScreensEdgeGrowsOntoItAndGoesBackAfterTheCard) {
  const Rect area = smallScreen();
  const QRect screen(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
  struct Edge {
    const char* what;
    bool right, bottom;
  };
  const Edge edges[] = {
      {"at the right edge", true, false},
      {"at the bottom edge", false, true},
      {"in the bottom right corner", true, true},
  };
  struct Form {
    const char* what;
    bool remembered, unreadable;
    const char* error;  // none: nothing refused
  };
  const Form forms[] = {
      {"a typed pattern refused", false, false, kMismatch},
      {"the remembered PIN refused", true, false, kFailed},
      {"the keyring unreadable", true, true, nullptr},
      {"the keyring unreadable, then a typed pattern refused", true, true, kMismatch},
  };
  for (const ShapedPhone& shape : kEveryShape) {
    for (const Edge& edge : edges) {
      bool grew = false;
      for (const Form& form : forms) {
        SCOPED_TRACE(::testing::Message() << shape.what << " " << edge.what << ", " << form.what);
        LockedWindow window(area);
        // A long everyday name: its title takes the card more room.
        window.name = "Maria Fernanda's Samsung Galaxy S24 Ultra 512GB";
        window.showSharing(shape.display);
        QWidget& shown = window.controller->window();
        const QSize least = shown.minimumSize();
        const QPoint corner(edge.right ? screen.width() - least.width() : 40,
                            edge.bottom ? screen.height() - least.height() : 40);
        const QRect before(corner, least);
        window.place(before);
        ASSERT_EQ(shown.geometry(), before);

        window.setLocked(shape.display, true);
        window.controller->lockChanged(
            false, form.error ? std::optional<std::string>(form.error) : std::nullopt,
            form.remembered, form.unreadable, std::nullopt);
        window.settle();
        PhoneLockCard* card = window.card();
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(screen.contains(shown.geometry()))
            << rectText(shown.geometry()).toStdString() << " off the screen";
        grew = grew || shown.size() != least;
        std::vector<QWidget*> seen{card->unlockButton(), card->closeButton()};
        if (form.unreadable) seen.push_back(card->reason());
        if (form.error) seen.push_back(card->error());
        for (QWidget* widget : seen) {
          SCOPED_TRACE(widget->accessibleName().isEmpty() ? widget->metaObject()->className()
                                                          : widget->accessibleName().toStdString());
          ASSERT_TRUE(widget->isVisibleTo(card));
          if (auto* text = dynamic_cast<LineLimitedLabel*>(widget)) {
            EXPECT_TRUE(wholeText(*text));
          }
          EXPECT_TRUE(wholeInView(*card, *widget));
          EXPECT_TRUE(screen.contains(onScreen(*widget)))
              << rectText(onScreen(*widget)).toStdString() << " off the screen";
        }

        window.setLocked(shape.display, false);
        EXPECT_EQ(window.card(), nullptr);
        EXPECT_EQ(shown.geometry(), before) << rectText(shown.geometry()).toStdString();
        if (::testing::Test::HasFailure()) {
          testing::keepImageOnFailure(testing::renderWidget(shown), "lock-card-edge");
          return;
        }
      }
      EXPECT_TRUE(grew) << shape.what << " " << edge.what
                        << ": no form of the card needed the window to grow";
    }
  }
}

// Once the card goes, by an unlock or because the link dropped, a window it grew is back as the
// person left it, however often the phone locks; a window the person moved while the card showed
// is back at the person's size where the person moved it, and one the person resized keeps what
// the person gave it.
TEST(PhoneWindowCardRoomTest, AWindowTheCardGrewGoesBackUnlessThePersonChangedIt) {
  const Rect area = smallScreen();
  const QRect screen(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
  const PhoneGeometry square = describedDisplay(1000, 1000, Rect{485, 14, 30, 30});
  enum class Change { none, moved, resized };
  struct Case {
    const char* what;
    Change change;
    bool linkDrops;
    int rounds;
  };
  const Case cases[] = {
      {"unlocked, again and again", Change::none, false, 3},
      {"the link drops", Change::none, true, 1},
      {"moved while the card showed", Change::moved, false, 1},
      {"resized while the card showed", Change::resized, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedWindow window(area);
    window.showSharing(square);
    QWidget& shown = window.controller->window();
    const QSize least = shown.minimumSize();
    const QRect before(QPoint(screen.width() - least.width(), screen.height() - least.height()),
                       least);
    window.place(before);
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(::testing::Message() << "round " << round);
      window.setLocked(square, true);
      window.refuse();
      const QRect grown = shown.geometry();
      ASSERT_NE(grown, before);
      QRect left = before;
      // A move is the person's: the person's size, where the person moved it.
      if (c.change == Change::moved) window.place(grown.translated(-50, -30));
      if (c.change == Change::moved) left = before.translated(-50, -30);
      if (c.change == Change::resized) left = grown.adjusted(-20, -20, 0, 0);
      if (c.change == Change::resized) window.place(left);
      if (c.linkDrops) {
        window.controller->linkLost(true);
        window.settle();
      } else {
        window.setLocked(square, false);
      }
      EXPECT_EQ(window.card(), nullptr);
      EXPECT_EQ(shown.geometry(), left) << rectText(shown.geometry()).toStdString();
    }
  }
}

// The keyring cannot give the remembered PIN as the person asks to unlock with it: why is said
// once as it comes, the way each refusal is, by a text that is an alert from the start and appears
// (a screen reader hears an alert as it shows; a shown text that changes its words is only
// renamed), in every shape; the wrong PIN typed in its place is said in its turn.
TEST(PhoneWindowCardRoomTest, TheKeyringsReasonIsSaidOnceAsItComesInEveryShape) {
  const QString reason = QStringLiteral(
      "This computer's keyring couldn't be read, so the remembered PIN can't be used. Type it "
      "this time: it stays remembered for next time.");
  for (const ShapedPhone& shape : kEveryShape) {
    SCOPED_TRACE(shape.what);
    testing::AccessibleEvents events;
    LockedWindow window(smallScreen());
    window.showSharing(shape.display);
    window.setLocked(shape.display, true);
    window.controller->lockChanged(false, std::nullopt, true, false, std::nullopt);
    window.settle();
    PhoneLockCard* card = window.card();
    ASSERT_NE(card, nullptr);
    const auto labels = card->findChildren<LineLimitedLabel*>();
    const auto alerts = [&] {
      int count = 0;
      for (const LineLimitedLabel* label : labels) count += events.count(label, QAccessible::Alert);
      return count;
    };
    events.clear();

    window.controller->lockChanged(false, std::nullopt, true, true, std::nullopt);
    window.settle();
    std::vector<LineLimitedLabel*> saying;
    for (LineLimitedLabel* label : labels)
      if (label->isVisibleTo(card) && label->text() == reason) saying.push_back(label);
    ASSERT_EQ(saying.size(), 1u) << "the reason is not shown once";
    LineLimitedLabel* said = saying.front();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(said);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
    EXPECT_EQ(events.count(said, QAccessible::ObjectShow), 1)
        << "the reason did not appear as an alert: only its words changed";
    EXPECT_EQ(events.count(said, QAccessible::Alert), 1);
    EXPECT_EQ(alerts(), 1) << "more than the reason was said";

    // The PIN typed in its place is wrong: the refusal is said, the reason not again.
    window.controller->lockChanged(true, std::nullopt, true, true, std::nullopt);
    window.settle();
    window.controller->lockChanged(false, kWrong, true, true, std::nullopt);
    window.settle();
    ASSERT_EQ(window.card(), card);
    EXPECT_EQ(events.count(card->error(), QAccessible::Alert), 1);
    EXPECT_EQ(events.count(said, QAccessible::Alert), 1);
    EXPECT_EQ(alerts(), 2);
  }
}

// The keyring cannot give the remembered PIN, and the PIN typed in its place is wrong: the window
// grows for each, and once the phone unlocks it is back where and as large as the person left it,
// in every shape, at the screen's edge and in its middle, also when it was closed and opened again
// while the card had it grown (it opens as the person left it, not as the card needed it).
TEST(PhoneWindowCardRoomTest, AfterTheKeyringAndAWrongPinTheWindowGoesBackAlsoAfterAReopen) {
  const Rect area = smallScreen();
  const QRect screen(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
  std::vector<ShapedPhone> shapes(std::begin(kEveryShape), std::end(kEveryShape));
  shapes.push_back({"a tall phone", describedDisplay(1080, 2400, Rect{520, 30, 40, 40})});
  test::TempFolder folder;
  int made = 0;
  for (const ShapedPhone& shape : shapes) {
    for (const bool edge : {true, false}) {
      for (const bool reopen : {false, true}) {
        SCOPED_TRACE(::testing::Message() << shape.what << (edge ? " at the edge" : " mid-screen")
                                          << (reopen ? ", closed and opened again" : ""));
        auto defaults =
            std::make_shared<UserDefaults>(folder / ("defaults" + std::to_string(++made)));
        auto window = std::make_unique<LockedWindow>(area, defaults);
        window->name = "Maria Fernanda's Samsung Galaxy S24 Ultra 512GB";
        window->showSharing(shape.display);
        QWidget* shown = &window->controller->window();
        const QSize least = shown->minimumSize();
        const QPoint corner = edge ? QPoint(screen.width() - least.width(), 40)
                                   : screen.center() - QPoint(least.width(), least.height()) / 2;
        const QRect before(corner, least);
        window->place(before);
        ASSERT_EQ(shown->geometry(), before);

        window->setLocked(shape.display, true);
        window->controller->lockChanged(false, std::nullopt, true, false, std::nullopt);
        window->settle();
        // Unlock: the keyring cannot give the remembered PIN.
        window->controller->lockChanged(false, std::nullopt, true, true, std::nullopt);
        window->settle();
        // The one typed in its place is wrong.
        window->controller->lockChanged(true, std::nullopt, true, true, std::nullopt);
        window->settle();
        window->controller->lockChanged(false, kWrong, true, true, std::nullopt);
        window->settle();
        ASSERT_NE(window->card(), nullptr);
        EXPECT_TRUE(screen.contains(shown->geometry()))
            << rectText(shown->geometry()).toStdString() << " off the screen";
        QRect person = before;
        if (reopen) {
          const PhoneShape target = window->controller->target();
          shown->close();
          // What is kept is the person's size and place, not the card's.
          const auto stored = [&](std::string_view key) {
            return defaults->value(std::string(key)).value_or(JsonValue());
          };
          const JsonValue centre = stored(PhoneWindowSizing::kCenterKey);
          ASSERT_TRUE(centre.is_array() && centre.size() == 2) << centre.dump();
          EXPECT_NEAR(centre[0].get<double>(), before.x() + before.width() / 2.0, 0.5);
          EXPECT_NEAR(centre[1].get<double>(), before.y() + before.height() / 2.0, 0.5);
          ASSERT_TRUE(stored(PhoneWindowSizing::kShortKey).is_number());
          EXPECT_NEAR(stored(PhoneWindowSizing::kShortKey).get<double>(),
                      PhoneWindowSizing::shortFor(
                          target, {double(before.width()), double(before.height())}),
                      0.01);
          window = std::make_unique<LockedWindow>(area, defaults);
          window->name = "Maria Fernanda's Samsung Galaxy S24 Ultra 512GB";
          window->showSharing(shape.display);
          shown = &window->controller->window();
          // As large as the person left it, and there (moved onto the screen where the person
          // left it past its edge).
          person = shown->geometry();
          EXPECT_EQ(person.size(), before.size()) << "opened at " << rectText(person).toStdString();
          EXPECT_LE((person.topLeft() - before.topLeft()).manhattanLength(), 2)
              << "opened at " << rectText(person).toStdString();
          window->setLocked(shape.display, true);
          window->controller->lockChanged(false, kWrong, true, true, std::nullopt);
          window->settle();
          ASSERT_NE(window->card(), nullptr);
        }
        window->setLocked(shape.display, false);
        EXPECT_EQ(window->card(), nullptr);
        EXPECT_EQ(shown->geometry(), person) << rectText(shown->geometry()).toStdString();
        if (::testing::Test::HasFailure()) {
          testing::keepImageOnFailure(testing::renderWidget(*shown), "lock-card-reopen");
          return;
        }
      }
    }
  }
}

// The phone's link drops while it shares and comes back with the phone stopped: at every shape's
// least size the status card shows its caption and title whole and its buttons whole at their own
// width, clear of each other and of the texts, inside the card; once the picture shows again the
// window is back as the person left it.
TEST(PhoneWindowCardRoomTest, TheStoppedCardReadsWholeAtEveryShapesLeastSize) {
  const Rect area = smallScreen();
  std::vector<ShapedPhone> shapes(std::begin(kEveryShape), std::end(kEveryShape));
  shapes.push_back({"a tall phone", describedDisplay(1080, 2400, Rect{520, 30, 40, 40})});
  struct Form {
    const char* what;
    PhoneScreen screen;
    bool linked;
  };
  const Form forms[] = {
      {"stopped here", PhoneScreen(PhoneScreen::Kind::ready), true},
      {"stopped on the phone", PhoneScreen::ended("stopped"), true},
      {"refused on the phone", PhoneScreen::ended("denied"), true},
      {"relinking", PhoneScreen(PhoneScreen::Kind::sharing), false},
  };
  for (const ShapedPhone& shape : shapes) {
    for (const Form& form : forms) {
      for (const char* name : {"Pixel 8 Pro", "Mariana's Galaxy Z Fold6 5G"}) {
        SCOPED_TRACE(::testing::Message() << shape.what << ", " << form.what << ", " << name);
        LockedWindow window(area);
        window.name = name;
        window.showSharing(shape.display);
        QWidget& shown = window.controller->window();
        const QSize least = shown.minimumSize();
        const QRect before(QPoint(40, std::min(40, screenOf(area).height() - least.height())),
                           least);
        window.place(before);
        ASSERT_EQ(shown.geometry(), before);
        PhoneChromeModel& model = window.controller->model();
        model.hasVideo = true;
        model.hadVideo = true;
        window.setLocked(shape.display, false);

        window.controller->linkLost(true);
        window.settle();
        PhoneState state = LockedWindow::lockedState();
        state.name = name;
        state.display = shape.display;
        state.locked = false;
        state.sharing = form.screen.kind() == PhoneScreen::Kind::sharing;
        if (form.linked) {
          window.controller->update(state, form.screen, true);
          window.settle();
        }
        auto* status = dynamic_cast<PhoneStatusCard*>(window.controller->frameView().status());
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(status->isVisible());
        ASSERT_EQ(status->lockCard(), nullptr);
        EXPECT_TRUE(screenOf(area).contains(shown.geometry()))
            << rectText(shown.geometry()).toStdString() << " off the screen";
        const QRect card = status->rect();
        std::vector<std::pair<QWidget*, QRect>> placed;
        for (QWidget* part : std::initializer_list<QWidget*>{
                 status->ring(), status->light(), status->legend(), status->title(),
                 status->detail(), status->leftButton(), status->askButton()}) {
          if (!part->isVisibleTo(status)) continue;
          SCOPED_TRACE(part->metaObject()->className());
          const QRect place(part->mapTo(status, QPoint(0, 0)), part->size());
          EXPECT_TRUE(card.contains(place))
              << rectText(place).toStdString() << " outside " << rectText(card).toStdString();
          if (auto* text = dynamic_cast<LineLimitedLabel*>(part)) {
            EXPECT_TRUE(wholeText(*text)) << text->text().toStdString();
          } else if (auto* button = dynamic_cast<VemButton*>(part)) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->label().toStdString();
            EXPECT_GE(button->height(), button->sizeHint().height());
          }
          for (const auto& [other, otherPlace] : placed)
            EXPECT_FALSE(place.intersects(otherPlace))
                << rectText(place).toStdString() << " over " << other->metaObject()->className()
                << " " << rectText(otherPlace).toStdString();
          placed.emplace_back(part, place);
        }
        EXPECT_TRUE(status->legend()->isVisibleTo(status));
        EXPECT_TRUE(status->title()->isVisibleTo(status));
        EXPECT_TRUE(status->leftButton()->isVisibleTo(status));

        // The picture comes back.
        state.sharing = true;
        window.controller->update(state, PhoneScreen(PhoneScreen::Kind::sharing), true);
        window.settle();
        model.hasVideo = true;
        window.controller->update(state, PhoneScreen(PhoneScreen::Kind::sharing), true);
        window.settle();
        EXPECT_FALSE(status->isVisible());
        EXPECT_EQ(shown.geometry(), before) << rectText(shown.geometry()).toStdString();
        if (::testing::Test::HasFailure()) {
          testing::keepImageOnFailure(testing::renderWidget(shown), "status-card-least");
          return;
        }
      }
    }
  }
}

// The phone refused a PIN in one lock (typed after the keyring could not give the remembered one),
// then unlocked; the keyring came back and the phone locked again, the phone screen control saying
// its last answers again with the keyring's news, before or after the new lock: the new card starts
// without the old refusal or keyring trouble, shown or said, and the refusal of this lock's own
// unlock is shown and said as ever.
TEST(PhoneLockCardTest, ANewLockStartsWithoutTheLastLocksRefusal) {
  const PhoneGeometry upright = describedDisplay(360, 780, Rect{165, 14, 30, 30});
  for (const bool toldBeforeTheLock : {true, false}) {
    SCOPED_TRACE(toldBeforeTheLock ? "said again before the lock" : "said again after the lock");
    LockedWindow window(upright, std::nullopt);
    window.controller->lockChanged(false, std::nullopt, true, true, std::nullopt);
    window.settle();
    window.controller->lockChanged(true, std::nullopt, true, true, std::nullopt);
    window.settle();
    window.controller->lockChanged(false, kWrong, true, true, std::nullopt);
    window.settle();
    ASSERT_NE(window.card(), nullptr);
    ASSERT_TRUE(window.card()->error()->isVisibleTo(window.card()));
    window.setLocked(upright, false);
    ASSERT_EQ(window.card(), nullptr);

    testing::AccessibleEvents events;
    // The keyring is back: the control tells the window, its last answer with it.
    if (toldBeforeTheLock) {
      window.controller->lockChanged(false, kWrong, true, true, std::nullopt);
      window.settle();
    }
    window.setLocked(upright, true);
    if (!toldBeforeTheLock) {
      window.controller->lockChanged(false, kWrong, true, true, std::nullopt);
      window.settle();
    }
    PhoneLockCard* card = window.card();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(window.controller->model().unlockError->has_value());
    EXPECT_FALSE(card->error()->isVisibleTo(card)) << "the last lock's refusal shows";
    EXPECT_FALSE(card->reason()->isVisibleTo(card)) << "the last lock's keyring trouble shows";
    int said = 0;
    for (const LineLimitedLabel* label : card->findChildren<LineLimitedLabel*>())
      said += events.count(label, QAccessible::Alert);
    EXPECT_EQ(said, 0) << "a screen reader was told something before anything was typed";

    // This lock's own unlock is refused: said and shown.
    window.controller->lockChanged(true, std::nullopt, true, false, std::nullopt);
    window.settle();
    window.controller->lockChanged(false, kWrong, true, false, std::nullopt);
    window.settle();
    ASSERT_EQ(window.card(), card);
    EXPECT_TRUE(card->error()->isVisibleTo(card));
    EXPECT_EQ(card->error()->text(), QString::fromUtf8(kWrong));
    EXPECT_EQ(events.count(card->error(), QAccessible::Alert), 1);
  }
}

// A window the person left at its least size, in every shape (tablets and phones whose physical
// size is known too), at a place of the person's: closed and opened again, four times, it comes
// back as large as it was left and where.
TEST(PhoneWindowCardRoomTest, AWindowLeftAtItsLeastSizeReopensAsItWasLeft) {
  const Rect area = smallScreen();
  std::vector<ShapedPhone> shapes(std::begin(kEveryShape), std::end(kEveryShape));
  shapes.push_back({"a tall phone", describedDisplay(1080, 2400, Rect{520, 30, 40, 40})});
  shapes.push_back(
      {"a square phone of known size", describedDisplay(1000, 1000, Rect{485, 14, 30, 30}, 420)});
  shapes.push_back(
      {"an upright phone of known size", describedDisplay(360, 780, Rect{165, 14, 30, 30}, 160)});
  test::TempFolder folder;
  int made = 0;
  for (const ShapedPhone& shape : shapes) {
    SCOPED_TRACE(shape.what);
    auto defaults = std::make_shared<UserDefaults>(folder / ("least" + std::to_string(++made)));
    auto window = std::make_unique<LockedWindow>(area, defaults);
    window->showSharing(shape.display);
    const QSize least = window->controller->window().minimumSize();
    // Odd and even places, clear of the screen's edges.
    const QRect left(QPoint(37, 23), least);
    window->place(left);
    ASSERT_EQ(window->controller->window().geometry(), left);
    window->controller->window().close();
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE(::testing::Message() << "opened again, " << round);
      window = std::make_unique<LockedWindow>(area, defaults);
      window->showSharing(shape.display);
      const QRect back = window->controller->window().geometry();
      EXPECT_EQ(back.size(), left.size()) << rectText(back).toStdString();
      EXPECT_LE((back.topLeft() - left.topLeft()).manhattanLength(), 1)
          << rectText(back).toStdString();
      window->controller->window().close();
      if (back != left) break;
    }
  }
}

// Whether a label shows its whole text on the lines it takes: nothing cut or elided (a word too
// long for a line may break inside, at a hyphen or anywhere), in a height that holds them all.
::testing::AssertionResult uncut(const LineLimitedLabel& label) {
  const QStringList lines = label.shownLines();
  QString shown = lines.join(QString());
  QString text = label.text();
  shown.remove(QLatin1Char(' '));
  text.remove(QLatin1Char(' '));
  if (shown != text)
    return ::testing::AssertionFailure()
           << "shows \"" << lines.join(QStringLiteral(" | ")).toStdString() << "\" at width "
           << label.width();
  return highEnough(label);
}

// A phone of a long name stopped sharing on the phone: on the stopped card its title is whole, on
// as many lines as it takes, at the least size (which grows for it) and at every larger size of
// every shape, inside the card.
TEST(PhoneWindowCardRoomTest, TheStoppedCardShowsALongNameWholeAtEverySize) {
  const Rect area{0, 0, 2000, 1400};
  std::vector<ShapedPhone> shapes(std::begin(kEveryShape), std::end(kEveryShape));
  shapes.push_back({"a tall phone", describedDisplay(1080, 2400, Rect{520, 30, 40, 40})});
  const std::string name = "Alexandra Konstantinopoulou-Smith\u2019s Pixel 8 Pro";
  for (const ShapedPhone& shape : shapes) {
    SCOPED_TRACE(shape.what);
    LockedWindow window(area);
    window.name = name;
    window.showSharing(shape.display);
    PhoneState state = LockedWindow::lockedState();
    state.name = name;
    state.display = shape.display;
    state.locked = false;
    window.controller->update(state, PhoneScreen::ended("stopped"), true);
    window.settle();
    auto* status = dynamic_cast<PhoneStatusCard*>(window.controller->frameView().status());
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->isVisible());
    ASSERT_EQ(status->title()->text(), QString::fromStdString("Stopped on " + name));
    QWidget& shown = window.controller->window();
    const QSize least = shown.minimumSize();
    for (const double scale : {1.0, 1.1, 1.2, 1.35, 1.5, 1.75, 2.0, 2.5}) {
      const QSize size(static_cast<int>(std::lround(least.width() * scale)),
                       static_cast<int>(std::lround(least.height() * scale)));
      if (size.width() > area.width || size.height() > area.height) break;
      SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
      window.place(QRect(QPoint(20, 20), size));
      const LineLimitedLabel& title = *status->title();
      ASSERT_TRUE(title.isVisibleTo(status));
      EXPECT_TRUE(uncut(title));
      const QRect place(title.mapTo(status, QPoint(0, 0)), title.size());
      EXPECT_TRUE(status->rect().contains(place))
          << rectText(place).toStdString() << " outside " << rectText(status->rect()).toStdString();
      if (::testing::Test::HasFailure()) {
        testing::keepImageOnFailure(testing::renderWidget(shown), "stopped-card-long-name");
        return;
      }
    }
  }
}

// What the window holds as painted, in device pixels: its backing store, not a render afresh.
QImage painted(QWidget& window) {
  QPaintDevice* device = window.backingStore() ? window.backingStore()->paintDevice() : nullptr;
  if (device == nullptr || device->devType() != QInternal::Image) return {};
  return static_cast<const QImage&>(*static_cast<QImage*>(device)).copy();
}

// The phone stops sharing while its picture shows, in every shape: on the window as it was painted
// (at scale 2, where the screen's edges lie between whole points, the card's own on whole points
// inside them), no device pixel of the last picture shows around the stopped card, at its straight
// edges or its rounded corners.
TEST(PhoneWindowCardRoomTest, TheStoppedCardCoversThePictureToItsEdge) {
  std::vector<ShapedPhone> shapes(std::begin(kEveryShape), std::end(kEveryShape));
  shapes.push_back({"a tall phone", describedDisplay(1080, 2400, Rect{520, 30, 40, 40})});
  for (const ShapedPhone& shape : shapes) {
    SCOPED_TRACE(shape.what);
    LockedWindow window(smallScreen());
    window.showSharing(shape.display);
    QWidget& shown = window.controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    PhoneChromeModel& model = window.controller->model();
    model.hasVideo = true;
    model.hadVideo = true;
    window.setLocked(shape.display, false);
    PhoneFrameView& view = window.controller->frameView();
    ASSERT_FALSE(view.cardCovers());
    ASSERT_TRUE(window.layer->sink);
    window.layer->sink->present(
        testing::solidPicture(window.layer->sink->wantedSize(), 0, 0, 255));  // red
    window.settle();
    const Rect& s = view.frameLayout().screen;
    const double ratio = shown.devicePixelRatioF();
    const QPoint offset = view.mapTo(&shown, QPoint(0, 0));
    // The red device pixels in the screen, as the window holds them.
    const auto red = [&] {
      const QImage image = painted(shown);
      int count = 0;
      for (int y = int(std::floor((offset.y() + s.y) * ratio));
           y < int(std::ceil((offset.y() + s.maxY()) * ratio)); ++y)
        for (int x = int(std::floor((offset.x() + s.x) * ratio));
             x < int(std::ceil((offset.x() + s.maxX()) * ratio)); ++x) {
          const QColor c = image.pixelColor(x, y);
          if (c.red() > 100 && c.red() > 2 * c.green() + 40) ++count;
        }
      return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return red() > 0; })) << "the picture never showed";

    PhoneState state = LockedWindow::lockedState();
    state.display = shape.display;
    state.locked = false;
    window.controller->update(state, PhoneScreen::ended("stopped"), true);
    window.settle();
    ASSERT_TRUE(view.cardCovers());
    int left = 0;
    // Painted: the card shows in the window.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      left = red();
      return left < s.width * s.height * ratio * ratio / 2;
    }));
    EXPECT_EQ(left, 0) << "device pixels of the picture show around the card";
    if (left > 0) {
      testing::keepImageOnFailure(painted(shown), "stopped-card-edge");
      return;
    }
  }
}

// The phone screen control with its keyring in memory, over the real window: the person's presses
// on the card reach the control, and what the control says comes back as in the program.
struct SpellCase {
  ShapedPhone shape;
  // The first lock ends with the phone unlocked on the phone itself, else by the PIN typed on
  // the card in place of the remembered one.
  bool unlockedAtThePhone;
  // The phone takes the remembered PIN in the next lock.
  bool rememberedRight;
};

void PrintTo(const SpellCase& c, std::ostream* out) {
  *out << c.shape.what
       << (c.unlockedAtThePhone ? ", unlocked at the phone" : ", unlocked from the card")
       << (c.rememberedRight ? ", the remembered PIN right" : ", the remembered PIN wrong");
}

class PhoneLockSpellRig : public test::PhoneControlTest {
 protected:
  static constexpr const char* kDevice = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    const Rect area = smallScreen();
    windowFactory = [this, area](std::shared_ptr<PhoneVideo> video, PhoneWindowPort::Send send) {
      PhoneWindowController::Environment environment;
      environment.main = queue.get();
      environment.primaryArea = [area] { return std::optional<Rect>(area); };
      environment.areaAt = [area](Point) { return std::optional<Rect>(area); };
      environment.canRemember = [store = store] { return store->isAvailable; };
      auto made = PhoneWindowController::make(std::move(video), std::move(send), environment);
      controller = made;
      return std::static_pointer_cast<PhoneWindowPort>(made);
    };
  }
  void settle() {
    for (int turn = 0; turn < 8; ++turn) {
      QCoreApplication::processEvents();
      if (queue->runUntilIdle() == 0) break;
    }
  }
  PhoneLockCard* card() const {
    auto window = controller.lock();
    if (!window) return nullptr;
    auto* status = dynamic_cast<PhoneStatusCard*>(window->frameView().status());
    return status ? status->lockCard() : nullptr;
  }
  // The keyring answers the listing the control asked for (at the lock, at the press).
  void keyringAnswers() {
    for (auto& changed : std::exchange(store->refreshing, {})) changed();
    settle();
  }
  static JsonValue displayJson(const PhoneGeometry& display) {
    JsonValue cutouts = JsonValue::array();
    for (const Rect& cutout : display.cutouts)
      cutouts.push_back(JsonValue::array({cutout.x, cutout.y, cutout.maxX(), cutout.maxY()}));
    return {{"w", display.width},
            {"h", display.height},
            {"xdpi", display.xdpi},
            {"ydpi", display.ydpi},
            {"cutout", cutouts}};
  }

  // A lock of the phone `remembered` is kept for, shown in `shape`, in which the keyring is
  // stopped and the card says why as the person unlocks with the remembered PIN; the phone then
  // unlocks at the phone itself, or by the PIN typed on the card in its place.
  Phone reasonSpell(const PhoneGeometry& shape, const std::string& remembered, bool atThePhone) {
    store->secrets[kDevice] = remembered;
    // The keyring is stopped: the PIN listed at the start is out of reach.
    store->isAvailable = false;
    store->unreadable = true;
    makeControl();
    Phone phone = linkPhone(kDevice, "Pixel");
    report(phone, {{"supported", true},
                   {"sharing", true},
                   {"locked", true},
                   {"secure", true},
                   {"unlock", true},
                   {"control", true},
                   {"name", "Ada's Pixel"},
                   {"display", displayJson(shape)}});
    keyringAnswers();
    PhoneLockCard* first = card();
    EXPECT_NE(first, nullptr);
    if (!first) return phone;
    first->unlockButton()->click();
    settle();
    keyringAnswers();
    EXPECT_TRUE(first->reason()->isVisibleTo(first)) << "the keyring's reason never showed";
    EXPECT_TRUE(sent(phone, MsgType::phoneUnlock).empty());
    if (atThePhone) {
      report(phone, {{"locked", false}});
    } else {
      QTest::keyClicks(first->entry(), QStringLiteral("2468"));
      first->unlockButton()->click();
      settle();
    }
    settle();
    EXPECT_EQ(card(), nullptr) << "the phone did not unlock";
    EXPECT_FALSE(phoneState().locked);
    return phone;
  }

  std::weak_ptr<PhoneWindowController> controller;
};

class PhoneLockSpellTest : public PhoneLockSpellRig,
                           public ::testing::WithParamInterface<SpellCase> {};

// Records each time a widget shows, whether or not it is still there to ask.
struct ShowCounter : QObject {
  int shows = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return QObject::eventFilter(watched, event);
  }
};

// A lock in which the keyring could not give the remembered PIN, so the card said why; the phone
// unlocked; the keyring came back and the phone locked again, the control saying the old trouble
// again with the keyring's news and as the next unlock starts. The new card says nothing of the
// keyring, neither as it opens nor when the person presses Unlock and the remembered PIN is read
// and used, not even for a moment; the phone's own answer to it is said as ever.
TEST_P(PhoneLockSpellTest, TheNextLocksUnlockSaysNothingOfTheKeyringOnceItIsBack) {
  const SpellCase& c = GetParam();
  Phone phone =
      reasonSpell(c.shape.display, c.rememberedRight ? "2468" : "9999", c.unlockedAtThePhone);
  ASSERT_FALSE(HasFailure());

  // The keyring is back; the phone locks again and holds its answer to the next unlock.
  store->isAvailable = true;
  store->unreadable = false;
  test::FakePhone::Script waits;
  waits.answersUnlocks = false;
  phone.phone->setScript(waits);
  PhoneChromeModel& model = controller.lock()->model();
  std::vector<bool> unreadableSaid;
  const auto watch =
      model.rememberedUnreadable.observe([&](bool value) { unreadableSaid.push_back(value); });
  testing::AccessibleEvents events;
  report(phone, {{"locked", true}});
  keyringAnswers();
  PhoneLockCard* next = card();
  ASSERT_NE(next, nullptr);
  ShowCounter reasonShows;
  next->reason()->installEventFilter(&reasonShows);
  EXPECT_FALSE(next->reason()->isVisibleTo(next)) << "the last lock's keyring trouble shows";
  EXPECT_EQ(events.count(QAccessible::Alert), 0) << "something was said before the press";

  next->unlockButton()->click();
  settle();
  keyringAnswers();
  ASSERT_EQ(sent(phone, MsgType::phoneUnlock).size(), c.unlockedAtThePhone ? 1u : 2u)
      << "the remembered PIN did not go out";
  const std::string remembered = c.rememberedRight ? "2468" : "9999";
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock).back(), Bytes(remembered.begin(), remembered.end()));
  ASSERT_EQ(card(), next);
  EXPECT_FALSE(next->reason()->isVisibleTo(next));
  EXPECT_EQ(reasonShows.shows, 0) << "the keyring's reason showed as the remembered PIN was read";
  EXPECT_EQ(events.count(QAccessible::Alert), 0) << "an alert while the remembered PIN was used";

  // The phone answers.
  if (c.rememberedRight) {
    phone.phone->sendUnlockResult("ok");
    report(phone, {{"locked", false}});
    settle();
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(events.count(QAccessible::Alert), 0);
  } else {
    phone.phone->sendUnlockResult("wrong");
    settle();
    keyringAnswers();
    ASSERT_EQ(card(), next);
    EXPECT_TRUE(next->error()->isVisibleTo(next));
    EXPECT_EQ(events.count(next->error(), QAccessible::Alert), 1);
    EXPECT_EQ(events.count(QAccessible::Alert), 1) << "more than the refusal was said";
    EXPECT_FALSE(next->reason()->isVisibleTo(next));
    EXPECT_EQ(reasonShows.shows, 0);
    next->reason()->removeEventFilter(&reasonShows);
  }
  model.rememberedUnreadable.unobserve(watch);
  EXPECT_EQ(std::count(unreadableSaid.begin(), unreadableSaid.end(), true), 0)
      << "the card was told the keyring could not be read";
}

std::vector<SpellCase> spellCases() {
  std::vector<SpellCase> cases;
  for (const ShapedPhone& shape : kEveryShape)
    for (const bool atThePhone : {true, false})
      for (const bool right : {true, false}) cases.push_back({shape, atThePhone, right});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryShape, PhoneLockSpellTest, ::testing::ValuesIn(spellCases()),
                         [](const ::testing::TestParamInfo<SpellCase>& info) {
                           std::string name = info.param.shape.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           name += info.param.unlockedAtThePhone ? "_unlockedAtThePhone"
                                                                 : "_unlockedFromTheCard";
                           name += info.param.rememberedRight ? "_rightPin" : "_wrongPin";
                           return name;
                         });

// After a lock with the keyring's reason, the keyring is still stopped when the phone locks
// again: the card opens without the old reason, and the person's Unlock gets this lock's own,
// said once as it comes.
TEST_F(PhoneLockSpellRig, TheNextLocksOwnKeyringTroubleIsSaidAsItComes) {
  const PhoneGeometry upright = kEveryShape[1].display;
  Phone phone = reasonSpell(upright, "2468", true);
  ASSERT_FALSE(HasFailure());
  testing::AccessibleEvents events;
  report(phone, {{"locked", true}});
  keyringAnswers();
  PhoneLockCard* next = card();
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->reason()->isVisibleTo(next)) << "the last lock's keyring trouble shows";
  EXPECT_EQ(events.count(QAccessible::Alert), 0);

  next->unlockButton()->click();
  settle();
  keyringAnswers();
  EXPECT_TRUE(sent(phone, MsgType::phoneUnlock).empty());
  ASSERT_EQ(card(), next);
  EXPECT_TRUE(next->reason()->isVisibleTo(next)) << "this lock's keyring trouble is not said";
  EXPECT_EQ(events.count(next->reason(), QAccessible::Alert), 1);
  EXPECT_EQ(events.count(QAccessible::Alert), 1);
}

}  // namespace
}  // namespace tessaranth::ui
