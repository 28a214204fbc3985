#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "host/apps_port.h"
#include "host/clipboard_port.h"
#include "host/file_center_port.h"
#include "host/host_identity.h"
#include "host/host_state.h"
#include "host/listener_port.h"
#include "host/phone_screen_port.h"
#include "host/start_limit.h"
#include "host/stats_port.h"
#include "host/update_store_port.h"
#include "session/host_services.h"
#include "session/input_injector.h"
#include "session/power_manager.h"
#include "session/session.h"
#include "stream/display_controller.h"
#include "wire/frame_transport.h"
#include "wire/pairing_store.h"
#include "wire/relay_client.h"

namespace tessaranth {

// The owner of this computer's host side: it makes a Session of every accepted connection and
// relay channel, chooses the one live link among them (a newer link of the same device replaces
// it at once; another device's link takes over once it has introduced itself; a link that paired
// by code never does; each link hears of every such decision, and its input waits for it), tears
// the display arrangement down after the live link ends, keeps the relay presence and the four
// repeating timers, and publishes the state the windows show.
//
// Queue: everything runs on the main queue, except the HostServices members that sessions call
// from their own queues (the constant values, relayInfo, the file centre and the hops of the
// desktop operations) and isLive(), which any thread may ask. Every callback the controller
// installs holds it weakly and does nothing once it is gone.
//
// What the composition root provides (Dependencies), in the order it should make them:
//   1. `state`: a fresh HostState; the components below that publish a value are handed its field.
//   2. `store`: PairingStore::create(AppPaths::support(), main).
//   3. `displays`: DisplayController::make on a "tessaranth.displays" queue, with
//      displayDefaults(userDefaults); then `input` (InputInjector::make on "tessaranth.input") and
//      `power` (PowerManager on PowerManager::system(userDefaults)).
//   4. `identity`: HostIdentity::current().
//   5. `updates` and `files`: the update store and the file centre, each behind its port.
//   6. `makeRelay`: RelayClient::make (the controller passes the store's relay secret and main).
//   7. `makeSessionQueue`: SerialQueue::make("tessaranth.session") for each relayed session.
//   8. `session`: Session::Dependencies::system().
//   9. The components of later work, each optional: `clipboard`, `phone`, `makeListener`,
//      `makeApps`, `makeStats`, `makePipeline`, `agentContext`, `appWindows`, `scrollDryRun`,
//      `listenDebugPipe` and the `hooks`.
//      A missing one drops what would go to it with one debug line, or does nothing.
//   The composition root also wires what the controller cannot yet name: the file centre's
//   transfer list (FileCenter's onChange) into the published transfers, and the live-session
//   test isLive() into the phone screen feature's "still the live one" checks.
// Then: controller = HostController::make(deps); controller->start() once the main loop runs;
// at quit controller->shutdown(done), where `done` stops the queues and ends the process with 0.
class HostController final : public HostServices,
                             public std::enable_shared_from_this<HostController> {
 public:
  // The refreshers and actions of the status, pairing, power and user-action components. Each is
  // called on the main queue; an empty one does nothing.
  struct Hooks {
    std::function<void()> refreshSystem;
    std::function<void()> refreshPairing;
    std::function<void()> refreshAddresses;
    std::function<void()> updatesChanged;
    std::function<void()> updatePower;
    // The lid as the 0.5 s poll reads it (closed: true); empty: the poll does nothing.
    std::function<bool()> lidClosedNow;
    // Wakes the display for a peer (the hop to the main queue is the controller's).
    std::function<void()> wakeDisplay;
    // Tells the user that a computer started viewing this one.
    std::function<void(const std::string& name)> announceViewer;
    // Gives the memory the links and streams freed back to the system; called once the last
    // link has been gone for a moment (their queues finish letting go after the close).
    std::function<void()> releaseMemory;
  };

  struct Dependencies {
    std::shared_ptr<Executor> main;  // the main queue
    std::shared_ptr<HostState> state;
    std::shared_ptr<PairingStore> store;
    std::shared_ptr<DisplayController> displays;
    std::shared_ptr<InputInjector> input;
    std::shared_ptr<PowerManager> power;  // null: nothing to hold or release
    HostIdentity identity;
    std::function<std::shared_ptr<RelayClient>(Bytes secret, Executor& main)> makeRelay;
    std::function<std::shared_ptr<SerialQueue>()> makeSessionQueue;
    Session::Dependencies session;
    // TESSARANTH_PHONE_CMDS, when set.
    std::optional<std::string> phoneCommands;

    std::shared_ptr<UpdateStorePort> updates;
    std::shared_ptr<FileCenterPort> files;
    std::shared_ptr<ClipboardPort> clipboard;
    std::shared_ptr<PhoneScreenPort> phone;
    // Made by start(); hands accepted connections to accept().
    std::function<std::shared_ptr<ListenerPort>(HostController&)> makeListener;
    // Made on first use, by the first adoption.
    std::function<std::shared_ptr<AppsPort>()> makeApps;
    std::function<std::shared_ptr<StatsPort>(const std::string& hostName)> makeStats;
    std::function<std::unique_ptr<StreamPipelinePort>(StreamPipelineWiring)> makePipeline;
    std::shared_ptr<AgentContextPort> agentContext;
    // Finds an application's front window for a session's follow; null: sessions do not follow.
    std::shared_ptr<AppWindowLocator> appWindows;
    // Takes the scrolls that no-input mode does not apply, with verbose logging on; null: none.
    std::shared_ptr<ScrollDryRunPort> scrollDryRun;
    // Opens the phone debug command pipe at a path, handing each line to `run` on the main queue.
    std::function<void(const std::string& path, std::function<void(const std::string&)> run)>
        listenDebugPipe;
    Hooks hooks;
  };

  // A session may hold at most this many sessions at a time (the listener asks sessionCount()).
  static constexpr std::size_t kMaxSessions = 8;
  // One paired device holds at most this many of those places, its live link included: a newer
  // link of a device that holds them all replaces its oldest link that is not live (as a newer
  // link of the live device replaces the live one), so one device, however many links it opens
  // and keeps alive, always leaves the other devices room.
  static constexpr std::size_t kLinksPerDevice = 2;
  static constexpr Duration kTeardownDelay = std::chrono::seconds(45);
  static constexpr Duration kTeardownDelayEndedByPhone = std::chrono::milliseconds(500);
  // How long after the last link's close the freed memory is given back (Hooks::releaseMemory).
  static constexpr Duration kReleaseMemoryDelay = std::chrono::seconds(2);
  static constexpr Duration kStreamEndTeardownDelay = std::chrono::milliseconds(500);
  static constexpr Duration kViewerAnnounceInterval = std::chrono::seconds(600);
  static constexpr Duration kShutdownWait = std::chrono::seconds(2);

  // Throws std::invalid_argument without main, store, input, makeRelay or session.status.
  // Takes the values at creation: lid mode from the power manager, the relay switch from the
  // store, the relay client from the store's secret, and wires the store's, file centre's and
  // display controller's callbacks. Main queue.
  static std::shared_ptr<HostController> make(Dependencies dependencies);
  ~HostController() override;
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  // Opens the debug pipe, starts the update store, runs the first refreshes, starts the listener
  // and the relay (when switched on and configured), updates power, and schedules the four
  // repeating timers (2.0, 0.5, 30.0 and 0.75 s). Call once.
  void start();
  // Cancels the listener, stops the relay, closes every session ("host quitting", no goodbye),
  // tears the displays down and releases power; then waits on the main queue, at most
  // kShutdownWait, for the sessions' closes (those that gave way too) and the display teardown,
  // lets go of whatever a peer still holds down (InputInjector::releaseAllNow()) and calls
  // `done`. What has not ended by then is named in one line (stillEnding()).
  void shutdown(std::function<void()> done);
  // What the shutdown still waits for, in words for the log ("session 10.0.0.7:5000", "the
  // displays"); empty once all has ended. Main queue.
  std::vector<std::string> stillEnding() const;

  // The listener's entry: a session for an accepted connection from `source` (the listener's
  // connectionSource()) running on `queue`, adopted.
  void accept(std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue,
              const std::string& source);
  // Stores the session, installs its callbacks and starts it.
  void adopt(std::shared_ptr<Session> session);
  std::size_t sessionCount() const { return sessions_.size(); }
  // The sessions accepted from the listener whose handshake has not finished, with their
  // sources, oldest first: closing ones are included until they are gone, those that gave way
  // are not, and relayed channels (which have no source) never are. What the listener weighs.
  std::vector<StartLimit::Handshake> handshakes() const { return handshaking_; }
  // Closes the accepted session `id` to make room for a newer connection, if its handshake has
  // not finished (Session::giveWay, which does not wait for the session's queue); it is then
  // neither listed in handshakes() nor counted by sessionCount(), and `closed` runs on the main
  // queue once its close has really happened (never, when its queue never gets there). False
  // when it finished, closed by itself or is gone: a finished session is never closed for room.
  bool giveWay(const std::string& id, std::function<void()> closed = {});

  // The relay switch (the main window's): stored in the pairing store, then the relay client is
  // started or stopped. Setting the current value does nothing.
  void setRelayEnabled(bool enabled);
  // Whether `base` is a relay this host can use: present, and not under the reserved "invalid"
  // domain, which never resolves (the built-in placeholder). Published as relaySetUp.
  static bool relaySetUp(const std::optional<std::string>& base);

  // The user's actions. sendFiles hands the files to the file centre and publishes its note as
  // filesNote, cleared 8 s later unless a newer note replaced it; an empty list does nothing.
  // disconnect ends the live link on purpose (a sharing phone is first told to stop sharing);
  // without a live link it does nothing. Main queue.
  void sendFiles(std::vector<std::filesystem::path> files);
  void disconnect();
  // The user's cancel of a transfer in the published list, by item id.
  void cancelTransfer(std::string itemId);
  static constexpr Duration kFilesNoteLifetime = std::chrono::seconds(8);

  // The live session, or nothing.
  std::shared_ptr<Session> active() const { return active_; }
  // Whether `sessionId` is the live session's id: set at take-over, cleared at its close. Any
  // thread; every "only from the live session" rule asks this.
  bool isLive(const std::string& sessionId) const;

  HostState& state() { return *state_; }
  const HostIdentity& identity() const { return identity_; }
  RelayClient& relay() { return *relay_; }

  // HostServices, for the sessions.
  PairingStore& store() override { return *store_; }
  InputInjector& input() override { return *input_; }
  std::string hostName() const override { return identity_.hostName; }
  std::string version() const override { return identity_.version; }
  std::optional<JsonValue> relayInfo() const override;
  void wakeDisplay() override;
  void setClipboard(std::string text) override;
  void setClipboardImage(Bytes image) override;
  std::shared_ptr<ClipboardWrites> clipboardWrites() override;
  void paste(std::string text, bool thenReturn, PasteTicket ticket) override;
  std::unique_ptr<StreamPipelinePort> makePipeline(StreamPipelineWiring wiring) override;
  FileReceiver* files() override;
  UpdateSource* updates() override { return updates_.get(); }
  AgentContextPort* agentContext() override { return agentContext_.get(); }
  AppWindowLocator* appWindows() override { return appWindows_.get(); }
  ScrollDryRunPort* scrollDryRun() override { return scrollDryRun_.get(); }
  std::shared_ptr<AppWindowLocator> windowLocator() const { return appWindows_; }

  // Use make(); public for std::make_shared.
  struct Token {};
  HostController(Token, Dependencies dependencies);

 private:
  void wire();
  void established(const std::shared_ptr<Session>& session);
  void closed(const std::shared_ptr<Session>& session);
  void clientInfo(const std::shared_ptr<Session>& session);
  // Tells the file centre of a session that stays beside the live link.
  void linkedBeside(const std::shared_ptr<Session>& session);
  void firstClientInfo(const std::shared_ptr<Session>& session);
  void takeOver(const std::shared_ptr<Session>& session);
  // A newly established session of a device that holds its kLinksPerDevice links already: the
  // device's oldest links that are not live close.
  void limitLinksOf(const std::shared_ptr<Session>& session);
  void refreshLink(const std::shared_ptr<Session>& session);
  // Takes the session out of handshaking_; its source, or nothing when it was not there.
  std::optional<std::string> forgetHandshake(const std::string& id);
  void streamEnded(const std::shared_ptr<Session>& session);
  void updateProgress(const std::shared_ptr<Session>& session, std::int64_t build,
                      std::int64_t sent, std::int64_t size);
  void acceptRelay(const std::string& channel);
  void standby(const std::set<std::string>& devices);
  void applyRelaySwitch();
  void teardownDisplays();
  void setLive(std::optional<std::string> sessionId);
  void ensureServices();
  // Runs one of the hooks or ports, when given.
  void run(const std::function<void()>& hook) const;
  void updatePower() const { run(hooks_.updatePower); }
  void updatePhoneScreen() const;
  bool allClosed() const;
  void awaitClosed(MonoTime deadline, std::function<void()> done);

  // On the main queue.
  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<HostState> state_;
  const std::shared_ptr<PairingStore> store_;
  const std::shared_ptr<DisplayController> displays_;
  const std::shared_ptr<InputInjector> input_;
  const std::shared_ptr<PowerManager> power_;
  const HostIdentity identity_;
  const std::shared_ptr<UpdateStorePort> updates_;
  const std::shared_ptr<FileCenterPort> fileCenter_;
  const std::shared_ptr<ClipboardPort> clipboard_;
  const std::shared_ptr<PhoneScreenPort> phone_;
  const std::shared_ptr<AgentContextPort> agentContext_;
  const std::shared_ptr<AppWindowLocator> appWindows_;
  const std::shared_ptr<ScrollDryRunPort> scrollDryRun_;
  Dependencies dependencies_;  // the factories and hooks
  const Hooks& hooks_ = dependencies_.hooks;
  std::shared_ptr<RelayClient> relay_;

  std::shared_ptr<AppsPort> apps_;
  std::shared_ptr<StatsPort> stats_;
  std::shared_ptr<ListenerPort> listener_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  // Each accepted session with its source until its handshake finishes, it gives way or it is
  // gone; oldest first.
  std::vector<StartLimit::Handshake> handshaking_;
  // The established sessions, oldest first, until they close or are closed to make room for a
  // newer link of their device.
  std::vector<std::string> establishedOrder_;
  // Sessions that gave way and whose close has not come round yet, with what runs once it has.
  struct GivingWay {
    std::shared_ptr<Session> session;
    std::function<void()> closed;
  };
  std::map<std::string, GivingWay> givingWay_;
  std::shared_ptr<Session> active_;
  TimerHandle teardownWork_;
  std::vector<ScopedTimer> timers_;
  // The last computer that viewed this one, and when it was last seen.
  std::optional<std::pair<std::string, MonoTime>> lastViewer_;
  // Sessions that paired on their link and have not named themselves yet: their pairing is
  // logged once their kind and name are known.
  std::set<std::string> pairedUnnamed_;
  bool shutDown_ = false;
  std::shared_ptr<bool> displaysDone_;

  mutable std::mutex liveMutex_;
  std::optional<std::string> liveId_;
};

}  // namespace tessaranth
