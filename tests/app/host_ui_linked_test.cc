// The linked window inside one process: the real host controller behind the main window, a test
// phone that pairs, links and is then disconnected and forgotten through the window's controls.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "host/accessibility_request.h"
#include "host/screen_recording_request.h"
#include "main_window_host_fixture.h"
#include "ui/devices_panel.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/linked_hero.h"
#include "ui/panel_row.h"
#include "ui/permission_control.h"
#include "ui/quiet_button.h"
#include "ui/setup_panel.h"
#include "ui/vem_button.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

class HostUiLinkedTest : public MainWindowHostTest {
 protected:
  void showWindow() {
    openWindow(QSize(700, 900));
    settle();
  }
  // The controller's work, then the window's.
  void settle() {
    run();
    QApplication::processEvents();
  }
  void click(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    settle();
  }

  // A test phone that pairs with the current code, comes back with its new key and introduces
  // itself as `name`: the live link.
  Link linkPhone(const std::string& name) {
    Link paired = pairByCode();
    EXPECT_TRUE(paired.peer->state().established) << paired.peer->state().error.value_or("");
    Bytes key;
    for (const auto& record : paired.peer->state().records) {
      if (record.type == static_cast<std::uint8_t>(MsgType::paired) &&
          record.payload.size() >= 32) {
        key.assign(record.payload.begin(), record.payload.begin() + 32);
      }
    }
    EXPECT_EQ(key.size(), 32u);
    LinkEnds ends = memoryLink(queue, queue);
    auto session = Session::make(ends.host, queue, *controller, deps.session);
    auto phone = TestPeer::make(ends.peer, queue);
    controller->adopt(session);
    TestPeer::Options options;
    options.deviceId = paired.peer->deviceId();
    phone->resume(key, controller->store().hostId(), options);
    run();
    Link link{session, phone};
    introduce(link, name);
    settle();
    return link;
  }

  template <class P>
  P* panel(ui::Section section) const {
    // By C++ type: the panels declare no Qt meta-object, so findChild would take any widget.
    QWidget* block = window->block(section);
    if (!block) return nullptr;
    for (QWidget* child : block->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<P*>(child)) return found;
    }
    return nullptr;
  }
};

TEST_F(HostUiLinkedTest, ALinkedPhoneIsNamedListedDisconnectedAndForgotten) {
  controller->state().screenRecordingGranted = true;
  controller->state().accessibilityGranted = true;
  showWindow();
  Link phone = linkPhone("Test Phone");
  ASSERT_TRUE(controller->state().link.get());

  // The card at the top names the phone; the devices panel lists it as linked now.
  ui::LinkedHero* card = window->linkedHero();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(window->topHero(), nullptr);
  EXPECT_EQ(card->nameView().fullText(), "Test Phone");
  EXPECT_EQ(card->labelView().text(), "Linked");
  auto* devices = panel<ui::DevicesPanel>(ui::Section::devices);
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->rows().size(), 1u);
  EXPECT_EQ(devices->rows()[0]->title(), "Test Phone");
  EXPECT_EQ(devices->rows()[0]->detail(), "Linked now");

  // "Disconnect" ends the link with its goodbye, and the pairing card returns.
  click(card->disconnectButton());
  advance(std::chrono::seconds(1));
  settle();
  EXPECT_FALSE(controller->state().link.get());
  EXPECT_TRUE(isClosed(phone));
  EXPECT_EQ(goodbye(phone), "Disconnected from the computer");
  EXPECT_EQ(window->linkedHero(), nullptr);
  ASSERT_NE(window->topHero(), nullptr);
  devices = panel<ui::DevicesPanel>(ui::Section::devices);
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->rows().size(), 1u);
  EXPECT_TRUE(devices->rows()[0]->detail().startsWith("Last linked "))
      << devices->rows()[0]->detail().toStdString();

  // "Forget…", then "Forget": the store lets it go, and setup is needed again.
  click(*devices->forgetButtons().at(0));
  QMessageBox* box = devices->confirmation();
  ASSERT_NE(box, nullptr);
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == "Forget") button->click();
  }
  settle();
  EXPECT_TRUE(controller->store().devices().empty());
  EXPECT_TRUE(controller->state().devices->empty());
  EXPECT_TRUE(host->needsSetup());
  EXPECT_NE(panel<ui::SetupPanel>(ui::Section::setup), nullptr);
}

TEST_F(HostUiLinkedTest, AllowSaysWhyAPermissionIsMissing) {
  showWindow();
  auto* setup = panel<ui::SetupPanel>(ui::Section::setup);
  ASSERT_NE(setup, nullptr);
  const std::pair<ui::PanelRow*, std::string> rows[] = {
      {&setup->screenRecordingRow(), screenRecordingRequest(false)},
      {&setup->accessibilityRow(), accessibilityRequest(false)}};
  for (const auto& [row, sentence] : rows) {
    click(static_cast<ui::PermissionControl*>(row->trailing())->allowButton());
    EXPECT_EQ(controller->state().lastError.get(), sentence);
  }
}

}  // namespace
}  // namespace tessaranth::test
