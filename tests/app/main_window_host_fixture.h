#pragma once

#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/controller_host_ui.h"
#include "host/pairing_refresher.h"
#include "support/host_fixture.h"
#include "ui/main_window.h"

namespace tessaranth::test {

// The main window over the real host controller inside one process: a pairing refresher on the
// controller's store (this host at test-host.local, port kPort; forgetting the live phone closes
// its link), the controller made and started, and the windows' view of it. The window itself
// comes with openWindow(), once a test has set the state it starts from. Manual queue: the
// controller's work runs when the test calls run().
class MainWindowHostTest : public HostControllerTest {
 protected:
  static constexpr std::uint16_t kPort = 52998;

  MainWindowHostTest() {
    HostState& state = *deps.state;
    pairing = std::make_unique<PairingRefresher>(
        deps.store,
        PairingRefresher::Outputs{state.code, state.codeExpiresAt, state.devices, state.addresses},
        PairingRefresher::Collaborators{{},
                                        deps.identity.hostName,
                                        [] { return kPort; },
                                        [] { return std::string("test-host.local"); },
                                        [this]() -> std::optional<std::string> {
                                          if (auto session = controller->active())
                                            return session->snapshot().deviceId;
                                          return std::nullopt;
                                        },
                                        [this](const std::string& reason) {
                                          if (auto session = controller->active())
                                            session->close(reason);
                                        }});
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
    parts.forget = [this](const PairedDevice& device) { pairing->forget(device); };
    parts.refreshSystem = [this] { ++systemRefreshes; };
    host = std::make_unique<ControllerHostUi>(std::move(parts));
  }
  ~MainWindowHostTest() override {
    window.reset();
    host.reset();
  }

  // Makes the main window over the host and shows it, at `size` when one is given.
  void openWindow(std::optional<QSize> size = std::nullopt) {
    window = std::make_unique<ui::MainWindow>(*host, nav, ui::MainWindow::Options{});
    if (size) window->resize(*size);
    window->showWindow(true);
  }

  std::unique_ptr<PairingRefresher> pairing;
  std::unique_ptr<ControllerHostUi> host;
  ui::MainWindowNav nav;
  std::unique_ptr<ui::MainWindow> window;
  int systemRefreshes = 0;  // the controller's and the window's asks, together
};

}  // namespace tessaranth::test
