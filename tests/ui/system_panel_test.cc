/*
 * Drives the system panel through a fake host: a test writes host state and reads back each row's
 * light, text and control, or clicks a control and reads what reached the host. The panel is built
 * on that host and follows its state by itself, so a test makes no refresh call after a change.
 * Most checks come straight after the assignment, which means the panel has to update at once and
 * not on a later event pass. Events are processed only where a layout must settle before positions
 * are read or clicked.
 */
#include "ui/system_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "support/ui/fake_host_ui.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/panel_row.h"
#include "ui/permission_control.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using Relay = RelayClient::State;

class SystemPanelTest : public ::testing::Test {
 protected:
  // Sizing, showing and one event pass give the rows and buttons their final places. Row order is
  // read from y and clicks aim at a button's centre, so both would be meaningless before this.
  SystemPanelTest() {
    panel.setPalette(MainWindow::darkPalette());
    panel.resize(460, panel.sizeHint().height());
    panel.show();
    QApplication::processEvents();
  }
  // Sends a real press and release to the widget, so a disabled button ignores it just as it would
  // for a user.
  void click(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  }

  // Declared before the panel because the panel is built from it; members are destroyed in
  // reverse, so the host also outlives the panel.
  FakeHostUi host;
  SystemPanel panel{host};
};

// The row constants double as indexes into the titles, so their values must run from 0 in display
// order. Starting top at -1 lets the first row sit at y 0.
TEST_F(SystemPanelTest, FiveRowsInOrderAsTheLayoutWeighsThem) {
  const std::vector<QString> titles{"Screen Recording", "Accessibility", "Lid-closed mode",
                                    "Anywhere access", "Open at login"};
  int rows = 0;
  int top = -1;
  for (auto index : {SystemPanel::screenRecording, SystemPanel::accessibility, SystemPanel::lidMode,
                     SystemPanel::anywhere, SystemPanel::openAtLogin}) {
    EXPECT_EQ(panel.row(index).title(), titles[static_cast<std::size_t>(index)]);
    EXPECT_GT(panel.row(index).y(), top);
    top = panel.row(index).y();
    ++rows;
  }
  // The layout works out its own row count from the same host state, and it has to agree with the
  // panel: a row added to one must be added to the other.
  EXPECT_EQ(rows, MainLayout::rows(Section::system, MainLayout::inputs(host.state(), false)));
  EXPECT_EQ(panel.row(SystemPanel::screenRecording).detail(), "Lets your phone see this screen.");
  EXPECT_EQ(panel.row(SystemPanel::accessibility).detail(),
            "Lets your phone move the pointer and type.");
  EXPECT_EQ(panel.row(SystemPanel::openAtLogin).detail(), "Always ready, even after a restart.");
}

TEST_F(SystemPanelTest, ThePermissionRowsFollowTheHost) {
  PanelRow& row = panel.row(SystemPanel::screenRecording);
  EXPECT_EQ(row.light(), Vem::amber());
  EXPECT_TRUE(row.isLit());
  // The same pointer is read again after the permission changes, so the row must update this
  // control in place and not replace it.
  auto* control = dynamic_cast<PermissionControl*>(row.trailing());
  ASSERT_NE(control, nullptr);
  EXPECT_FALSE(control->showsGranted());
  host.state().screenRecordingGranted = true;
  EXPECT_EQ(row.light(), Vem::green());
  EXPECT_TRUE(control->showsGranted());
}

// The rules apply in order: a missing helper hides the effect of everything else, then the mode,
// then the lid, then the power. For example, installed, enabled, closed and on battery still gives
// the streaming text, because the lid is looked at before the power.
TEST_F(SystemPanelTest, TheLidRowByHelperModeLidAndPower) {
  struct Case {
    bool installed, enabled, closed, onAC;
    QColor light;
    bool lit;
    QString detail;
  };
  const std::vector<Case> cases = {
      {false, true, false, true, Vem::amber(), true, "Keep working with the lid closed."},
      {false, false, true, false, Vem::amber(), true, "Keep working with the lid closed."},
      {true, false, false, true, Vem::amber(), false,
       "Off: this computer sleeps when its lid closes."},
      {true, true, true, true, Vem::green(), true, "Lid closed: streaming a virtual display."},
      {true, true, true, false, Vem::green(), true, "Lid closed: streaming a virtual display."},
      {true, true, false, true, Vem::green(), true, "Stays awake on power, lid open or closed."},
      {true, true, false, false, Vem::green(), true, "On battery: stays awake while linked."},
  };
  // The cases share one panel, so each also checks the move from the previous state, including the
  // swap from button to switch at the third case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.toStdString());
    HostState& state = host.state();
    state.lidHelperInstalled = c.installed;
    state.lidModeEnabled = c.enabled;
    state.lidClosed = c.closed;
    state.onACPower = c.onAC;
    PanelRow& row = panel.row(SystemPanel::lidMode);
    EXPECT_EQ(row.light(), c.light);
    EXPECT_EQ(row.isLit(), c.lit);
    EXPECT_EQ(row.detail(), c.detail);
    // isVisibleTo asks whether the widget itself is hidden inside the panel. Exactly one of the
    // switch and the button may show.
    EXPECT_EQ(panel.lidSwitch().isVisibleTo(&panel), c.installed);
    EXPECT_EQ(panel.lidSetUpButton().isVisibleTo(&panel), !c.installed);
    if (c.installed) {
      EXPECT_EQ(panel.lidSwitch().isChecked(), c.enabled);
      EXPECT_EQ(panel.lidSwitch().toolTip(), c.enabled ? "On" : "Off");
    }
  }
}

TEST_F(SystemPanelTest, SetUpSaysNothingIsInstalledAndAsksTheHostToLookAgain) {
  host.state().lidHelperInstalled = false;
  VemButton& setUp = panel.lidSetUpButton();
  EXPECT_TRUE(setUp.isPrimary());
  EXPECT_EQ(setUp.toolTip(), "Uses the system's login manager; nothing to install");
  click(setUp);
  // The click only has to reach the host once; the test then plays the system's answer by setting
  // the flag itself.
  EXPECT_EQ(host.lidHelperInstalls, 1);
  // Once logind answers, the row turns into the switch.
  host.state().lidHelperInstalled = true;
  EXPECT_TRUE(panel.lidSwitch().isVisibleTo(&panel));
  EXPECT_FALSE(setUp.isVisibleTo(&panel));
}

TEST_F(SystemPanelTest, TheLidAndRelaySwitchesWriteThroughTheHost) {
  HostState& state = host.state();
  state.lidHelperInstalled = true;
  state.lidModeEnabled = true;
  // The switch has just taken the button's place, and it needs a layout pass before a click at its
  // centre can land.
  QApplication::processEvents();
  click(panel.lidSwitch());
  EXPECT_FALSE(state.lidModeEnabled.get());
  EXPECT_FALSE(panel.lidSwitch().isChecked());

  // Set to on first so that the click has something to turn off. The switch also has to be
  // enabled, which takes a relay that is set up; the fake host starts that way.
  state.relayEnabled = true;
  click(panel.relaySwitch());
  EXPECT_FALSE(state.relayEnabled.get());
  EXPECT_FALSE(panel.relaySwitch().isChecked());
  // A change from elsewhere moves the switch.
  state.relayEnabled = true;
  EXPECT_TRUE(panel.relaySwitch().isChecked());
}

// Without a relay set up, the other two values are ignored. Switched off, the row is unlit but its
// light still takes the relay's colour, green when ready and amber otherwise. Switched on, the
// relay's state picks the text, and a failure's own message is followed by the retry note.
TEST_F(SystemPanelTest, TheAnywhereRowFollowsTheRelayAlone) {
  struct Case {
    bool setUp;
    bool enabled;
    Relay state;
    QColor light;
    bool lit;
    QString detail;
  };
  const QString none =
      "No relay is set up: your phone reaches this computer on the same network (or a VPN).";
  const std::vector<Case> cases = {
      {true, false, Relay::ready(), Vem::green(), false,
       "Off: your phone reaches this computer on the same network (or a VPN)."},
      {true, false, Relay::off(), Vem::amber(), false,
       "Off: your phone reaches this computer on the same network (or a VPN)."},
      {true, true, Relay::off(), Vem::amber(), true, "Connecting\u2026"},
      {true, true, Relay::connecting(), Vem::amber(), true, "Connecting\u2026"},
      {true, true, Relay::ready(), Vem::green(), true,
       "Ready: your phone can reach this computer from anywhere."},
      {true, true, Relay::failed("The relay refused this computer's key"), Vem::amber(), true,
       "The relay refused this computer's key. Retrying\u2026"},
      // Switched off by TESSARANTH_RELAY, or only the placeholder that never resolves: the
      // switch is on in the store, but nothing connects, so the row says so.
      {false, true, Relay::off(), Vem::amber(), false, none},
      {false, true, Relay::connecting(), Vem::amber(), false, none},
      {false, false, Relay::off(), Vem::amber(), false, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.toStdString() + (c.enabled ? " (on)" : " (off)"));
    host.state().relaySetUp = c.setUp;
    host.state().relayEnabled = c.enabled;
    host.state().relayState = c.state;
    PanelRow& row = panel.row(SystemPanel::anywhere);
    EXPECT_EQ(row.light(), c.light);
    EXPECT_EQ(row.isLit(), c.lit);
    EXPECT_EQ(row.detail(), c.detail);
    // The switch shows what is in effect, not what is stored: enabled in the store without a relay
    // reads as off and cannot be operated.
    EXPECT_EQ(panel.relaySwitch().isChecked(), c.setUp && c.enabled);
    EXPECT_EQ(panel.relaySwitch().isEnabled(), c.setUp);
  }
}

TEST_F(SystemPanelTest, WithoutARelayTheSwitchCannotBeTurnedOn) {
  HostState& state = host.state();
  state.relaySetUp = false;
  // Stored as off beforehand, so a click that got through would show up as true.
  state.relayEnabled = false;
  click(panel.relaySwitch());
  EXPECT_FALSE(state.relayEnabled.get());
  EXPECT_FALSE(panel.relaySwitch().isChecked());
}

TEST_F(SystemPanelTest, AfterAFailedRegistrationTheSwitchShowsWhatTheSystemReports) {
  HostState& state = host.state();
  PanelRow& row = panel.row(SystemPanel::openAtLogin);
  EXPECT_FALSE(panel.loginSwitch().isChecked());
  EXPECT_EQ(row.light(), Vem::amber());
  EXPECT_FALSE(row.isLit());

  // While an answer is set, the fake reports it whatever was asked; after reset() the request
  // itself takes effect.
  host.loginItemAnswer = false;  // the system keeps it off
  click(panel.loginSwitch());
  EXPECT_EQ(host.loginRequests, std::vector<bool>{true});
  EXPECT_FALSE(state.launchAtLogin.get());
  EXPECT_FALSE(panel.loginSwitch().isChecked());
  EXPECT_FALSE(row.isLit());

  host.loginItemAnswer.reset();
  click(panel.loginSwitch());
  // The second request is again true: the switch had fallen back to off after the refusal, so the
  // next click asks to turn it on. Had it stayed on, this click would have asked for false.
  EXPECT_EQ(host.loginRequests, (std::vector<bool>{true, true}));
  EXPECT_TRUE(panel.loginSwitch().isChecked());
  EXPECT_EQ(row.light(), Vem::green());
  EXPECT_TRUE(row.isLit());
}

TEST_F(SystemPanelTest, TabRunsDownTheRows) {
  HostState& state = host.state();
  state.accessibilityGranted = true;  // its "Allow" hides; Tab passes over it
  state.lidHelperInstalled = true;
  // Keyboard focus is only given out in the active window; without this focusWidget() could be
  // null.
  QApplication::setActiveWindow(&panel);
  auto* recording =
      dynamic_cast<PermissionControl*>(panel.row(SystemPanel::screenRecording).trailing());
  ASSERT_NE(recording, nullptr);
  recording->allowButton().setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited{QApplication::focusWidget()};
  for (int i = 0; i < 3; ++i) {
    // Each Tab goes to whichever widget holds the focus by then, so three presses from the first
    // control record four stops.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  const std::vector<QWidget*> expected{&recording->allowButton(), &panel.lidSwitch(),
                                       &panel.relaySwitch(), &panel.loginSwitch()};
  EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace tessaranth::ui
