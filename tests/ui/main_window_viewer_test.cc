// What a viewer side adds to the main window and the menus: the other computers section (and its
// weight), the status menu's computer rows and Ctrl+K. Without one, none of them.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "support/ui/fake_viewer_port.h"
#include "ui/app_updater.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/menu_actions.h"
#include "ui/other_computers_panel.h"
#include "ui/panel_row.h"
#include "ui/status_item.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using testing::FakeViewerPort;

std::vector<Section> sectionsOf(const MainWindow& window) {
  std::vector<Section> all;
  for (const auto& column : window.shownColumns())
    all.insert(all.end(), column.begin(), column.end());
  return all;
}

bool contains(const std::vector<Section>& sections, Section section) {
  return std::find(sections.begin(), sections.end(), section) != sections.end();
}

std::vector<QString> titlesOf(const QMenu& menu) {
  std::vector<QString> titles;
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator()) titles.push_back(action->text());
  }
  return titles;
}

TEST(MainWindowViewerTest, WithAndWithoutViewerPort) {
  for (const bool composed : {false, true}) {
    SCOPED_TRACE(composed ? "with a viewer" : "without a viewer");
    FakeHostUi host;
    FakeViewerPort viewer(host.queue);
    ViewerPort* port = composed ? &viewer : nullptr;
    std::vector<ViewerHost> hosts;
    for (int i = 1; i <= 9; ++i) {
      hosts.push_back(FakeViewerPort::host(std::string(31, 'e') + std::to_string(i), "Computer"));
    }
    viewer.state().hosts = hosts;
    MainWindowNav nav;
    {
      // While setup is needed the right column holds pairing, then the other computers.
      MainWindow::Options options;
      options.viewer = port;
      MainWindow window(host, nav, std::move(options));
      window.resize(1000, 900);
      window.show();
      QApplication::processEvents();
      // Showing fits the window into the narrower test screen: the width is set again.
      window.setMinimumSize(0, 0);
      window.resize(1000, 900);
      QApplication::processEvents();
      ASSERT_TRUE(host.needsSetup());
      ASSERT_EQ(window.shownColumns().size(), 2u);
      const std::vector<Section> right =
          composed ? std::vector<Section>{Section::pair, Section::otherComputers}
                   : std::vector<Section>{Section::pair};
      EXPECT_EQ(window.shownColumns()[1], right);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    host.finishSetup();
    MainWindow::Options options;
    options.viewer = port;
    MainWindow window(host, nav, std::move(options));
    window.resize(1000, 900);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(contains(sectionsOf(window), Section::otherComputers), composed);
    QWidget* block = window.block(Section::otherComputers);
    EXPECT_EQ(block != nullptr, composed);
    if (block) {
      auto* panel = block->findChild<OtherComputersPanel*>();
      ASSERT_NE(panel, nullptr);
      // The rows the panel draws are the rows the layout weighs it by.
      MainLayout::Inputs inputs = MainLayout::inputs(host.state(), false, hosts.size());
      EXPECT_EQ(static_cast<int>(panel->rows().size()),
                MainLayout::rows(Section::otherComputers, inputs));
      EXPECT_EQ(panel->rows().back()->title(), "5 more");
    }

    // Status rows: "Connect to a Computer…" and the stored computers.
    AppUpdater updater;
    StatusItem item(host, updater, port);
    host.queue->runUntilIdle();
    const std::vector<QString> rows = titlesOf(item.menu());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), QStringLiteral("Connect to a Computer…")),
              composed ? 1 : 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), QStringLiteral("    Computer")),
              composed ? 8 : 0);

    // Ctrl+K and its item in the menu bar.
    MenuActions menus(host, port);
    QMenuBar* bar = menus.install(window);
    ASSERT_FALSE(bar->actions().isEmpty());
    const std::vector<QString> appMenu = titlesOf(*bar->actions().front()->menu());
    EXPECT_EQ(std::count(appMenu.begin(), appMenu.end(), QStringLiteral("Connect to a Computer…")),
              composed ? 1 : 0);
    EXPECT_EQ(menus.has(MenuActions::Item::connectComputer), composed);
    if (composed) {
      QAction& connect = menus.action(MenuActions::Item::connectComputer);
      EXPECT_EQ(connect.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
      // Right after the send item.
      const auto at = std::find(appMenu.begin(), appMenu.end(),
                                menus.action(MenuActions::Item::sendFiles).text());
      ASSERT_NE(at, appMenu.end());
      EXPECT_EQ(*(at + 1), "Connect to a Computer…");
      connect.trigger();
      EXPECT_EQ(viewer.connectShows, 1);
    }
    bool ctrlK = false;
    for (QAction* action : window.actions())
      ctrlK |= action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_K);
    EXPECT_EQ(ctrlK, composed);
    window.hide();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tessaranth::ui
