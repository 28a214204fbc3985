// The layout's weights against the real panels of the setup, pair and devices sections, the
// hero slot while linked, and the keyboard order through them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "support/ui/fake_host_ui.h"
#include "ui/devices_panel.h"
#include "ui/linked_hero.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/pairing_hero.h"
#include "ui/panel_divider.h"
#include "ui/panel_row.h"
#include "ui/permission_control.h"
#include "ui/quiet_button.h"
#include "ui/setup_panel.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

PairedDevice phone(const std::string& id, const std::string& name) {
  PairedDevice d;
  d.id = id;
  d.name = name;
  return d;
}

// The rows of a panel: what it stacks, dividers aside.
int rowsOf(const Panel& panel) {
  int rows = 0;
  for (int i = 0; i < panel.contentLayout()->count(); ++i) {
    QWidget* item = panel.contentLayout()->itemAt(i)->widget();
    if (item && !dynamic_cast<PanelDivider*>(item)) ++rows;
  }
  return rows;
}

// The section's panel of type P (by its C++ type: the panels declare no Qt meta-object, so
// findChild would take any widget for one).
template <class P>
P* panelIn(const MainWindow& window, Section section) {
  QWidget* block = window.block(section);
  if (!block) return nullptr;
  for (QWidget* child : block->findChildren<QWidget*>()) {
    if (auto* panel = dynamic_cast<P*>(child)) return panel;
  }
  return nullptr;
}

std::unique_ptr<MainWindow> shown(FakeHostUi& host, MainWindowNav& nav, int width) {
  auto window = std::make_unique<MainWindow>(host, nav, MainWindow::Options{});
  window->resize(width, 900);
  window->show();
  QApplication::processEvents();
  // Showing fits the window into the narrower test screen: the width is set again.
  window->setMinimumSize(0, 0);
  window->resize(width, 900);
  QApplication::processEvents();
  return window;
}

TEST(MainLayoutTest, SetupNeededWithTheRealPanels) {
  FakeHostUi host;
  MainWindowNav nav;
  ASSERT_TRUE(host.needsSetup());
  const MainLayout::Inputs inputs = MainLayout::inputs(host.state(), true);
  for (int width : {1000, 700}) {
    SCOPED_TRACE(width);
    auto window = shown(host, nav, width);
    EXPECT_EQ(window->topHero(), nullptr);
    EXPECT_EQ(window->linkedHero(), nullptr);
    auto* setup = panelIn<SetupPanel>(*window, Section::setup);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(rowsOf(*setup), MainLayout::rows(Section::setup, inputs));
    ASSERT_NE(window->pairingHero(), nullptr);
    const auto& columns = window->shownColumns();
    if (width == 1000) {
      ASSERT_EQ(columns.size(), 2u);
      EXPECT_EQ(columns[0], std::vector<Section>{Section::setup});
      EXPECT_EQ(columns[1].front(), Section::pair);
    } else {
      ASSERT_EQ(columns.size(), 1u);
      EXPECT_EQ(columns[0].front(), Section::setup);
      EXPECT_EQ(columns[0][1], Section::pair);
    }

    // A link while setup is still needed: the pair section shows the linked card.
    host.state().link = FakeHostUi::link("Pixel");
    QApplication::processEvents();
    EXPECT_EQ(window->pairingHero(), nullptr);
    ASSERT_NE(window->linkedHero(), nullptr);
    EXPECT_EQ(panelIn<LinkedHero>(*window, Section::pair), window->linkedHero());
    host.state().link = std::nullopt;
    QApplication::processEvents();
    EXPECT_EQ(window->linkedHero(), nullptr);
    EXPECT_NE(window->pairingHero(), nullptr);
  }
}

TEST(MainLayoutTest, PairedDevicesPanelRowsEqualTheirWeight) {
  FakeHostUi host;
  MainWindowNav nav;
  host.finishSetup();
  host.state().link = FakeHostUi::link("Pixel");
  auto window = shown(host, nav, 1000);
  for (std::size_t count : {1, 3, 0}) {
    SCOPED_TRACE(count);
    std::vector<PairedDevice> devices;
    for (std::size_t i = 0; i < count; ++i) devices.push_back(phone(std::to_string(i), "Phone"));
    host.state().devices = devices;
    QApplication::processEvents();
    auto* panel = panelIn<DevicesPanel>(*window, Section::devices);
    if (count == 0) {
      // Nothing paired needs setup again: the devices section gives way to it.
      EXPECT_EQ(panel, nullptr);
      continue;
    }
    ASSERT_NE(panel, nullptr);
    const MainLayout::Inputs inputs = MainLayout::inputs(host.state(), host.needsSetup());
    EXPECT_EQ(rowsOf(*panel), MainLayout::rows(Section::devices, inputs));
  }
  // The devices section weighs one row with nothing paired, as its one row shows.
  DevicesPanel empty(host);
  EXPECT_EQ(rowsOf(empty), MainLayout::rows(Section::devices, MainLayout::Inputs{}));
}

TEST(MainLayoutTest, TheLinkedCardTakesTheHeroSlotForEachLink) {
  FakeHostUi host;
  MainWindowNav nav;
  host.finishSetup();
  auto window = shown(host, nav, 700);
  ASSERT_NE(window->topHero(), nullptr);
  EXPECT_EQ(window->linkedHero(), nullptr);

  host.state().link = FakeHostUi::link("Pixel");
  QApplication::processEvents();
  EXPECT_EQ(window->topHero(), nullptr);
  LinkedHero* first = window->linkedHero();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->link().name, "Pixel");

  HostLink other = FakeHostUi::link("Pixel");
  other.relayed = true;
  host.state().link = other;
  QApplication::processEvents();
  ASSERT_NE(window->linkedHero(), nullptr);
  EXPECT_TRUE(window->linkedHero()->link().relayed);

  host.state().link = std::nullopt;
  QApplication::processEvents();
  EXPECT_EQ(window->linkedHero(), nullptr);
  EXPECT_NE(window->topHero(), nullptr);
}

// The widgets that Tab visits from the first one, once round.
std::vector<QWidget*> tabCycle(MainWindow& window) {
  std::vector<QWidget*> visited;
  QApplication::setActiveWindow(&window);
  window.activateWindow();
  QApplication::processEvents();
  QWidget* first = nullptr;
  for (int i = 0; i < 200; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                    Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (!now) break;
    if (now == first) break;
    if (!first) first = now;
    visited.push_back(now);
  }
  return visited;
}

bool contains(const std::vector<QWidget*>& list, const QWidget* widget) {
  return std::find(list.begin(), list.end(), widget) != list.end();
}

TEST(MainLayoutTest, TabReachesTheLinkedCardAndThePanelsControls) {
  FakeHostUi host;
  MainWindowNav nav;
  host.state().link = FakeHostUi::link("Pixel");
  auto setupWindow = shown(host, nav, 700);
  std::vector<QWidget*> cycle = tabCycle(*setupWindow);
  ASSERT_NE(setupWindow->linkedHero(), nullptr);
  EXPECT_TRUE(contains(cycle, &setupWindow->linkedHero()->disconnectButton()));
  auto* setup = panelIn<SetupPanel>(*setupWindow, Section::setup);
  ASSERT_NE(setup, nullptr);
  for (PanelRow* row : {&setup->screenRecordingRow(), &setup->accessibilityRow()}) {
    EXPECT_TRUE(contains(cycle, &static_cast<PermissionControl*>(row->trailing())->allowButton()));
  }
  EXPECT_TRUE(contains(cycle, setup->storeButton()));
  // In reading order: the setup section (01), then the pair section's card (02).
  const auto at = [&](const QWidget* w) { return std::find(cycle.begin(), cycle.end(), w); };
  EXPECT_LT(at(setup->storeButton()), at(&setupWindow->linkedHero()->disconnectButton()));
  setupWindow.reset();

  host.finishSetup();
  host.state().devices = std::vector<PairedDevice>{phone("01", "Pixel"), phone("02", "Tab")};
  auto window = shown(host, nav, 700);
  auto* devices = panelIn<DevicesPanel>(*window, Section::devices);
  ASSERT_NE(devices, nullptr);
  // The rows made anew for a changed list join the order too.
  host.state().devices =
      std::vector<PairedDevice>{phone("03", "New"), phone("01", "Pixel"), phone("02", "Tab")};
  QApplication::processEvents();
  cycle = tabCycle(*window);
  ASSERT_EQ(devices->forgetButtons().size(), 3u);
  for (QuietButton* forget : devices->forgetButtons()) EXPECT_TRUE(contains(cycle, forget));
  EXPECT_TRUE(contains(cycle, &window->linkedHero()->disconnectButton()));
}

}  // namespace
}  // namespace tessaranth::ui
