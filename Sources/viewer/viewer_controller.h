#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "host/host_identity.h"
#include "platform/command_pipe.h"
#include "viewer/host_browser.h"
#include "viewer/nearby_cache.h"
#include "viewer/viewer_controller_state.h"
#include "viewer/viewer_pairing.h"
#include "viewer/viewer_store.h"
#include "viewer/viewer_windows.h"
#include "wire/pairing_store.h"
#include "wire/relay_client.h"

namespace tessaranth {

class ViewerSession;

// The viewer side's owner, one per process: the stored hosts (ViewerStore), browsing for nearby
// computers (HostBrowser, made on first use, leaving this computer out) with the cache of their
// addresses, one viewer window with its session per open host, the connect window with the
// relay's presence of the stored hosts, and pairing. It publishes what the windows show and takes
// their operations; pairing links that reach the program come here too.
//
// The activation policy of the Mac program (a Dock icon while a viewer shows) has no meaning
// here, and the viewer window routes its own keys, so there is neither a policy nor a key
// monitor. `quiet` (TESSARANTH_HOME without TESSARANTH_VIEWER_ACTIVATE, read once) still keeps
// every window from taking the focus.
//
// Main queue only; every callback it hands out (store, browser, windows, presence, pairing)
// holds it weakly and does nothing once it is gone or has closed its windows for the quit.
class ViewerController : public std::enable_shared_from_this<ViewerController> {
 public:
  static constexpr Duration kPresenceEvery = std::chrono::seconds(30);
  // The host's standard port, when a pairing link names none.
  static constexpr std::uint16_t kHostPort = 52701;

  using MakeSession = std::function<std::shared_ptr<ViewerSession>(
      const ViewerHost& host, std::shared_ptr<NearbyCache> nearby)>;
  using AskPresence =
      std::function<void(const std::string& relayUrl, std::function<void(bool online)> answer)>;

  struct Dependencies {
    std::shared_ptr<Executor> main;
    std::shared_ptr<ViewerStore> store;
    // This computer's identity as a host: browsing leaves it out, pairing sends it.
    std::shared_ptr<PairingStore> pairing;
    // The name, version and build this viewer introduces itself with when it pairs.
    HostIdentity identity;
    std::string model = "computer";
    // Outlives the controller.
    ViewerWindows* windows = nullptr;
    // The session, around a new link, of a stored host.
    MakeSession makeSession;
    // The browse source; empty: Avahi's.
    HostBrowser::MakeBrowser makeBrowser;
    // Where each pairing attempt runs; empty: a queue of its own with the network's routes.
    std::function<ViewerPairing::Context()> makePairingContext;
    // One presence query; empty: RelayPresence on "tessaranth.viewer.presence". Answers arrive
    // on the main queue.
    AskPresence askPresence;
    // The relay base that pairing links' rooms are reached through.
    std::optional<std::string> relayBase = RelayClient::base();
    // None: read from the environment when the controller is made.
    std::optional<bool> quiet;
    // The debug command pipe's path (TESSARANTH_VIEWER_CMDS); none: from the environment.
    std::optional<std::string> commands;
    // Runs each line of the debug command pipe, on the main queue; empty: lines are dropped.
    std::function<void(const std::string& line)> runCommand;
  };

  static std::shared_ptr<ViewerController> make(Dependencies dependencies);
  ~ViewerController();
  ViewerController(const ViewerController&) = delete;
  ViewerController& operator=(const ViewerController&) = delete;

  // Whether a process with these variables (nullptr: absent) is quiet: TESSARANTH_HOME present
  // and TESSARANTH_VIEWER_ACTIVATE absent; their values do not count.
  static bool quietFrom(const char* home, const char* activate);

  ViewerControllerState& state() { return state_; }
  bool quiet() const { return quiet_; }

  // Starts browsing when hosts are stored, and the debug command pipe when one is named.
  void start();
  // Opens or raises the connect window; browsing, and presence now and every 30 s while it shows.
  void showConnect();
  // "Pair again…" in the host's window: its last address (else its first stored one) with its
  // port goes to `pairAgain` for the connect window, which then shows. Nothing for a host that
  // is not stored.
  void pairAgain(const std::string& id);
  // A pairing link from outside ("tessaranth:" exactly, and one that parses): kept in `prefill`
  // for the connect window, which then shows. Anything else is ignored. Never logged.
  void handle(const std::string& url);
  // Raises the host's window (starting its link again when it failed or ended), or makes the
  // session and the window and shows them. Nothing for a host that is not stored.
  void open(const std::string& id, bool activate);
  // Closes the host's window (first: its session tells the host), then removes the host with its
  // key, and its presence.
  void forget(const std::string& id);
  // Pairs with what the connect window's fields hold and the picked computer, then stores the
  // host and opens it. `completion` (may be empty) learns the outcome on the main queue.
  void pair(const std::string& link, const std::string& code,
            const std::optional<NearbyComputer>& nearby, std::function<void(bool)> completion);
  // Sample state for the snapshot renderer; nothing is stored.
  void preview(bool empty);
  // The quit: every viewer window closes (each session tells its host), and from now on nothing
  // opens and late pairing results do nothing.
  void closeAll();

  // The browser, made on first use.
  HostBrowser& browser();
  const std::shared_ptr<NearbyCache>& cache() const { return cache_; }
  const std::shared_ptr<ViewerStore>& store() const { return store_; }
  // The open host's session, or null.
  std::shared_ptr<ViewerSession> session(const std::string& id) const;
  // For the debug commands: every id in the published `open` that also has a window here, with
  // that window; built afresh on each call, owning nothing.
  std::map<std::string, ViewerWindows::Window*> debugWindows() const;

  struct Token {};
  ViewerController(Token, Dependencies dependencies);

 private:
  struct Open {
    std::shared_ptr<ViewerSession> session;
    std::unique_ptr<ViewerWindows::Window> window;
    std::uint64_t serial = 0;
  };

  void wire();
  void closed(const std::string& id, std::uint64_t serial);
  void refreshPresence();
  void connectHidden();
  void paired(ViewerPairing::Outcome outcome, std::vector<std::string> inputAddresses,
              std::optional<HostSystem> system, std::function<void(bool)> completion);
  void commandLine(const std::string& line);

  Dependencies deps_;
  const bool quiet_;
  ViewerControllerState state_;
  std::shared_ptr<ViewerStore> store_;
  std::shared_ptr<NearbyCache> cache_ = std::make_shared<NearbyCache>();
  std::shared_ptr<HostBrowser> browser_;
  std::map<std::string, Open> windows_;
  // Windows that closed, kept until a later pass of the main queue (never destroyed from inside
  // their own close) or until the controller goes.
  std::vector<std::unique_ptr<ViewerWindows::Window>> retired_;
  std::uint64_t serials_ = 0;
  ScopedTimer presenceTimer_;
  std::shared_ptr<SerialQueue> presenceQueue_;
  std::unique_ptr<CommandPipe> commandPipe_;
  bool ended_ = false;
};

}  // namespace tessaranth
