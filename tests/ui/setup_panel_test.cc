/*
 * Checks the setup panel against a fake host: what its rows say, which colours and buttons they
 * show, and what a click causes. The tests write to the host's state and expect the rows of the
 * existing panel to follow. The fixture's `make` builds, sizes and shows a panel whose page opener
 * only records the address in `opened`. One test goes through a whole MainWindow instead, because
 * there the window decides when the panel goes away.
 */
#include "ui/setup_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <memory>

#include "support/ui/fake_host_ui.h"
#include "ui/legend.h"
#include "ui/main_window.h"
#include "ui/panel_row.h"
#include "ui/permission_control.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

// The cast is unchecked, so pass only the Screen Recording or Accessibility row. The Local Network
// row, for one, carries a Legend in the same place.
PermissionControl& control(PanelRow& row) {
  return *static_cast<PermissionControl*>(row.trailing());
}

class SetupPanelTest : public ::testing::Test {
 protected:
  // Each call replaces the panel, so references obtained from an earlier call, including its rows
  // and buttons, are dangling afterwards.
  SetupPanel& make(int width = 600) {
    panel =
        std::make_unique<SetupPanel>(host, [this](const QString& page) { opened.push_back(page); });
    panel->setPalette(MainWindow::darkPalette());
    // The wrapped text needs more height at a smaller width, so the height is asked for this width
    // first. QWidget answers -1 when its height does not depend on the width, and then the size
    // hint is used.
    panel->resize(width, panel->heightForWidth(width) > 0 ? panel->heightForWidth(width)
                                                          : panel->sizeHint().height());
    panel->show();
    // Lets pending layout and show events run before a test reads sizes or visibility.
    QApplication::processEvents();
    return *panel;
  }

  // Declared before the panel, so the host is still there while the panel is being destroyed.
  FakeHostUi host;
  std::unique_ptr<SetupPanel> panel;
  std::vector<QString> opened;
};

TEST_F(SetupPanelTest, EachPermissionRowShowsItsState) {
  struct Case {
    bool screen;
    bool input;
  };
  // The two mixed cases matter most: a row that followed the other permission would pass when both
  // are equal and fail here.
  for (const Case c :
       {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.screen) + " " + std::to_string(c.input));
    host.state().screenRecordingGranted = c.screen;
    host.state().accessibilityGranted = c.input;
    SetupPanel& setup = make();
    const std::pair<PanelRow*, bool> rows[] = {{&setup.screenRecordingRow(), c.screen},
                                               {&setup.accessibilityRow(), c.input}};
    for (const auto& [row, granted] : rows) {
      EXPECT_EQ(row->light(), granted ? Vem::green() : Vem::amber());
      EXPECT_TRUE(row->isLit());
      EXPECT_EQ(control(*row).showsGranted(), granted);
      // `isVisible` also requires every ancestor to be shown, so this check depends on `make`
      // having shown the panel.
      EXPECT_EQ(control(*row).allowButton().isVisible(), !granted);
    }
  }
  EXPECT_EQ(make().screenRecordingRow().title(), "Screen Recording");
  EXPECT_EQ(panel->screenRecordingRow().detail(), "Lets your phone see this screen.");
  EXPECT_EQ(panel->accessibilityRow().title(), "Accessibility");
  EXPECT_EQ(panel->accessibilityRow().detail(), "Lets your phone move the pointer and type.");
}

TEST_F(SetupPanelTest, BothGrantedWithNothingPairedKeepsThePanel) {
  host.state().screenRecordingGranted = true;
  host.state().accessibilityGranted = true;
  // Both permissions are granted, yet setup is still needed because no device is paired. Without
  // this the window would have no reason to show the block.
  ASSERT_TRUE(host.needsSetup());
  MainWindowNav nav;
  MainWindow window(host, nav, MainWindow::Options{});
  window.resize(700, 800);
  window.show();
  QApplication::processEvents();
  QWidget* block = window.block(Section::setup);
  ASSERT_NE(block, nullptr);
  SetupPanel* setup = nullptr;
  for (QWidget* child : block->findChildren<QWidget*>()) {
    // Finds the panel by its C++ type at whatever depth the block holds it, and keeps the first
    // match.
    if (!setup) setup = dynamic_cast<SetupPanel*>(child);
  }
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(control(setup->screenRecordingRow()).showsGranted());
  EXPECT_TRUE(control(setup->accessibilityRow()).showsGranted());

  // Pairing a device ends setup: the panel goes.
  host.finishSetup();
  // After this the window may have deleted the block, so `block` and `setup` must not be used
  // again.
  QApplication::processEvents();
  EXPECT_EQ(window.block(Section::setup), nullptr);
}

TEST_F(SetupPanelTest, AllowPublishesTheSentenceAndTheNextRefreshTurnsTheRowGreen) {
  SetupPanel& setup = make();
  const std::pair<PanelRow*, std::string> rows[] = {
      {&setup.screenRecordingRow(), host.screenSentence},
      {&setup.accessibilityRow(), host.inputSentence}};
  for (const auto& [row, sentence] : rows) {
    VemButton& allow = control(*row).allowButton();
    ASSERT_TRUE(allow.isVisible());
    EXPECT_TRUE(allow.isPrimary());
    QTest::mouseClick(&allow, Qt::LeftButton, {}, allow.rect().center());
    EXPECT_EQ(host.state().lastError.get(), sentence);
    // A click only publishes the sentence. The row stays amber until the host's state reports the
    // grant, since asking for a permission does not mean having it.
    EXPECT_EQ(row->light(), Vem::amber());
    EXPECT_FALSE(control(*row).showsGranted());
  }
  host.state().screenRecordingGranted = true;
  // Read without processing events, so the row must follow the state change directly.
  EXPECT_EQ(setup.screenRecordingRow().light(), Vem::green());
  EXPECT_TRUE(control(setup.screenRecordingRow()).showsGranted());
  EXPECT_FALSE(control(setup.screenRecordingRow()).allowButton().isVisible());
  EXPECT_EQ(setup.accessibilityRow().light(), Vem::amber());
}

TEST_F(SetupPanelTest, TheLocalNetworkRowSaysWhetherPhonesFindThisComputer) {
  // Set before the panel is built, as every detail text below quotes this port.
  host.portNumber = 52711;
  SetupPanel& setup = make();
  PanelRow& row = setup.localNetworkRow();
  EXPECT_EQ(row.title(), "Local Network");
  auto* caption = dynamic_cast<Legend*>(row.trailing());
  ASSERT_NE(caption, nullptr);

  using Kind = HostAdvertisement::Kind;
  // The second member of a status is the daemon's message, which the text repeats in brackets. It
  // is left empty for the kinds whose text quotes none.
  const struct {
    HostAdvertisement status;
    QString detail;
  } cases[] = {
      {{Kind::advertised, {}},
       "Phones on this network find this computer without asking. A firewall here must let TCP "
       "port 52711 in."},
      {{Kind::unavailable, "Daemon not running"},
       "Not advertised: no Avahi daemon answered (Daemon not running). Phones reach this "
       "computer by its address; a firewall here must let TCP port 52711 in."},
      {{Kind::waiting, "Daemon not running"},
       "Not advertised: no Avahi daemon is running (Daemon not running); announced once one "
       "starts. Phones reach this computer by its address; a firewall here must let TCP port "
       "52711 in."},
      {{Kind::failed, "Local name collision"},
       "Not advertised: the Avahi daemon refused the announcement (Local name collision). "
       "Phones reach this computer by its address; a firewall here must let TCP port 52711 in."},
      {{Kind::off, {}},
       "Not advertised: a developer instance (TESSARANTH_HOME) is never announced. Phones reach "
       "this computer by its address; a firewall here must let TCP port 52711 in."},
      {{Kind::pending, {}},
       "Not advertised yet: this computer is announced once it listens. A firewall here must let "
       "TCP port 52711 in."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.toStdString());
    // The same row goes through all six kinds, so each case also shows that nothing of the
    // previous one remains.
    host.state().advertisement = c.status;
    // Only `advertised` counts as found; even `pending`, which may soon change, is shown in amber.
    const bool found = c.status.kind == Kind::advertised;
    EXPECT_EQ(row.detail(), c.detail);
    // A computer that phones cannot find is a problem the row shows in its colour.
    EXPECT_EQ(row.light(), found ? Vem::teal() : Vem::amber());
    EXPECT_TRUE(row.isLit());
    EXPECT_EQ(caption->text(), found ? "No prompt" : "Not advertised");
    EXPECT_EQ(caption->color(), row.light());
  }
}

TEST_F(SetupPanelTest, ThePhoneAppRowOpensTheStorePage) {
  SetupPanel& setup = make();
  const QString page = QString::fromStdString(*host.store);
  ASSERT_NE(setup.storeButton(), nullptr);
  EXPECT_EQ(setup.storeButton()->label(), "Open Google Play");
  EXPECT_EQ(setup.storeButton()->toolTip(), page);
  EXPECT_FALSE(setup.storeButton()->isPrimary());
  QTest::mouseClick(setup.storeButton(), Qt::LeftButton, {}, setup.storeButton()->rect().center());
  EXPECT_EQ(opened, std::vector<QString>{page});
  ASSERT_NE(setup.storeCode(), nullptr);
  EXPECT_EQ(setup.storeCode()->text(), page);
  EXPECT_FALSE(setup.storeCode()->isEmpty());

  // A build without a store page shows neither.
  host.store.reset();
  // The store is cleared before `make`, which builds a new panel from it. `setup` still refers to
  // the replaced panel and must not be used from here on.
  EXPECT_EQ(make().storeButton(), nullptr);
  EXPECT_EQ(panel->storeCode(), nullptr);
}

TEST_F(SetupPanelTest, ANarrowPanelWrapsTheDetailAndKeepsTheCodeAt80) {
  SetupPanel& setup = make(300);
  // The code keeps its size at half the usual panel width; the text beside it gives way.
  EXPECT_EQ(setup.storeCode()->size(), QSize(80, 80));
  const QLabel& detail = setup.phoneAppDetail();
  const int line = QFontMetrics(detail.font()).height();
  // At least two lines of height prove that the text did wrap at this width, without which the
  // next check would say little.
  EXPECT_GE(detail.height(), 2 * line) << detail.width();
  // Never cut: the label is as tall as its wrapped text.
  EXPECT_GE(detail.height(), detail.heightForWidth(detail.width()));
}

}  // namespace
}  // namespace tessaranth::ui
