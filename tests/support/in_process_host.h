#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "host/clipboard_exchange.h"
#include "host/host_controller.h"
#include "host/network_listener.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/relay_server_double.h"

namespace tessaranth::test {

// This program's host in the test's process, for viewers that link to it over loopback: the real
// HostController with its TCP listener on a port the system picks and, when asked, its relay
// presence on a relay double; displays, input and status are fakes. Real queues and sockets;
// the main queue is the test's, pumped by eventually(). Its pairing store lives in a temporary
// folder that goes with the object.
class InProcessHost {
 public:
  struct Options {
    std::string hostName = "Test Host";
    // The X11 backends on the plain Xvfb test display (fixture "xvfb"): screen capture and the
    // encoders for the stream, XTest input with the named actions' desktop control, the CLIPBOARD
    // exchange and a file centre saving to downloads(). Tests that post input or use the
    // CLIPBOARD hold the display's locks.
    bool x11 = false;
    bool relay = false;  // relay presence on relay() (a plain "ws" double)
    // The relay double tells a viewer entering the room that the host's end is there.
    bool relayAnnouncesReady = false;
    // The clock of the sessions, accepted or relayed (their handshake deadline and watchdog); a
    // ManualClock lets a test end every pending handshake at the moment it chooses.
    std::shared_ptr<Clock> sessionClock = Clock::system();
  };

  InProcessHost() : InProcessHost(Options()) {}
  explicit InProcessHost(Options options);
  ~InProcessHost();
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  // Starts the controller and waits until it listens (and, with a relay, is in its room).
  // False when that did not happen within the limit.
  bool start();
  // Runs the main queue until `done` holds (real time); false after `limit`.
  bool eventually(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::uint16_t port() const { return listener_ ? listener_->port() : 0; }
  HostController& controller() { return *controller_; }
  PairingStore& store() { return controller_->store(); }
  // Where the host's file centre saves what it receives (Options::x11).
  std::filesystem::path downloads() const { return folder_ / "downloads"; }
  // The relay double; null without Options::relay.
  RelayServerDouble* relay() { return relay_.get(); }
  // The room URL a viewer enters on the relay double.
  std::string roomUrl() const;

  const std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();

 private:
  void addX11(HostController::Dependencies& deps);

  // First: it starts OpenSSL before the shared thread pool, so the pool's threads end first.
  std::unique_ptr<RelayServerDouble> relay_;
  std::filesystem::path folder_;
  FakeNetworkPaths paths_;
  FakeWakeSignals wakes_;
  std::shared_ptr<NetworkListener> listener_;
  std::shared_ptr<HostController> controller_;
  std::shared_ptr<ClipboardExchange> clipboard_;
};

}  // namespace tessaranth::test
