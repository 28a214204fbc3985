// The road to pairing inside one process: the real host controller behind the main window, and a
// test phone that types the code the window shows.

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

#include "app/controller_host_ui.h"
#include "host/pairing_refresher.h"
#include "support/host_fixture.h"
#include "ui/header_view.h"
#include "ui/main_window.h"
#include "ui/pairing_hero.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

class HostUiPairingTest : public HostControllerTest {
 protected:
  HostUiPairingTest() {
    HostState& state = *deps.state;
    pairing = std::make_unique<PairingRefresher>(
        deps.store,
        PairingRefresher::Outputs{state.code, state.codeExpiresAt, state.devices, state.addresses},
        PairingRefresher::Collaborators{{},
                                        deps.identity.hostName,
                                        [] { return kPort; },
                                        [] { return std::string("test-host.local"); },
                                        [] { return std::optional<std::string>(); },
                                        [](const std::string&) {}});
    deps.hooks.refreshPairing = [this] { pairing->refresh(); };
    deps.hooks.refreshSystem = [this] { ++systemRefreshes; };
    make();
    controller->start();
    run();

    ControllerHostUi::Parts parts;
    parts.main = queue;
    parts.controller = controller;
    parts.pairingURI = [this] { return pairing->uri(); };
    parts.port = [] { return kPort; };
    parts.refreshSystem = [this] { ++systemRefreshes; };
    host = std::make_unique<ControllerHostUi>(std::move(parts));
    window = std::make_unique<ui::MainWindow>(*host, nav, ui::MainWindow::Options{});
    window->showWindow(true);
    run();
  }
  ~HostUiPairingTest() override {
    window.reset();
    host.reset();
  }

  // The text of the label named "pairingCode", empty when no such label shows.
  QString codeOnScreen() const {
    auto* label = window->findChild<QLabel*>(QStringLiteral("pairingCode"));
    return label ? label->text() : QString();
  }

  static constexpr std::uint16_t kPort = 52999;
  std::unique_ptr<PairingRefresher> pairing;
  std::unique_ptr<ControllerHostUi> host;
  ui::MainWindowNav nav;
  std::unique_ptr<ui::MainWindow> window;
  int systemRefreshes = 0;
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
