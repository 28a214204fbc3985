// The main window's other computers panel over a scripted viewer: its head row, up to four hosts
// with their reachability, the count of those left out, and the two operations it calls.

#include "ui/other_computers_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "support/ui/fake_viewer_port.h"
#include "ui/panel_divider.h"
#include "ui/panel_row.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeViewerPort;

// For a one-digit number this gives 32 characters: 31 times "c" and the digit. Different numbers
// give different ids.
std::string id(int n) { return std::string(31, 'c') + std::to_string(n); }

// Numbers run from 1, so hosts(2) holds "Host 1" and "Host 2"; a count of 0 gives an empty list.
std::vector<ViewerHost> hosts(int count) {
  std::vector<ViewerHost> list;
  for (int i = 1; i <= count; ++i)
    list.push_back(FakeViewerPort::host(id(i), "Host " + std::to_string(i)));
  return list;
}

// Includes the head row and, when there is one, the closing "n more" row, since the panel lists
// both among its rows.
std::vector<QString> titles(const OtherComputersPanel& panel) {
  std::vector<QString> all;
  for (const PanelRow* row : panel.rows()) all.push_back(row->title());
  return all;
}

int dividers(const OtherComputersPanel& panel) {
  int count = 0;
  // Layout items without a widget, such as spacers, return null, which the cast passes on as null,
  // so they are not counted.
  for (int i = 0; i < panel.contentLayout()->count(); ++i) {
    if (dynamic_cast<PanelDivider*>(panel.contentLayout()->itemAt(i)->widget())) ++count;
  }
  return count;
}

class OtherComputersPanelTest : public ::testing::Test {
 protected:
  // Must come before panel, which is built from it and is destroyed first.
  FakeViewerPort viewer;
  OtherComputersPanel panel{viewer};
};

TEST_F(OtherComputersPanelTest, WithNoHostsOnlyTheHeadRowInvites) {
  ASSERT_EQ(panel.rows().size(), 1u);
  const PanelRow& head = *panel.rows().front();
  EXPECT_EQ(head.title(), "See and control another computer");
  EXPECT_EQ(head.detail(),
            "A Mac or a Linux computer. Pair it once with its code, then use it from the same "
            "network or from anywhere.");
  EXPECT_EQ(head.light(), Vem::teal());
  // Colour and lit state are separate: the head row already has its teal light here, but switched
  // off.
  EXPECT_FALSE(head.isLit());
  EXPECT_EQ(panel.connectButton().label(), "Connect to a Computer…");
  EXPECT_TRUE(panel.connectButton().isPrimary());
  EXPECT_EQ(panel.connectButton().toolTip(), "Pair a new computer, or pick one nearby (Ctrl+K)");
  panel.connectButton().click();
  EXPECT_EQ(viewer.connectShows, 1);
}

TEST_F(OtherComputersPanelTest, ListsUpToFourHostsThenCountsTheRest) {
  const struct {
    int hosts;
    std::vector<QString> titles;
  } cases[] = {
      {4, {"See and control another computer", "Host 1", "Host 2", "Host 3", "Host 4"}},
      {5, {"See and control another computer", "Host 1", "Host 2", "Host 3", "Host 4", "1 more"}},
      {6, {"See and control another computer", "Host 1", "Host 2", "Host 3", "Host 4", "2 more"}},
  };
  for (const auto& c : cases) {
    // The same panel goes through all cases, so its rows must be replaced or updated in place, and
    // at once, as no events are processed before they are read.
    viewer.state().hosts = hosts(c.hosts);
    EXPECT_EQ(titles(panel), c.titles) << c.hosts;
    // One divider between neighbouring rows and none at the ends: with 6 hosts there are 6 rows
    // (head, four hosts, "2 more") and 5 dividers.
    EXPECT_EQ(dividers(panel), static_cast<int>(c.titles.size()) - 1) << c.hosts;
    // Fetched anew in each case, as a reference from an earlier one may not survive the change of
    // hosts.
    const PanelRow& head = *panel.rows().front();
    EXPECT_EQ(head.detail(), "From this computer, on the same network or from anywhere.");
    EXPECT_FALSE(panel.connectButton().isPrimary());
    const PanelRow& last = *panel.rows().back();
    // The closing row counts the hosts beyond four, so 5 hosts give "1 more". It stands for no
    // single host and has neither light nor button.
    if (c.hosts > 4) {
      EXPECT_FALSE(last.light().has_value());
      EXPECT_EQ(last.detail(), "In Connect to a Computer…");
      EXPECT_EQ(last.trailing(), nullptr);
    } else {
      EXPECT_NE(last.trailing(), nullptr);
    }
    EXPECT_EQ(panel.openButtons().size(), 4u);
  }
}

TEST_F(OtherComputersPanelTest, HostRowsFollowTheOpenWindowsThenPresence) {
  viewer.state().hosts = {FakeViewerPort::host(id(1), "Box", "Linux", "gnome"),
                          FakeViewerPort::host(id(2), "Studio", "mac"),
                          FakeViewerPort::host(id(3), "Den"), FakeViewerPort::host(id(4), "Lab")};
  // The fourth host is left out on purpose: unknown presence reads "Paired", while a known false
  // reads "Offline or asleep".
  viewer.state().presence = {{id(1), false}, {id(2), true}, {id(3), false}};
  // The first host is open although its presence is false; the open window wins, and its row is
  // green.
  viewer.state().open = {id(1)};
  const struct {
    QString title;
    QColor light;
    bool lit;
    QString detail;
    QString button;
  } expected[] = {
      {"Box · Linux", Vem::green(), true, "Open in its own window", "Show"},
      {"Studio", Vem::teal(), true, "Online", "Connect"},
      {"Den", Vem::ink3(), false, "Offline or asleep", "Connect"},
      {"Lab", Vem::ink3(), false, "Paired", "Connect"},
  };
  ASSERT_EQ(panel.rows().size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Rows are offset by one because the head row comes first; openButtons() has no entry for the
    // head, so it uses i itself.
    const PanelRow& row = *panel.rows()[i + 1];
    EXPECT_EQ(row.title(), expected[i].title) << i;
    EXPECT_EQ(row.light(), expected[i].light) << i;
    EXPECT_EQ(row.isLit(), expected[i].lit) << i;
    EXPECT_EQ(row.detail(), expected[i].detail) << i;
    EXPECT_EQ(panel.openButtons()[i]->label(), expected[i].button) << i;
    EXPECT_EQ(panel.openButtons()[i]->kind(), VemButton::Kind::neutral) << i;
  }
  // An open window lights the head row too.
  EXPECT_EQ(panel.rows().front()->light(), Vem::green());
  EXPECT_TRUE(panel.rows().front()->isLit());

  // Index 2 is "Den", the third host, in row 3. It is offline, yet its button still opens it.
  panel.openButtons()[2]->click();
  EXPECT_EQ(viewer.opens, (std::vector<std::pair<std::string, bool>>{{id(3), true}}));
  // Opened, its row turns green with "Show".
  EXPECT_EQ(panel.rows()[3]->detail(), "Open in its own window");
  // The button is looked up again after the click, since opening may have rebuilt the rows.
  EXPECT_EQ(panel.openButtons()[2]->label(), "Show");
}

}  // namespace
}  // namespace tessaranth::ui
