// The status menu with a viewer side: "Connect to a Computer…", the first eight stored computers
// with a check mark on the open ones, rebuilt as they change, and their commands.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <string>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "support/ui/fake_viewer_port.h"
#include "ui/app_updater.h"
#include "ui/status_item.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using testing::FakeViewerPort;

std::string id(int n) { return std::string(31, 'd') + std::to_string(n); }

class StatusMenuViewerTest : public ::testing::Test {
 protected:
  StatusMenuViewerTest() : viewer(host.queue) {}

  // The menu from "Connect to a Computer…" to the separator after the computers; a check mark
  // as " [x]" or " [ ]".
  std::vector<std::string> viewerRows() const {
    std::vector<std::string> rows;
    bool inside = false;
    for (QAction* action : item->menu().actions()) {
      if (action->text() == "Connect to a Computer…") inside = true;
      if (!inside) continue;
      if (action->isSeparator()) break;
      std::string line = action->text().toStdString();
      if (action->isCheckable()) line += action->isChecked() ? " [x]" : " [ ]";
      rows.push_back(line);
    }
    return rows;
  }
  QAction* menuAction(const QString& text) const {
    for (QAction* action : item->menu().actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  FakeHostUi host;
  FakeViewerPort viewer;
  AppUpdater updater;
  std::unique_ptr<StatusItem> item = std::make_unique<StatusItem>(host, updater, &viewer);
};

TEST_F(StatusMenuViewerTest, NineStoredComputersGiveEightRowsWithTheOpenOnesChecked) {
  EXPECT_EQ(viewerRows(), std::vector<std::string>{"Connect to a Computer…"});
  host.queue->runUntilIdle();

  std::vector<ViewerHost> hosts;
  for (int i = 1; i <= 9; ++i) {
    hosts.push_back(FakeViewerPort::host(id(i), "Computer " + std::to_string(i)));
  }
  viewer.state().hosts = hosts;
  viewer.state().open = {id(2), id(9)};
  // One rebuild on the next pass for the burst.
  EXPECT_EQ(host.queue->pending(), 1u);
  host.queue->runUntilIdle();
  EXPECT_EQ(viewerRows(), (std::vector<std::string>{
                              "Connect to a Computer…", "    Computer 1 [ ]", "    Computer 2 [x]",
                              "    Computer 3 [ ]", "    Computer 4 [ ]", "    Computer 5 [ ]",
                              "    Computer 6 [ ]", "    Computer 7 [ ]", "    Computer 8 [ ]"}));

  viewer.state().open = {id(3)};
  host.queue->runUntilIdle();
  EXPECT_EQ(viewerRows().at(2), "    Computer 2 [ ]");
  EXPECT_EQ(viewerRows().at(3), "    Computer 3 [x]");
}

TEST_F(StatusMenuViewerTest, RowsCallTheViewer) {
  viewer.state().hosts = {FakeViewerPort::host(id(1), "Tom & Jerry"),
                          FakeViewerPort::host(id(2), "Studio")};
  host.queue->runUntilIdle();
  menuAction(QStringLiteral("Connect to a Computer…"))->trigger();
  EXPECT_EQ(viewer.connectShows, 1);
  QAction* tom = menuAction(QStringLiteral("    Tom && Jerry"));
  ASSERT_NE(tom, nullptr);
  tom->trigger();
  menuAction(QStringLiteral("    Studio"))->trigger();
  EXPECT_EQ(viewer.opens,
            (std::vector<std::pair<std::string, bool>>{{id(1), true}, {id(2), true}}));
}

}  // namespace
}  // namespace tessaranth::ui
