/*
 * Drives a DevicesPanel against a FakeHostUi and checks the rows, lights and confirmation dialog
 * it shows for a list of paired devices. Tests write devices or a link into the host's state, let
 * Qt process events, then read the panel back through its accessors. Forgetting runs the other
 * way: a click on a row's button opens a message box, and confirming there makes the host record
 * the device and the row disappear. Event processing has to follow each state change or click
 * before the result is checked.
 */
#include "ui/devices_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "support/ui/fake_host_ui.h"
#include "ui/main_window.h"
#include "ui/panel_divider.h"
#include "ui/panel_row.h"
#include "ui/quiet_button.h"
#include "ui/relative_phrase.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeHostUi;

// Leaving out `kind` or `lastSeen` stores an empty optional, which lets a test cover a device of
// no stated kind or one without a last-seen time.
PairedDevice device(const std::string& id, const std::string& name,
                    std::optional<std::string> kind = {}, std::optional<WallTime> lastSeen = {}) {
  PairedDevice d;
  d.id = id;
  d.name = name;
  d.kind = std::move(kind);
  d.lastSeen = lastSeen;
  return d;
}

// The dividers the panel stacks.
int dividers(const Panel& panel) {
  int count = 0;
  for (int i = 0; i < panel.contentLayout()->count(); ++i) {
    // Layout items that hold no widget return null here, and the cast of null stays null, so
    // spacers add 0 to the count.
    count += dynamic_cast<PanelDivider*>(panel.contentLayout()->itemAt(i)->widget()) != nullptr;
  }
  return count;
}

// Matches the whole text exactly and returns null when no button has it. The cast relies on the
// box holding only push buttons.
QPushButton* buttonOf(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return static_cast<QPushButton*>(button);
  }
  return nullptr;
}

class DevicesPanelTest : public ::testing::Test {
 protected:
  DevicesPanelTest() {
    panel.setPalette(MainWindow::darkPalette());
    // A shown panel with a real size is needed because pressForget sends mouse clicks to positions
    // inside its buttons.
    panel.resize(600, 300);
    panel.show();
    QApplication::processEvents();
  }
  // Replaces the whole list, then runs pending events so the panel can catch up. Rows and buttons
  // fetched before this call must be fetched again, since the panel makes its rows anew.
  void setDevices(std::vector<PairedDevice> devices) {
    host.state().devices = std::move(devices);
    QApplication::processEvents();
  }
  // Presses "Forget…" on row `index` and returns the confirmation it opened.
  QMessageBox& pressForget(std::size_t index) {
    // `index` counts the current rows from 0, and `at` throws if there is no such button.
    QuietButton* forget = panel.forgetButtons().at(index);
    QTest::mouseClick(forget, Qt::LeftButton, {}, forget->rect().center());
    QApplication::processEvents();
    EXPECT_NE(panel.confirmation(), nullptr);
    return *panel.confirmation();
  }

  // `host` must stay declared before `panel`: members are built in this order and destroyed in
  // reverse, so the host outlives the panel constructed from it.
  FakeHostUi host;
  DevicesPanel panel{host};
};

TEST_F(DevicesPanelTest, OneRowPerDeviceWithDividersBetween) {
  // With no devices the panel still has one row, a placeholder without light or trailing widget.
  ASSERT_EQ(panel.rows().size(), 1u);
  PanelRow& empty = *panel.rows()[0];
  EXPECT_EQ(empty.title(), "No phones or computers yet");
  EXPECT_EQ(empty.detail(), "Pair one with the code above.");
  EXPECT_FALSE(empty.light().has_value());
  EXPECT_EQ(empty.trailing(), nullptr);
  EXPECT_EQ(dividers(panel), 0);

  // The first device takes the placeholder's place, so the count stays at 1 and there is still
  // nothing to divide.
  setDevices({device("01", "Pixel")});
  EXPECT_EQ(panel.rows().size(), 1u);
  EXPECT_EQ(dividers(panel), 0);

  setDevices({device("01", "Pixel"), device("02", "studio", "linux"), device("03", "mini", "mac")});
  EXPECT_EQ(panel.rows().size(), 3u);
  EXPECT_EQ(panel.forgetButtons().size(), 3u);
  // Dividers stand only between rows: 3 rows give 2.
  EXPECT_EQ(dividers(panel), 2);
}

TEST_F(DevicesPanelTest, TitlesDetailsAndLightsByKindAndLink) {
  // The same `now` sets the last-seen times and builds the expected phrases, so both sides measure
  // the 5 minutes and 3 hours from one moment.
  const WallTime now = host.queue->clock().wallNow();
  setDevices({device("01", "Pixel", std::nullopt, now - 5min), device("02", "studio", "linux"),
              device("03", "mini", "mac", now - 3h), device("04", "Tab", "tablet")});
  struct Row {
    QString title;
    QString detail;
    QString message;
  };
  const QString link = "It can't link to this computer until it pairs again with a new code.";
  const QString view = "It can't view this computer until it pairs again with a new code.";
  // In the order of the devices above. Only "linux" and "mac" add a suffix to the title and use
  // the "view" wording; a missing kind and "tablet" both get the plain name and the "link"
  // wording. Without a last-seen time the detail is "Paired".
  const std::vector<Row> expected = {
      {"Pixel", "Last linked " + relativePhrase(now - 5min, now), link},
      {"studio · Linux", "Paired", view},
      {"mini · Mac", "Last linked " + relativePhrase(now - 3h, now), view},
      {"Tab", "Paired", link},
  };
  // Stops the test on a mismatch, because the loop indexes both lists with the same `i`.
  ASSERT_EQ(panel.rows().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title.toStdString());
    const PanelRow& row = *panel.rows()[i];
    EXPECT_EQ(row.title(), expected[i].title);
    EXPECT_EQ(row.detail(), expected[i].detail);
    // No link is set in this test, so every light has the unlit colour, whatever the last-seen
    // time.
    EXPECT_EQ(row.light(), Vem::ink3());
    EXPECT_FALSE(row.isLit());
    EXPECT_EQ(DevicesPanel::forgetMessage(host.state().devices.get()[i]), expected[i].message);
  }
  EXPECT_EQ(panel.forgetButtons()[1]->label(), "Forget…");
  EXPECT_EQ(panel.forgetButtons()[1]->toolTip(),
            "This computer stops letting studio in; pair again to undo");

  // The dialog of a computer and of a phone.
  for (std::size_t i : {std::size_t{1}, std::size_t{0}}) {
    QMessageBox& box = pressForget(i);
    EXPECT_EQ(box.text(),
              "Forget " + QString::fromStdString(host.state().devices.get()[i].name) + "?");
    EXPECT_EQ(box.informativeText(), expected[i].message);
    EXPECT_EQ(box.windowModality(), Qt::WindowModal);
    ASSERT_NE(buttonOf(box, "Forget"), nullptr);
    EXPECT_EQ(box.buttonRole(buttonOf(box, "Forget")), QMessageBox::DestructiveRole);
    // Closes this dialog so that the next pass opens one for its own device.
    buttonOf(box, "Cancel")->click();
    QApplication::processEvents();
  }
}

TEST_F(DevicesPanelTest, TwoOfTheSameNameBothShowLinkedWhenOneIs) {
  setDevices({device("01", "Pixel"), device("02", "Pixel"), device("03", "Other")});
  // The link is given a name and no id, so it matches rows 0 and 1, both "Pixel", and leaves
  // "Other" as merely paired.
  host.state().link = FakeHostUi::link("Pixel");
  QApplication::processEvents();
  for (std::size_t i = 0; i < 3; ++i) {
    const PanelRow& row = *panel.rows()[i];
    const bool linked = i < 2;
    EXPECT_EQ(row.detail(), linked ? "Linked now" : "Paired") << i;
    EXPECT_EQ(row.light(), linked ? Vem::green() : Vem::ink3()) << i;
    EXPECT_EQ(row.isLit(), linked) << i;
  }
}

TEST_F(DevicesPanelTest, CancelAndEscapeKeepTheDeviceAndForgetForgetsItOnce) {
  setDevices({device("01", "Pixel"), device("02", "studio", "mac")});

  QMessageBox& cancelled = pressForget(1);
  buttonOf(cancelled, "Cancel")->click();
  QApplication::processEvents();
  EXPECT_EQ(panel.confirmation(), nullptr);
  EXPECT_FALSE(panel.forgetting().has_value());

  QMessageBox& escaped = pressForget(1);
  // Escape goes to the box itself and must end as Cancel does: no confirmation open and no device
  // held for forgetting.
  QTest::keyClick(&escaped, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(panel.confirmation(), nullptr);
  EXPECT_FALSE(panel.forgetting().has_value());
  // Covers both dismissals above: neither reached the host, and the list still has its 2 devices.
  EXPECT_TRUE(host.forgotten.empty());
  EXPECT_EQ(host.state().devices->size(), 2u);

  QMessageBox& confirmed = pressForget(1);
  // While the dialog is open, the panel holds the device it asks about; row 1 is "02".
  EXPECT_EQ(panel.forgetting()->id, "02");
  buttonOf(confirmed, "Forget")->click();
  QApplication::processEvents();
  ASSERT_EQ(host.forgotten.size(), 1u);
  EXPECT_EQ(host.forgotten[0].id, "02");
  // The forgotten device also leaves the list, and the panel follows without a further setDevices
  // call.
  EXPECT_EQ(panel.rows().size(), 1u);
  EXPECT_EQ(panel.rows()[0]->title(), "Pixel");
}

TEST_F(DevicesPanelTest, ForgetTakesTheDeviceItWasOpenedForWhenTheListChanged) {
  setDevices({device("01", "Pixel"), device("02", "studio", "mac")});
  QMessageBox& box = pressForget(1);
  // Meanwhile a new device pairs at the top and the rows are made anew.
  setDevices({device("09", "New"), device("01", "Pixel"), device("02", "studio", "mac")});
  // The very same dialog has to survive the rebuilding of the rows, as `box` is used again below.
  ASSERT_EQ(panel.confirmation(), &box);
  buttonOf(box, "Forget")->click();
  QApplication::processEvents();
  ASSERT_EQ(host.forgotten.size(), 1u);
  // "02" has moved from row 1 to row 2, and row 1 is now "01". Going by the old position would
  // forget the wrong device.
  EXPECT_EQ(host.forgotten[0].id, "02");
}

TEST_F(DevicesPanelTest, ALongNameNeverWidensThePanelOrTheDialog) {
  // 408 characters without a space, so word wrapping has no place to break the name.
  const std::string name = "Phone" + std::string(400, 'w') + "End";
  setDevices({device("01", name)});
  EXPECT_LT(panel.minimumSizeHint().width(), 400);
  QMessageBox& box = pressForget(0);
  EXPECT_TRUE(box.text().contains(QStringLiteral("…")));
  // The ellipsis must fall before the end of the name, so its last letters stay readable.
  EXPECT_TRUE(box.text().endsWith("End?"));
  // Plain text keeps a device name that contains markup from being rendered as rich text.
  EXPECT_EQ(box.textFormat(), Qt::PlainText);
  EXPECT_LT(box.sizeHint().width(), 900);
  buttonOf(box, "Cancel")->click();
  QApplication::processEvents();
}

}  // namespace
}  // namespace tessaranth::ui
