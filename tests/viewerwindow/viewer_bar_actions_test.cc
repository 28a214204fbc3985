// The bar bound to a real viewer session on a scripted link: what its menus and tools send.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <string>
#include <vector>

#include "support/viewer_session_rig.h"
#include "ui/legend.h"
#include "viewerwindow/viewer_bar_leading.h"
#include "viewerwindow/viewer_bar_trailing.h"
#include "viewerwindow/viewer_tool_button.h"
#include "wire/json.h"

namespace tessaranth::ui {
namespace {

QAction* item(QMenu& menu, const QString& title) {
  for (QAction* entry : menu.actions())
    if (entry->text() == title) return entry;
  return nullptr;
}

// A session with its trailing bar, counting the window's actions.
struct BarRig {
  explicit BarRig(const ViewerHost& host = test::ViewerSessionRig::host()) : session(host) {}
  test::ViewerSessionRig session;
  std::vector<std::string> fired;
  ViewerBarTrailing bar{
      session.session,
      {[this] { fired.push_back("full screen"); }, [this] { fired.push_back("disconnect"); },
       [this] { fired.push_back("lock"); }}};
};

TEST(ViewerBarActionsTest, ChoosingAModeSetsItAndSendsTheSettingsOnce) {
  BarRig rig;
  rig.session.goOnline();
  rig.session.link->take();
  item(rig.bar.displayMenu(), "Match this window")->trigger();
  EXPECT_EQ(rig.session.session->displayMode.get(), DisplayMode::fit);
  const auto settings = rig.session.link->of(MsgType::settings);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(jsonObject(settings[0].payload)["displayMode"], "fit");
  // The check mark moved with it; choosing the current mode again sends nothing.
  EXPECT_FALSE(item(rig.bar.displayMenu(), "Match this window")->icon().isNull());
  EXPECT_TRUE(item(rig.bar.displayMenu(), "Mirror")->icon().isNull());
  item(rig.bar.displayMenu(), "Match this window")->trigger();
  EXPECT_EQ(rig.session.link->count(MsgType::settings), 1u);
}

TEST(ViewerBarActionsTest, AHostActionSendsItsByteOnlyWhileOnline) {
  struct Case {
    ViewerHost host;
    QString title;
    std::uint8_t byte;
  };
  const std::vector<Case> cases = {
      {test::ViewerSessionRig::host(), "Mission Control", 1},
      {test::ViewerSessionRig::host(), "Spotlight", 6},
      {test::ViewerSessionRig::host(), "Control Center", 16},
      {test::ViewerSessionRig::host("Box", "linux", "gnome"), "Activities", 1},
      {test::ViewerSessionRig::host("Box", "linux", "kde"), "Workspace to the right", 5},
      {test::ViewerSessionRig::host("Box", "linux", "kde"), "Notifications", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    BarRig rig(c.host);
    QAction* entry = item(rig.bar.actionsMenu(), c.title);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isEnabled());
    rig.session.goOnline();
    EXPECT_TRUE(entry->isEnabled());
    rig.session.link->take();
    entry->trigger();
    const auto sent = rig.session.link->of(MsgType::action);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, Bytes{c.byte});
  }
}

TEST(ViewerBarActionsTest, ToolsSwitchTheSessionsSoundAndShortcuts) {
  BarRig rig;
  rig.session.goOnline();
  ASSERT_NE(rig.bar.soundTool(), nullptr);
  QTest::mouseClick(rig.bar.soundTool(), Qt::LeftButton);
  EXPECT_TRUE(rig.session.session->audio.get());
  EXPECT_TRUE(rig.bar.soundTool()->isLit());
  EXPECT_EQ(rig.bar.soundTool()->symbol(), ViewerSymbol::speakerWave2Fill);
  EXPECT_EQ(rig.bar.soundTool()->help().toStdString(), "Sound from Studio: on");

  QTest::mouseClick(&rig.bar.keyboardTool(), Qt::LeftButton);
  EXPECT_TRUE(rig.session.session->shortcuts.get());
  EXPECT_TRUE(rig.bar.keyboardTool().isDim());
  rig.session.session->capturing.set(true);
  EXPECT_TRUE(rig.bar.keyboardTool().isLit());

  QTest::mouseClick(&rig.bar.fullScreenTool(), Qt::LeftButton);
  item(rig.bar.actionsMenu(), QStringLiteral("Lock Screen…"))->trigger();
  EXPECT_EQ(rig.fired, (std::vector<std::string>{"full screen", "lock"}));
}

TEST(ViewerBarActionsTest, TheLeadingBarFollowsTheSession) {
  test::ViewerSessionRig rig;
  ViewerBarLeading bar(rig.session);
  EXPECT_EQ(bar.path().text().toStdString(), "Connecting");
  rig.goOnline(true);
  EXPECT_EQ(bar.path().text().toStdString(), "Relay");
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
  EXPECT_EQ(bar.path().text().toStdString(), "Relay · 24 ms");
  EXPECT_EQ(bar.readout().text().toStdString(), "60 FPS · 21 MS · 2560×1600");
  rig.goOffline();
  EXPECT_EQ(bar.path().text().toStdString(), "Reconnecting");
  EXPECT_TRUE(bar.readout().isHidden());
}

}  // namespace
}  // namespace tessaranth::ui
