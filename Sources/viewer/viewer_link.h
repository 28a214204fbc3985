#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/network_path_monitor.h"
#include "platform/wake_signal.h"
#include "viewer/direct_endpoint.h"
#include "viewer/input_lane.h"
#include "viewer/nearby_cache.h"
#include "viewer/session_link.h"
#include "viewer/viewer_connector.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_link_error.h"
#include "viewer/viewer_link_state.h"
#include "viewer/viewer_routes.h"
#include "viewer/viewer_store.h"
#include "viewer/viewer_won.h"
#include "wire/bytes.h"
#include "wire/frame_transport.h"
#include "wire/link_sender.h"
#include "wire/link_watch.h"
#include "wire/msg_type.h"
#include "wire/record_inbox.h"
#include "wire/watched_records.h"

namespace tessaranth {

// The viewer's one link to one paired host. It races the host's routes (its last address, its
// service on the local network, its stored addresses, its relay room) with a resume handshake,
// adopts the winner with its record keys, seals what the session sends and opens what the host
// sends: it answers the clock echo itself, notices the host's "bye" and its file centre's hello,
// and passes everything else on. It repairs itself: after a drop, a failed race, silence, a host
// that acknowledges nothing it is sent, a network change or a wake it races again with a
// back-off, and it leaves the relay when a direct route answers again; only a forgotten host, a
// keyring it cannot read the host's key from (until it is started again), three refusals, a route
// to this computer, three quick drops (another device took the host) or the host's "bye" end it
// for good. It is the session's file link too.
//
// Queue: all state lives on `q` (the link's own "tessaranth.viewer.link" queue in the product);
// public calls may come from any thread and hop there. The readings other queues need (the clock
// offset, the round trip and byte rate, the file centre's hello and pressure) sit under one small
// mutex, so no reader waits on `q`. onState runs on the main queue, the other callbacks on `q`.
// Lives in a std::shared_ptr; every closure it hands out holds it weakly. Intervals are on `q`'s
// clock, so tests run it in virtual time; stored dates come from the store's wall clock.
class ViewerLink final : public SessionLink, public std::enable_shared_from_this<ViewerLink> {
 public:
  using State = ViewerLinkState;

  static constexpr Duration kRaceTimeout = std::chrono::seconds(20);
  static constexpr Duration kEndCloseDelay = std::chrono::milliseconds(150);
  static constexpr Duration kTickFirst = std::chrono::milliseconds(50);
  static constexpr Duration kTick = std::chrono::seconds(1);
  static constexpr Duration kSilence = std::chrono::seconds(6);
  // Something waits to be sent to the host and none of it has been acknowledged for this long:
  // the host is stuck, whatever it sends. The same limit as its silence.
  static constexpr Duration kStuck = kSilence;
  static constexpr Duration kQuickDrop = std::chrono::seconds(5);
  static constexpr Duration kQuickDropWindow = std::chrono::seconds(60);
  static constexpr Duration kFirstProbe = std::chrono::seconds(10);
  static constexpr Duration kProbeInterval = std::chrono::seconds(60);
  static constexpr Duration kProbeTimeout = std::chrono::seconds(6);
  static constexpr Duration kBestRttAge = std::chrono::seconds(60);

  struct Dependencies {
    std::shared_ptr<Executor> main;  // required: where onState runs
    // The link's queue; by default a new SerialQueue "tessaranth.viewer.link" on a link thread.
    std::shared_ptr<Executor> queue;
    // The routes dialled on `queue`; by default the network's.
    std::shared_ptr<ViewerRoutes> routes;
    std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor =
        NetworkPathMonitor::system;
    std::function<std::unique_ptr<WakeSignal>()> makeWakeSignal = WakeSignal::system;
    // "relay": only the relay route; "direct": only the direct routes; anything else: both.
    std::optional<std::string> forcePath = forcePathFromEnvironment();
  };

  // `hostId` is the stored host's id (hexadecimal); `ownHostId` this computer's identity as a
  // host (empty for none). Starts nothing.
  static std::shared_ptr<ViewerLink> make(std::string hostId, std::shared_ptr<ViewerStore> store,
                                          std::shared_ptr<NearbyCache> nearby, Bytes ownHostId,
                                          Dependencies dependencies);
  ~ViewerLink() override;
  ViewerLink(const ViewerLink&) = delete;
  ViewerLink& operator=(const ViewerLink&) = delete;

  // TESSARANTH_VIEWER_PATH, read once per process.
  static std::optional<std::string> forcePathFromEnvironment();

  // SessionLink.
  void setCallbacks(Callbacks callbacks) override;
  // A second call while the link is wanted does nothing.
  void start() override;
  void stop(bool end) override;
  void send(MsgType type, Bytes payload) override;
  void sendWatched(MsgType type, Bytes payload, std::function<void(bool reached)> settled) override;
  std::optional<Upload> upload() const override;
  void stopWatched() override;
  void setVideoOnScreen(bool onScreen) override;
  void setHostSaysBye(bool says) override;
  void setHostTakesPieces(bool takes) override;
  void dropForTest() override;
  std::int64_t offset() const override;
  Liveness liveness() const override;
  Duration silence() const override;
  // A well-formed room address is stored for the host and TESSARANTH_VIEWER_PATH is not "direct".
  bool triesRelay() const override;

  // FileLink: a file record goes out as 0x70 + op.
  void send(std::uint8_t op, FilePayload payload) override;
  bool filesHello() const override;
  Pressure filePressure() const override;
  // The stored host's name, or "the other computer" once it is forgotten.
  std::string fileLinkName() const override;

  const std::string& hostId() const { return hostId_; }
  Executor& queue() const { return *q_; }

  // The direct routes to try for `host`, in order and each once: its last address, its service
  // on the local network, its stored addresses; none without a usable port. On any thread.
  static std::vector<DirectEndpoint> candidates(const ViewerHost& host, const NearbyCache& nearby);

  struct Token {};
  ViewerLink(Token, std::string hostId, std::shared_ptr<ViewerStore> store,
             std::shared_ptr<NearbyCache> nearby, Bytes ownHostId, Dependencies dependencies);

 private:
  // Everything below runs on q_.
  void publish(const State& state);
  void doStart();
  void doStop(bool end);
  void connect();
  // Each route's resume handshake under the host's long-term key.
  std::function<ClientHandshake()> resumeHandshakes(const Bytes& key) const;
  void raceDone(std::uint64_t generation, ViewerConnector::Result result);
  void established(ViewerWon won);
  // Through the sender: pings and frame acknowledgements go ahead of what waits there.
  // `handed` hears when the record's last byte is handed to the transport, or that it was not.
  void sendRaw(std::uint8_t type, ByteView payload, LinkSender::Handed handed = {});
  // What waits for the host on this side of the network: in the outbox and the transport.
  std::size_t pendingHere() const;
  // As pendingHere, counting frames the transport is writing whole (the memory they hold): the
  // file centre's pressure.
  std::size_t queuedHere() const;
  // Settles the watched records the host has acknowledged whole; with `dropping`, every other
  // one as cut off.
  void settleWatched(bool dropping);
  void received(const std::shared_ptr<FrameTransport>& from, Bytes frame);
  void statusRecord(Bytes payload);
  // Closes the adopted transport with `error` (its transport form, when it has one) and handles
  // the drop as one the transport reported.
  void closeConn(const ViewerError& error);
  void dropped();
  std::string shortId() const;

  // Repair and liveness (viewer_link_repair.cc).
  void startTimer();
  void tick();
  void pong(ByteView payload);
  void lost(const std::optional<ViewerError>& error);
  void attemptFailed(const ViewerError& error);
  void retryLater(Duration lived);
  void cancelRetry();
  void probeDirect();
  void probeDone(ViewerConnector::Result result);
  void watchNetwork();
  void unwatch();
  void pathChanged(const NetworkPath& path);
  void nudge();
  std::uint64_t micros() const;

  const std::string hostId_;
  const std::shared_ptr<ViewerStore> store_;
  const std::shared_ptr<NearbyCache> nearby_;
  const Bytes ownHostId_;
  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> q_;
  const std::shared_ptr<ViewerRoutes> routes_;
  const std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor_;
  const std::function<std::unique_ptr<WakeSignal>()> makeWakeSignal_;
  const std::optional<std::string> forcePath_;
  Callbacks callbacks_;  // set once, before start()

  bool wanted_ = false;
  std::shared_ptr<FrameTransport> conn_;
  std::shared_ptr<ViewerConnector> connector_;
  std::shared_ptr<ViewerConnector> probe_;
  int attempt_ = 0;
  int refusals_ = 0;
  std::uint64_t generation_ = 0;
  MonoTime onlineAt_{};
  // The link's liveness (LinkWatch): when the host was last heard (a record, or bytes the tick
  // saw arrive, read or waiting in the socket) and when it last acknowledged something of what
  // waits for it. On `q`.
  LinkWatch watch_{kTick};
  // The person's input beside the records in pieces, a paste chord behind the clipboard it
  // pastes. On `q`.
  InputLane inputLane_;
  // Records on their way to the host, sealed as they are handed to the transport; started with
  // each link (what they tell when handed over may count in inputLane_, declared first). On `q`.
  LinkSender sender_{"viewer", "the host"};
  // Records whose arrival a sender waits to learn (sendWatched). On `q`.
  WatchedRecords watched_;
  // The receive side: the host's records opened (into storage kept between records, across
  // links) and a large one put back together from its pieces. On `q`.
  RecordInbox inbox_;
  // Its lastHeard, for silence() from any thread.
  std::atomic<MonoTime> lastHeard_{};
  ScopedTimer timer_;
  std::unique_ptr<NetworkPathMonitor> monitor_;
  std::optional<std::string> lastPathKey_;
  std::unique_ptr<WakeSignal> wake_;
  std::optional<MonoTime> nextProbe_;  // nothing: the distant future
  std::vector<MonoTime> quickDrops_;
  State published_ = State::connecting();
  std::uint64_t bestRttUs_ = UINT64_MAX;
  std::optional<MonoTime> bestRttAt_;  // nothing: the distant past
  std::int64_t rxBytes_ = 0;
  std::atomic<bool> hostSaysBye_{false};
  bool hasBeenOnline_ = false;
  ScopedTimer retry_;
  std::uint64_t retrySerial_ = 0;  // a pending retry runs only while this is unchanged

  // Read from other queues.
  mutable std::mutex readings_;
  double rttMs_ = 0;
  std::int64_t rxRate_ = 0;
  std::int64_t offset_ = 0;
  bool saidFilesHello_ = false;
  std::int64_t pendingBytes_ = 0;
  bool videoOnScreen_ = true;
  std::optional<Upload> upload_;
};

}  // namespace tessaranth
