#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/status_probe.h"
#include "session/agent_context_client.h"
#include "session/file_link.h"
#include "session/hand_off_count.h"
#include "session/host_services.h"
#include "session/input_backlog.h"
#include "session/input_messages.h"
#include "session/key_flood_gate.h"
#include "session/service_link.h"
#include "session/stream_pipeline_port.h"
#include "session/undecided_input.h"
#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/frame_transport.h"
#include "wire/json.h"
#include "wire/key_pair_supply.h"
#include "wire/link_sender.h"
#include "wire/link_watch.h"
#include "wire/msg_type.h"
#include "wire/paired_device.h"
#include "wire/read_budget.h"
#include "wire/record_inbox.h"
#include "wire/session_keys.h"
#include "wire/watched_records.h"

namespace tessaranth {

// The host side of one link with one peer (the phone app or a viewer on another computer): it
// authenticates the peer (pairing by code the first time, the paired device's key afterwards),
// keeps the link alive with a watchdog, seals every record it sends and closes the link politely,
// on error or on silence, tearing down exactly once.
//
// Everything runs on the session's queue ("tessaranth.session"), which it shares with its
// transport: frames, the handshake, the watchdog, sends and callbacks. The public operations
// may be called from any thread and hop onto the queue. What other threads need to read (the
// peer's name and client description, the phase) sits in a small mutex-guarded snapshot, so no
// reader ever waits for the queue.
//
// Once established, every record goes through record(): file operations to the file centre on
// its queue, input to the injector's queue, stream and display control to the session's stream
// pipeline (on this queue), requests and telemetry to the owner's callbacks. What waits on those
// two queues is counted (HandOffCount): past a bound the peer is not read until they catch up.
class Session : public FileLink,
                public AgentContextClient,
                public ServiceLink,
                public std::enable_shared_from_this<Session> {
 public:
  enum class Phase { hello, finished, established, closed };

  // The session's view of the machine and its model and desktop, for the replies it builds.
  struct Dependencies {
    std::shared_ptr<StatusProbe> status;  // required
    std::optional<std::string> model;     // "model" of the host information; nothing leaves it out
    std::optional<std::string> desktop;   // "desktop" of the host information
    // Whether a screen locker holds the keyboard (an unlock types only then); any thread.
    std::function<bool()> lockerHoldsKeyboard = [] { return false; };
    // Whether peer input is off for the whole process; nothing: TESSARANTH_NO_INPUT decides
    // (inputDisabled()).
    std::optional<bool> inputDisabled = std::nullopt;
    // The host's key pairs made ahead of its links, shared by its sessions; nothing: a session
    // makes its own as it starts.
    std::shared_ptr<KeyPairSupply> keyPairs = nullptr;
    // The real machine: the Linux status probe, the firmware's model, XDG_CURRENT_DESKTOP and a
    // key pair supply of its own.
    static Dependencies system();
  };

  // Readable from any thread.
  struct Snapshot {
    std::string name = "Phone";
    std::optional<std::string> deviceId;
    std::optional<std::string> phoneVersion;
    int phoneBuild = 0;
    bool saidFilesHello = false;
    bool video = false;  // a pipeline exists and its settings have video on
    bool operator==(const Snapshot&) const = default;
  };
  struct Client {
    std::string kind = "phone";
    std::optional<std::string> hostId;
    bool takesImages = false;
    bool operator==(const Client&) const = default;
  };

  // Until the handshake completes a peer may send frames of at most this size (hellos are 119
  // bytes, proofs 32), so an unauthenticated peer cannot make the host hold large buffers.
  static constexpr std::size_t kHandshakeFrameLimit = 64 * 1024;
  // The watchdog's tick.
  static constexpr Duration kWatchdogInterval = std::chrono::seconds(1);
  // Silence limits of the watchdog; an established link's stands beside its other limits.
  static constexpr Duration kSilenceEstablished = LinkWatch::kHostSilent;
  static constexpr Duration kSilencePairing = std::chrono::seconds(4);
  static constexpr Duration kSilenceHandshake = std::chrono::seconds(10);
  // Something waits to be sent to the peer and none of it has been acknowledged for this long:
  // the peer is stuck (as TCP's user timeout), whatever it sends.
  static constexpr Duration kStuckLimit = LinkWatch::kHostStuck;
  // The whole handshake, from the accept, whatever bytes arrive meanwhile.
  static constexpr Duration kHandshakeTime = std::chrono::seconds(10);
  // A refused hello is answered, then the link closes this much later.
  static constexpr Duration kRejectCloseDelay = std::chrono::milliseconds(300);
  // A polite close says goodbye, then closes this much later.
  static constexpr Duration kGoodbyeDelay = std::chrono::milliseconds(250);

  // TESSARANTH_NO_INPUT is present (whatever its value, also empty): no peer input is applied.
  // Read once, on first use; any thread.
  static bool inputDisabled();
  // The rule underneath, for tests: `value` is the variable's value, nullptr when absent.
  static bool inputDisabledFrom(const char* value) { return value != nullptr; }

  // The "caps" of the host information, in order.
  static const std::vector<std::string>& capabilities();
  // Whether a client of this kind and edition (its client information's "client" and "edition")
  // is offered this computer's phone-app build: only the personal phone app, never a computer.
  static bool offersPhoneUpdate(std::string_view kind, std::string_view edition);

  // `transport` is unstarted and runs on `queue`. The host outlives the session.
  static std::shared_ptr<Session> make(std::shared_ptr<FrameTransport> transport,
                                       std::shared_ptr<Executor> queue, HostServices& host,
                                       Dependencies dependencies);

  // `id` (ServiceLink) is also the key of the host's session table and of input ownership;
  // `remote` includes a relay channel's description, so it is scrubbed.

  // Callbacks, set by the owner before start(); invoked on the session's queue.
  std::function<void(const std::shared_ptr<Session>&)> onEstablished;
  // The last thing teardown does.
  std::function<void(const std::shared_ptr<Session>&)> onClosed;
  // A client information that is not pair-only was read.
  std::function<void(const std::shared_ptr<Session>&)> onClientInfo;
  // The first client information of the link was read, pair-only or not: the peer's kind and
  // name are known from here on.
  std::function<void(const std::shared_ptr<Session>&)> onFirstClientInfo;
  // Telemetry's "latency" and "shown".
  std::function<void(const std::shared_ptr<Session>&, std::int64_t latency, std::int64_t shown)>
      onTelemetry;
  // An update chunk went out: the build, the bytes sent up to its end, the package's size.
  std::function<void(const std::shared_ptr<Session>&, std::int64_t build, std::int64_t sent,
                     std::int64_t size)>
      onUpdateProgress;
  // Phone-screen messages (96 to 99), undecoded.
  std::function<void(const std::shared_ptr<Session>&, MsgType, const Bytes&)> onPhone;
  // The phone ended the stream while sharing its own screen; the link stays.
  std::function<void(const std::shared_ptr<Session>&)> onStreamEnded;
  // Apps and windows requests (128 to 142), undecoded, read where the record lies (a request
  // may be as large as a record, and its handler parses it at once).
  // `handled` counts as work handed on (HandOffCount) until the last copy of it goes: the owner
  // keeps it until the request has been handled.
  std::function<void(const std::shared_ptr<Session>&, MsgType, ByteView,
                     std::shared_ptr<void> handled)>
      onApps;
  // The statistics watch, undecoded.
  std::function<void(const std::shared_ptr<Session>&, const Bytes&)> onStatsRequest;
  // The pipeline's statistics.
  std::function<void(const std::shared_ptr<Session>&, const StreamStats&)> onStats;
  // Set before start() by an owner that decides, on each onEstablished and each onClientInfo,
  // whether this link takes the input over, and answers each with takeOverDecided(). Until the
  // decision on the latest of them, the peer's input records wait for it (UndecidedInput) instead
  // of being judged against the input's owner of that moment.
  bool ownerDecidesTakeOver = false;

  // Wires the transport, holds the peer to the handshake frame limit, takes the link's ephemeral
  // key ahead of the client's hello, and starts the transport and the watchdog (every second,
  // first after one). Call once.
  void start();
  // Closes the link now, unless it is already closed. Any thread.
  void close(std::string reason);
  // Closes politely: an established peer gets a status with "bye" and the link closes 0.25 s
  // later; a link still in its handshake closes at once. Any thread.
  void closeOnPurpose(std::string reason);
  // Makes room for a newer connection, if the handshake has not finished: from this call on the
  // link never finishes it (its phase reads closed) and it closes with nothing sent as soon as its
  // queue comes to it; a link that finished its handshake stays. True when it was claimed here.
  // Never waits for the session's queue; any thread.
  bool giveWay();
  // Sends one record from any thread; dropped unless the session is established when it runs.
  void sendAsync(MsgType type, Bytes payload) override;
  // The same, and `settled` hears once whether it reached the peer: true once the peer's TCP has
  // acknowledged its last byte, false when the link went first or was not established. On the
  // session's queue.
  void sendWatched(MsgType type, Bytes payload, std::function<void(bool reached)> settled);
  // Whether this link's device is the live one to the host's read budget (ReadBudget::setLive):
  // its largest records then never wait for what the devices beside it hold. Any thread.
  void setReadLive(bool live);

  // Makes this session the input owner; held input of a previous owner is released first. Any
  // thread.
  void claimInput();
  // The owner has decided on this link's take-over for the oldest of its events still waiting
  // for one (a claim, when it took over, comes first). Once none waits, or the link owns the
  // input, what waited is judged in order: applied when the link owns the input, else dropped
  // as another link's. Any thread.
  void takeOverDecided();
  // The displays or the lid changed: the pipeline re-plans. Any thread.
  void topologyChanged();
  // The update store's package changed: offered again when the phone lacks it. Any thread.
  void updatesChanged();
  // The windows service brought forward a window with `frame` (root coordinates) on `display`:
  // the stream follows when the peer's settings allow, and the pointer goes to the window.
  // Any thread.
  void follow(DisplayId display, double frameX, double frameY, double frameWidth,
              double frameHeight) override;
  // The apps service acted on process `app`: `after` from now the stream moves to the display of
  // the process's front window, looking again every 0.15 s for at most `wait` more. Nothing
  // happens with fewer than two displays to choose from, or when no window turns up in time.
  // The look-ups run on the host's window locator's queue. Any thread.
  void follow(std::int32_t app, Duration after, Duration wait) override;

  // FileLink, for the file centre.
  void send(std::uint8_t op, FilePayload payload) override;
  bool filesHello() const override;
  Pressure filePressure() const override;
  std::string fileLinkName() const override;
  bool fileLinkToComputer() const override;
  bool fileLinkDrivesInput() const override;
  // AgentContextClient.
  std::string clientId() const override { return id; }
  // Builds and sends a status now; on the session's queue. Keys of `extra` (an object) replace
  // the built-in ones; a "message" in it is remembered and repeated by every later status.
  void sendStatus(const JsonValue& extra = JsonValue::object());

  Snapshot snapshot() const;
  Client client() const;
  Phase phase() const { return phase_.load(); }
  // Whether this link paired a new device by code.
  bool pairedOnThisLink() const { return pairedOnThisLink_.load(); }
  // Whether the peer has sent a client information that is not pair-only. Any thread.
  bool introduced() const { return introduced_.load(); }
  // Whether the phone ended the link (or its stream) itself. Any thread.
  bool endedByPhone() const { return endedByPhone_.load(); }

  // Use make(); public for std::make_shared.
  Session(std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue,
          HostServices& host, Dependencies dependencies);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A pointer move that waits for the stream to reach a newly chosen display.
  struct Warp {
    std::optional<std::pair<double, double>> point;  // nothing: the display's middle
  };
  // The no-input log's throttle for pointer moves.
  static constexpr Duration kMoveLogInterval = std::chrono::milliseconds(250);
  // How often a follow of an application looks for its window again.
  static constexpr Duration kFollowAppRetry = std::chrono::milliseconds(150);
  // Bytes of the update package sent per request at most.
  static constexpr std::uint32_t kUpdateChunkLimit = 256 * 1024;
  // A received record's plaintext goes into kept storage while no larger than this (a video
  // frame's record fits); a larger record is opened where it lies.
  static constexpr std::size_t kKeptRecordBuffer = 4 << 20;

 private:
  void received(Bytes frame);
  void closed(std::optional<LinkError> error);
  void checkAlive();
  // Tells the watched records the peer has acknowledged; with `dropping`, the rest as lost.
  void settleWatched(bool dropping);
  // The work handed on for the peer's records has come down: read the peer again.
  void handOffsDone();
  // Holds reading the peer, or lets go, as the hand-off counts and a record in pieces that waits
  // for its room want; gives that record's room back once it and what it handed on are done.
  void updateReadHold();
  // One type byte and its payload, sealed; dropped unless established.
  void sendRaw(std::uint8_t type, ByteView payload);
  // The record sealed, ready to send; nothing unless established, or when sealing failed (the
  // link is then failing).
  std::optional<Bytes> sealRecord(std::uint8_t type, ByteView payload);
  // Ends the link on a failure of the current frame's handler.
  void fail(LinkError error, const std::string& description);

  // The host side of the handshake.
  void clientHello(const Bytes& frame);
  void clientFinished(const Bytes& frame);
  void reject(std::uint8_t status);
  JsonValue hostInfo() const;
  JsonValue pairedInfo() const;

  // An established link's record: opened (a failure ends the link) and dispatched. A binary
  // payload shorter than its fields throws WireError::truncated. A record larger than the kept
  // plaintext buffer is opened where it lies and its storage taken (`frame` is left empty).
  void record(Bytes& frame);
  // A record's plaintext: its type byte, then its payload.
  void dispatch(Bytes& plain);
  // What waits to be sent: in the transport, frames being written counted whole, and the outbox.
  std::size_t queuedBytes() const;
  // A record through the sender on `lane`, once established.
  void sendOn(std::uint8_t type, ByteView payload, LinkSender::Lane lane);
  // `record` is the opened record, type byte first; a large one is taken along.
  void fileRecord(std::uint8_t op, Bytes& record);
  // Queues one file record on the file centre's queue; `handOff` rides on it.
  void toFileCentre(std::uint8_t op, std::shared_ptr<FilePayload> payload,
                    std::shared_ptr<void> handOff);
  void inputRecord(MsgType type, ByteView payload);
  // Whether a record that acts on the desktop waits for the owner's decision on this link's
  // take-over (`owns`: the link owns the input now), behind any input that already waits.
  bool awaitsTakeOverDecision(bool owns) const;
  // Applies one input record that passed the gate; `handOff` rides on its work.
  void applyInput(const InputMessage& message, std::shared_ptr<void> handOff);
  // Judges the input that waited for the take-over decision.
  void judgeUndecidedInput();
  void clientInfo(ByteView payload);
  void settings(ByteView payload);
  void endOfStream();
  void displaySelect(ByteView payload);
  void phoneMessage(MsgType type, ByteView payload);
  void updateGet(ByteView payload);
  void telemetry(ByteView payload);

  // The session's services.
  StreamPipelinePort* ensurePipeline();
  void dropPipeline();
  void targetApplied(DisplayId display, bool newChoice);
  void announceDisplays(DisplaysAnnouncement announcement);
  bool offerUpdate();
  void checkForUpdate(const JsonValue& request);
  void logIgnoredInput(MsgType type, ByteView payload);
  // Whether input is off for this session's process (the dependency, else the environment).
  bool noInput() const;
  // Publishes the figures other threads read without waiting for the queue.
  void refreshVisible();

  void setPhase(Phase phase) { phase_.store(phase); }
  // The handshake's steps: `from` becomes `to` unless a give-way claimed the link meanwhile.
  bool advancePhase(Phase from, Phase to);

  std::shared_ptr<FrameTransport> conn_;
  std::shared_ptr<Executor> queue_;
  HostServices& host_;
  Dependencies dependencies_;

  std::atomic<Phase> phase_{Phase::hello};
  std::optional<PairedDevice> device_;
  bool pairing_ = false;
  std::optional<SessionKeys> keys_;
  // This link's ephemeral key pair, taken from the host's supply (made ahead, off the link) or
  // made as the session starts. Used by the one hello it answers and dropped there; never shared
  // with another link.
  std::optional<crypto::P256PrivateKey> ephemeral_;
  // File records above this size travel to the file centre in their own storage, lent from and
  // given back to the shelf: a run of chunks cycles through a window's worth of buffers (a
  // chunk's record fits one kept; at most 8 MiB stay on the shelf).
  static constexpr std::size_t kHandedOnRecord = 16 * 1024;
  static constexpr std::size_t kShelvedBuffers = 16;
  static constexpr std::size_t kShelvedCapacity = 512 * 1024;
  std::shared_ptr<BufferShelf> fileBuffers_ =
      std::make_shared<BufferShelf>(kShelvedBuffers, kShelvedCapacity);
  // When the session was made (the connection's accept): the handshake's deadline counts from
  // here.
  const MonoTime madeAt_;
  // The link's liveness: when the peer was last heard (a frame, or, once established, bytes the
  // watchdog saw arrive, read or waiting in the socket) and when it last acknowledged something
  // of what waits for it.
  LinkWatch watch_{kWatchdogInterval};
  // The link's receive side: records opened (into kept storage up to kKeptRecordBuffer, else
  // where they lie; a buffer the file centre gave back when a chunk took the kept one along),
  // records in pieces put back together, their room in the host's read budget taken, waited for
  // and given back (RecordInbox); its tick ends a link whose record stopped arriving or whose
  // wait for room went on too long.
  RecordInbox inbox_;
  // Its device's name in the read budget, once established with one (setReadLive).
  std::string readHolder_;
  // Records whose arrival a sender waits to learn (sendWatched).
  WatchedRecords watched_;
  // Records on their way to the peer, sealed as they are handed to the transport: pongs and
  // phone acknowledgements first, the stream's records sharing the link with a large record.
  // Started once established.
  LinkSender sender_{"session " + remote};
  TimerHandle watchdog_;
  // Made at start(); reading is held for them while `readHeld_`: file records to the file
  // centre, and input to the injector (a tighter bound: the desktop's pace, not memory, is what
  // it waits for). Reading is also held while a record in pieces waits for its room.
  std::shared_ptr<HandOffCount> handOffs_;
  std::shared_ptr<HandOffCount> inputHandOffs_;
  bool readHeld_ = false;
  // The peer's input on its way to the injector's queue, and what its records need of the
  // session there; made with the first record applied, dropped the moment the link ends.
  std::shared_ptr<InputBacklog> inputBacklog_;
  InputContext inputContext_;
  // Key records that go on coming faster than a keyboard types are dropped as they are read.
  KeyFloodGate keyFlood_;
  // The owner's take-over decisions still to come (ownerDecidesTakeOver), and the input that
  // waits for them.
  int undecidedTakeOvers_ = 0;
  UndecidedInput undecidedInput_;
  // Clipboard requests that ask to paste, which act on the desktop as input does: they wait for
  // the same decision, then go to the file centre, which pastes only for the input owner's link.
  struct HeldFileRecord {
    std::uint8_t op = 0;
    std::shared_ptr<FilePayload> payload;
    std::shared_ptr<void> handOff;
  };
  std::vector<HeldFileRecord> undecidedPastes_;
  bool tornDown_ = false;
  // The failure this session ended the link with and logged, so that teardown words it alike.
  std::optional<std::pair<LinkError, std::string>> failure_;
  // Why the link ended, for a pairing by code that did not complete.
  std::optional<std::string> pairingEnd_;
  JsonValue lastMessage_ = nullptr;
  bool saidBye_ = false;
  // The link was closed to make room for a newer connection (giveWay, from another thread).
  std::atomic<bool> gaveWay_{false};
  std::atomic<bool> pairedOnThisLink_{false};
  Bytes pendingDeviceId_;

  // Record dispatch state.
  std::atomic<bool> introduced_{false};
  bool clientInfoSeen_ = false;  // on the session's queue
  bool streamEnded_ = false;
  std::atomic<bool> endedByPhone_{false};
  bool phoneSharing_ = false;
  std::string phoneEdition_ = "personal";
  std::int64_t phoneBuildValue_ = 0;
  std::int64_t offeredBuild_ = 0;
  std::optional<Warp> pendingWarp_;
  std::unique_ptr<StreamPipelinePort> pipeline_;
  bool saidNoPipeline_ = false;
  bool saidNoDryRun_ = false;
  int ignoredMoves_ = 0;
  std::optional<MonoTime> lastMoveLog_;
  // The transport's backlog as last seen on the queue, for the file centre's pacing.
  std::atomic<std::size_t> backlog_{0};

  mutable std::mutex visibleMutex_;
  Snapshot snapshot_;
  Client client_;
};

std::string_view phaseName(Session::Phase phase);

}  // namespace tessaranth
