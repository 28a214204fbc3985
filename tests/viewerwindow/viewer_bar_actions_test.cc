// The bar bound to a real viewer session on a scripted link: what its menus and tools send.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <string>
#include <vector>

#include "bar_menu.h"
#include "support/viewer_session_rig.h"
#include "ui/legend.h"
#include "ui/vem_button.h"
#include "viewer_window_rig.h"
#include "viewerwindow/viewer_banners.h"
#include "viewerwindow/viewer_bar_leading.h"
#include "viewerwindow/viewer_bar_row.h"
#include "viewerwindow/viewer_bar_trailing.h"
#include "viewerwindow/viewer_lock_pill.h"
#include "viewerwindow/viewer_tool_button.h"
#include "wire/json.h"

namespace tessaranth::ui {
namespace {

using testing::menuItem;

// A session with its trailing bar, counting the window's actions.
struct BarRig {
  // Written out because the constructor below would otherwise remove the default one, which
  // several tests use.
  BarRig() = default;
  explicit BarRig(test::ViewerSessionRig::Options options) : session(std::move(options)) {}
  // The session and the list come before the bar: its initialiser reads the session and its
  // callbacks write to the list. They are also destroyed after it.
  test::ViewerSessionRig session;
  std::vector<std::string> fired;
  // The callbacks are matched by position: full screen, disconnect, lock. Swapping two would still
  // compile.
  ViewerBarTrailing bar{
      session.session,
      {[this] { fired.push_back("full screen"); }, [this] { fired.push_back("disconnect"); },
       [this] { fired.push_back("lock"); }}};
};

TEST(ViewerBarActionsTest, ChoosingAModeSetsItAndSendsTheSettingsOnce) {
  BarRig rig;
  rig.session.online();
  // Going online may itself send messages; taking them here leaves only what the menu causes.
  rig.session.link->take();
  menuItem(rig.bar.displayMenu(), "Match this window")->trigger();
  EXPECT_EQ(rig.session.session->displayMode.get(), DisplayMode::fit);
  const auto settings = rig.session.link->of(MsgType::settings);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(jsonObject(settings[0].payload)["displayMode"], "fit");
  // The check mark moved with it; choosing the current mode again sends nothing.
  EXPECT_FALSE(menuItem(rig.bar.displayMenu(), "Match this window")->icon().isNull());
  // The check mark is the entry's icon, so an entry that is not chosen has a null one.
  EXPECT_TRUE(menuItem(rig.bar.displayMenu(), "Mirror")->icon().isNull());
  menuItem(rig.bar.displayMenu(), "Match this window")->trigger();
  EXPECT_EQ(rig.session.link->count(MsgType::settings), 1u);
}

TEST(ViewerBarActionsTest, AHostActionSendsItsByteOnlyWhileOnline) {
  struct Case {
    test::ViewerSessionRig::Options host;
    QString title;
    std::uint8_t byte;
  };
  // The title depends on the host's system and desktop, the byte does not: "Mission Control" and
  // "Activities" both send 1. The first three cases use the rig's default host.
  const std::vector<Case> cases = {
      {{}, "Mission Control", 1},
      {{}, "Spotlight", 6},
      {{}, "Control Center", 16},
      {{"Box", "linux", "gnome"}, "Activities", 1},
      {{"Box", "linux", "kde"}, "Workspace to the right", 5},
      {{"Box", "linux", "kde"}, "Notifications", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    // Each case gets a new rig, because the entry must first be seen disabled, before the link is
    // online.
    BarRig rig(c.host);
    QAction* entry = menuItem(rig.bar.actionsMenu(), c.title);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isEnabled());
    rig.session.online();
    EXPECT_TRUE(entry->isEnabled());
    rig.session.link->take();
    entry->trigger();
    const auto sent = rig.session.link->of(MsgType::action);
    ASSERT_EQ(sent.size(), 1u);
    // The payload is the action's single byte and nothing else.
    EXPECT_EQ(sent[0].payload, Bytes{c.byte});
  }
}

TEST(ViewerBarActionsTest, ToolsSwitchTheSessionsSoundAndShortcuts) {
  BarRig rig;
  rig.session.online();
  ASSERT_NE(rig.bar.soundTool(), nullptr);
  QTest::mouseClick(rig.bar.soundTool(), Qt::LeftButton);
  EXPECT_TRUE(rig.session.session->audio.get());
  EXPECT_TRUE(rig.bar.soundTool()->isLit());
  EXPECT_EQ(rig.bar.soundTool()->symbol(), ViewerSymbol::speakerWave2Fill);
  EXPECT_EQ(rig.bar.soundTool()->help().toStdString(), "Sound from Studio: on");

  QTest::mouseClick(&rig.bar.keyboardTool(), Qt::LeftButton);
  EXPECT_TRUE(rig.session.session->shortcuts.get());
  // Dim and lit are different states: the switch is on but no keys are captured yet. The tool
  // lights only when the session reports capturing.
  EXPECT_TRUE(rig.bar.keyboardTool().isDim());
  rig.session.session->capturing.set(true);
  EXPECT_TRUE(rig.bar.keyboardTool().isLit());

  QTest::mouseClick(&rig.bar.fullScreenTool(), Qt::LeftButton);
  menuItem(rig.bar.actionsMenu(), QStringLiteral("Lock Screen…"))->trigger();
  // The bar only calls back for these two; acting on them is the window's part. Disconnect was not
  // pressed, so it must not appear.
  EXPECT_EQ(rig.fired, (std::vector<std::string>{"full screen", "lock"}));
}

TEST(ViewerBarActionsTest, TheLeadingBarFollowsTheSession) {
  test::ViewerSessionRig rig;
  ViewerBarLeading bar(rig.session);
  EXPECT_EQ(bar.path().text().toStdString(), "Connecting");
  rig.online(true);
  EXPECT_EQ(bar.path().text().toStdString(), "Relay");
  // Being online is not enough for the readout: it stays hidden until there are figures to show.
  EXPECT_TRUE(bar.readout().isHidden());
  ViewerSession::Readout readout;
  readout.rttMs = 23.5;
  readout.fps = 60;
  readout.latencyMs = 21;
  readout.p95Ms = 40;
  readout.width = 2560;
  readout.height = 1600;
  readout.codec = "HEVC";
  rig.session->readout.set(readout);
  // The round trip of 23.5 ms is rounded to 24 and joins the path. The readout shows latencyMs,
  // 21, and leaves out the 95th percentile and the codec.
  EXPECT_EQ(bar.path().text().toStdString(), "Relay · 24 ms");
  EXPECT_EQ(bar.readout().text().toStdString(), "60 FPS · 21 MS · 2560×1600");
  // Nothing clears the figures here, so the bar itself must hide them once the link is lost.
  rig.offline();
  EXPECT_EQ(bar.path().text().toStdString(), "Reconnecting");
  EXPECT_TRUE(bar.readout().isHidden());
}

// The bar in the window, acting through the window's controller.
ViewerBarRow& barRow(testing::ViewerWindowRig& rig) {
  // The window knows its row only by a more general type, so the cast also checks that the
  // expected row was installed.
  auto* row = dynamic_cast<ViewerBarRow*>(rig.window().barRow());
  EXPECT_NE(row, nullptr);
  return *row;
}

TEST(ViewerBarActionsTest, TheWindowsBarRowHoldsBothBarsEachAtItsEnd) {
  testing::ViewerWindowRig rig;
  rig.session.online();
  rig.controller->show(false);
  rig.session.run();
  ViewerBarRow& row = barRow(rig);
  EXPECT_EQ(rig.window().findChild<QWidget*>("viewer.leading"), &row.leading());
  EXPECT_EQ(rig.window().findChild<QWidget*>("viewer.trailing"), &row.trailing());
  EXPECT_EQ(row.leading().x(), ViewerBarRow::kSideMargin);
  // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge.
  EXPECT_EQ(row.trailing().geometry().right() + 1, row.width() - ViewerBarRow::kSideMargin);
  EXPECT_EQ(row.trailing().size(), row.trailing().sizeHint());
  // The picture area starts below the row.
  EXPECT_EQ(rig.window().content().y(), row.height());

  // Any other identifier gives a trailing bar, never nothing.
  std::unique_ptr<QWidget> other(ViewerBarRow::item("viewer.other", rig.session.session, {}));
  EXPECT_NE(dynamic_cast<ViewerBarTrailing*>(other.get()), nullptr);
  std::unique_ptr<QWidget> leading(
      ViewerBarRow::item(ViewerBarRow::kLeadingItem, rig.session.session, {}));
  EXPECT_NE(dynamic_cast<ViewerBarLeading*>(leading.get()), nullptr);
}

TEST(ViewerBarActionsTest, LockInTheConfirmationSendsSevenAndCancelNothing) {
  // Both answers run in a window of their own, so a message from one cannot be counted for the
  // other.
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock);
    testing::ViewerWindowRig rig;
    rig.session.online();
    rig.controller->show(false);
    rig.session.link->take();
    menuItem(barRow(rig).trailing().actionsMenu(), QStringLiteral("Lock Screen…"))->trigger();
    QMessageBox* box = rig.controller->lockQuestion();
    ASSERT_NE(box, nullptr);
    // Choosing the entry only asks the question; nothing may be sent before the answer.
    EXPECT_TRUE(rig.session.link->of(MsgType::action).empty());
    // The buttons are found by their text, so changing a label would leave the question
    // unanswered.
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == (lock ? "Lock" : "Cancel")) button->click();
    }
    rig.session.run();
    const auto actions = rig.session.link->of(MsgType::action);
    if (lock) {
      ASSERT_EQ(actions.size(), 1u);
      EXPECT_EQ(actions[0].payload, Bytes{7});
    } else {
      EXPECT_TRUE(actions.empty());
    }
  }
}

TEST(ViewerBarActionsTest, DisconnectClosesTheWindowAndFullScreenTogglesIt) {
  testing::ViewerWindowRig rig;
  rig.session.online();
  rig.controller->show(false);
  rig.session.run();
  QTest::mouseClick(&barRow(rig).trailing().fullScreenTool(), Qt::LeftButton);
  rig.session.run();
  EXPECT_TRUE(rig.window().isFullScreen());
  // The same tool leads back out, so it has to go by the window's current state.
  QTest::mouseClick(&barRow(rig).trailing().fullScreenTool(), Qt::LeftButton);
  rig.session.run();
  EXPECT_FALSE(rig.window().isFullScreen());

  VemButton& disconnect = barRow(rig).trailing().disconnectButton();
  QTest::mouseClick(&disconnect, Qt::LeftButton, {}, disconnect.rect().center());
  rig.session.run();
  EXPECT_TRUE(rig.controller->closed());
  // The close must be reported once, not once for the button and again for the window.
  EXPECT_EQ(rig.closes, 1);
}

TEST(ViewerBarActionsTest, KeysTypedIntoThePasswordFieldStayThere) {
  testing::ViewerWindowRig rig;
  rig.session.online();
  // Key events go to the field only in an active window, so plain showing is not enough here.
  rig.showActive();
  rig.viewer().locked.set(true);
  rig.session.run();
  auto* banners = dynamic_cast<ViewerBanners*>(rig.window().content().banners());
  ASSERT_NE(banners, nullptr);
  EXPECT_TRUE(banners->isVisible());
  QLineEdit& field = banners->lockPill().field();
  EXPECT_TRUE(field.isVisible());
  // From here on, a key message would mean that typing had leaked to the host.
  rig.session.link->take();
  QTest::mouseClick(&field, Qt::LeftButton);
  field.setFocus();
  QTest::keyClicks(&field, "pass");
  rig.session.run();
  EXPECT_EQ(field.text().toStdString(), "pass");
  EXPECT_EQ(rig.session.link->count(MsgType::key), 0u);
  QTest::keyClick(&field, Qt::Key_Return);
  rig.session.run();
  EXPECT_EQ(rig.session.link->count(MsgType::unlock), 1u);
  // Return has a meaning in the field too: it submits the password and must not also travel as a
  // key.
  EXPECT_EQ(rig.session.link->count(MsgType::key), 0u);
}

// Counts the paints of the widgets it watches.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false lets the event go on, so the watched widgets still paint as usual.
    return false;
  }
};

TEST(ViewerBarActionsTest, AReadoutChangeRepaintsOnlyTheLeadingBar) {
  testing::ViewerWindowRig rig;
  rig.session.online();
  rig.controller->show(false);
  // Qt paints a window only once it is exposed; without the wait, zero paints would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.window()));
  // The figures run while a picture shows: the card and its turning ring are hidden then.
  rig.session.picture();
  rig.session.run();
  QApplication::processEvents();
  ViewerBarRow& row = barRow(rig);
  // The readout line's first appearance lays the row out again; the figures then change each
  // second.
  ViewerSession::Readout figures;
  figures.fps = 60;
  figures.latencyMs = 20;
  figures.width = 1920;
  figures.height = 1080;
  figures.codec = "H.264";
  rig.viewer().readout.set(figures);
  rig.session.run();
  QApplication::processEvents();
  PaintCounter readout, trailing, picture;
  row.leading().readout().installEventFilter(&readout);
  row.trailing().installEventFilter(&trailing);
  rig.controller->remote().installEventFilter(&picture);
  for (int i = 0; i < 3; ++i) {
    // The rates run 58, 59, 60 after a first value of 60, so each step differs from the one before
    // and gives a reason to repaint.
    figures.fps = 58 + i;
    rig.viewer().readout.set(figures);
    // Handled in each round, because Qt merges pending updates of a widget into one paint.
    QApplication::processEvents();
  }
  EXPECT_GT(readout.paints, 0);
  EXPECT_EQ(trailing.paints, 0);
  EXPECT_EQ(picture.paints, 0);
}

}  // namespace
}  // namespace tessaranth::ui
