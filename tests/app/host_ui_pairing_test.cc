// The road to pairing inside one process: the real host controller behind the main window, and a
// test phone that types the code the window shows.

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

#include "main_window_host_fixture.h"
#include "ui/header_view.h"
#include "ui/pairing_hero.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

class HostUiPairingTest : public MainWindowHostTest {
 protected:
  HostUiPairingTest() {
    openWindow();
    run();
  }

  // The text of the label named "pairingCode", empty when no such label shows.
  QString codeOnScreen() const {
    auto* label = window->findChild<QLabel*>(QStringLiteral("pairingCode"));
    return label ? label->text() : QString();
  }
};

TEST_F(HostUiPairingTest, ATestPhonePairsWithTheCodeOnScreen) {
  // An empty store: the card stands in the pair section, with the store's code.
  ASSERT_TRUE(controller->store().devices().empty());
  const QString shown = codeOnScreen();
  ASSERT_EQ(shown.size(), 9) << shown.toStdString();
  EXPECT_EQ(shown, ui::PairingHero::formatCode(controller->store().currentCode().code));
  ASSERT_NE(window->pairingHero(), nullptr);
  EXPECT_EQ(window->pairingHero()->qrCode().text().toStdString(), host->pairingURI());
  EXPECT_NE(host->pairingURI().find("c=" + controller->store().currentCode().code),
            std::string::npos);

  // The phone types what it reads, hyphen and all.
  LinkEnds ends = memoryLink(queue, queue);
  auto session = Session::make(ends.host, queue, *controller, deps.session);
  auto phone = TestPeer::make(ends.peer, queue);
  controller->adopt(session);
  TestPeer::Options phoneOptions;
  phone->pair(shown.toStdString(), phoneOptions);
  run();
  ASSERT_TRUE(phone->state().established) << phone->state().error.value_or("");
  ASSERT_EQ(controller->store().devices().size(), 1u);
  // A used code is retired: the card shows the next one.
  EXPECT_NE(codeOnScreen(), shown);
  EXPECT_FALSE(codeOnScreen().isEmpty());

  // Paired by code, the phone comes back with its new key and introduces itself: it is linked.
  Bytes key;
  for (const auto& record : phone->state().records) {
    if (record.type == static_cast<std::uint8_t>(MsgType::paired) && record.payload.size() >= 32) {
      key.assign(record.payload.begin(), record.payload.begin() + 32);
    }
  }
  ASSERT_EQ(key.size(), 32u);
  LinkEnds again = memoryLink(queue, queue);
  auto resumed = Session::make(again.host, queue, *controller, deps.session);
  auto returning = TestPeer::make(again.peer, queue);
  controller->adopt(resumed);
  returning->resume(key, controller->store().hostId(), phoneOptions);
  run();
  JsonValue info = JsonValue::object();
  info["name"] = "Test Phone";
  info["client"] = "phone";
  returning->sendRecord(MsgType::clientInfo, jsonData(info));
  run();

  ASSERT_TRUE(controller->state().link.get());
  EXPECT_EQ(window->header().status(), "Linked");
  EXPECT_EQ(window->header().color(), ui::Vem::green());
  EXPECT_EQ(window->pairingHero(), nullptr);
  EXPECT_TRUE(codeOnScreen().isEmpty());
}

}  // namespace
}  // namespace tessaranth::test
