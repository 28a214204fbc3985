#include "session/session.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/keyboard_grab_probe.h"
#include "platform/machine_info.h"
#include "platform/x_connection.h"
#include "session/client_info.h"
#include "session/ignored_input.h"
#include "session/input_injector.h"
#include "session/input_messages.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/crypto.h"
#include "wire/hello.h"
#include "wire/log.h"
#include "wire/number.h"
#include "wire/pairing_store.h"
#include "wire/printable.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

// A random (version 4) UUID in its usual lower-case text form.
std::string makeUuid() {
  Bytes b = randomBytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string shortId(const std::optional<PairedDevice>& device) {
  return device ? device->id.substr(0, 8) : "?";
}

constexpr std::uint8_t kFileOpClipboardSet = 9;
constexpr std::uint8_t kFileOpHello = 10;
constexpr char kNoInput[] = "input (not applied: TESSARANTH_NO_INPUT): ";

// Fixed fields of a payload for the no-input log: a field cut off by a short payload reads as 0.
std::uint64_t fieldAt(ByteView payload, std::size_t offset, std::size_t size) {
  if (offset + size > payload.size()) return 0;
  ByteReader reader(payload.subspan(offset, size));
  return reader.uint(size);
}
float floatAt(ByteView payload, std::size_t offset) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(fieldAt(payload, offset, 4)));
}

bool isComputer(std::string_view kind) { return kind == "mac" || kind == "linux"; }

}  // namespace

Session::Dependencies Session::Dependencies::system() {
  // The firmware's model does not change while the program runs.
  static const std::optional<std::string> model = modelName();
  Dependencies dependencies{LinuxStatusProbe::system(), model, currentDesktop()};
  dependencies.keyPairs = KeyPairSupply::make(SerialQueue::make("tessaranth.keys"));
  dependencies.lockerHoldsKeyboard = [] {
    auto connection = XConnection::openSession();
    auto* opened = std::get_if<std::unique_ptr<XConnection>>(&connection);
    return opened && *opened && keyboardGrabbedByOther(**opened);
  };
  return dependencies;
}

const std::vector<std::string>& Session::capabilities() {
  static const std::vector<std::string> caps = {
      "buttons", "gestures", "release",  "keyRepeat", "clipboardImage", "takeover",
      "regions", "windows",  "displays", "fling",     "pieces"};
  return caps;
}

std::string_view phaseName(Session::Phase phase) {
  switch (phase) {
    case Session::Phase::hello:
      return "hello";
    case Session::Phase::finished:
      return "finished";
    case Session::Phase::established:
      return "established";
    case Session::Phase::closed:
      return "closed";
  }
  return "?";
}

std::shared_ptr<Session> Session::make(std::shared_ptr<FrameTransport> transport,
                                       std::shared_ptr<Executor> queue, HostServices& host,
                                       Dependencies dependencies) {
  return std::make_shared<Session>(std::move(transport), std::move(queue), host,
                                   std::move(dependencies));
}

Session::Session(std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue,
                 HostServices& host, Dependencies dependencies)
    : ServiceLink(makeUuid(), printable(transport->remoteDescription()), transport->isRelayed()),
      conn_(std::move(transport)),
      queue_(std::move(queue)),
      host_(host),
      dependencies_(std::move(dependencies)),
      madeAt_(queue_->clock().now()) {
  watch_.start(madeAt_);
  inbox_.keepBuffers(kKeptRecordBuffer, [shelf = fileBuffers_] { return shelf->take(); });
}

Session::~Session() { watchdog_.cancel(); }

void Session::start() {
  std::weak_ptr<Session> weak = weak_from_this();
  conn_->onFrame = [weak](Bytes frame) {
    if (auto self = weak.lock()) self->received(std::move(frame));
  };
  conn_->onClose = [weak](std::optional<LinkError> error) {
    if (auto self = weak.lock()) self->closed(std::move(error));
  };
  conn_->onWritten = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->sender_.pump();
    self->backlog_.store(self->queuedBytes());
  };
  conn_->setMaxFrameLength(kHandshakeFrameLimit);
  // Taken here, before the transport can deliver anything, and not in a task of its own: a task
  // queued from the queue's own turn makes the queue hand itself to another thread afterwards,
  // and the hello, often in already, would wait for that thread to wake. The host's supply has
  // one made ahead; without one it is made now.
  if (!ephemeral_) {
    try {
      ephemeral_.emplace(dependencies_.keyPairs ? dependencies_.keyPairs->take()
                                                : crypto::P256PrivateKey::generate());
    } catch (const CryptoError&) {
      // The hello makes its own key then, and a failure there ends the link with its reason.
    }
  }
  // Armed before the transport starts: the owner may start the session on another queue (the
  // host does, on the main queue), and a link that fails at once cancels it on the session's.
  watchdog_ = queue_->every(kWatchdogInterval, [weak] {
    if (auto self = weak.lock()) self->checkAlive();
  });
  const auto drained = [weak] {
    if (auto self = weak.lock()) self->queue_->async([self] { self->handOffsDone(); });
  };
  handOffs_ = HandOffCount::make(drained);
  inputHandOffs_ = HandOffCount::make(drained, HandOffCount::kInputBounds);
  conn_->start();
}

void Session::close(std::string reason) {
  queue_->async([self = shared_from_this(), reason = std::move(reason)] {
    if (self->phase() == Phase::closed) return;
    Log::info("session " + self->remote + ": closing (" + printable(reason) + ")");
    self->conn_->close();
  });
}

void Session::closeOnPurpose(std::string reason) {
  queue_->async([self = shared_from_this(), reason = std::move(reason)] {
    if (self->phase() != Phase::established) {
      self->conn_->close();
      return;
    }
    self->saidBye_ = true;
    JsonValue extra = JsonValue::object();
    extra["bye"] = reason;
    self->sendStatus(extra);
    // The goodbye leaves before the link goes.
    self->queue_->after(kGoodbyeDelay, [self] { self->conn_->close(); });
  });
}

bool Session::giveWay() {
  // Claimed here, without waiting for the session's queue: the handshake moves its phase on only
  // by a compare-and-set, so once the claim is in, this link never finishes its handshake and the
  // caller knows at once that its place is free. The close itself runs on the queue, after what
  // is already there.
  if (!advancePhase(Phase::hello, Phase::closed) && !advancePhase(Phase::finished, Phase::closed)) {
    return false;
  }
  gaveWay_.store(true);
  queue_->async([self = shared_from_this()] { self->conn_->close(); });
  return true;
}

bool Session::advancePhase(Phase from, Phase to) {
  return phase_.compare_exchange_strong(from, to);
}

void Session::sendAsync(MsgType type, Bytes payload) {
  queue_->async([self = shared_from_this(), type, payload = std::move(payload)] {
    self->sendRaw(byteOf(type), payload);
  });
}

void Session::sendWatched(MsgType type, Bytes payload, std::function<void(bool reached)> settled) {
  queue_->async([self = shared_from_this(), type, payload = std::move(payload),
                 settled = std::move(settled)]() mutable {
    if (self->phase() != Phase::established || !self->sender_.started()) {
      if (settled) settled(false);
      return;
    }
    // Watched before it is sent: it may be handed over, or dropped, from inside send.
    const std::uint64_t serial = self->watched_.watch(std::move(settled));
    std::weak_ptr<Session> weak = self;
    self->sender_.send(
        byteOf(type), payload, LinkSender::Lane::ordered, [weak, serial](bool handed) {
          if (auto session = weak.lock())
            session->watched_.handed(serial, handed ? session->conn_.get() : nullptr);
        });
    self->backlog_.store(self->queuedBytes());
  });
}

void Session::settleWatched(bool dropping) {
  if (watched_.empty()) return;
  watched_.settle(conn_->sendProgress().acknowledged, dropping);
}

void Session::setReadLive(bool live) {
  queue_->async([self = shared_from_this(), live] {
    const auto budget = self->conn_->readBudget();
    if (!budget || self->readHolder_.empty()) return;
    if (live) {
      budget->setLive(self->readHolder_);
    } else {
      budget->clearLive(self->readHolder_);
    }
  });
}

void Session::sendStatus(const JsonValue& extra) {
  if (extra.is_object()) {
    if (auto it = extra.find("message"); it != extra.end()) lastMessage_ = *it;
  }
  const SystemStatus system = dependencies_.status->read();
  JsonValue status = JsonValue::object();
  status["message"] = lastMessage_;
  status["screenRecording"] = system.screenRecording;
  status["accessibility"] = system.accessibility;
  status["lidClosed"] = system.lidClosed;
  status["locked"] = system.locked;
  if (system.battery) {
    JsonValue battery = JsonValue::object();
    battery["percent"] = system.battery->percent;
    battery["onPower"] = system.battery->onPower;
    status["battery"] = std::move(battery);
  } else {
    status["battery"] = nullptr;
  }
  // Without a pipeline the display mode is "mirror".
  status["displayMode"] = pipeline_ ? pipeline_->displayMode() : "mirror";
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) status[key] = value;
  }
  sendRaw(byteOf(MsgType::status), jsonData(status));
}

bool Session::inputDisabled() {
  static const bool value = inputDisabledFrom(std::getenv("TESSARANTH_NO_INPUT"));
  return value;
}

Session::Snapshot Session::snapshot() const {
  std::lock_guard lock(visibleMutex_);
  return snapshot_;
}

Session::Client Session::client() const {
  std::lock_guard lock(visibleMutex_);
  return client_;
}

void Session::received(Bytes frame) {
  watch_.heard(queue_->clock().now(), conn_->receivedBytes());
  try {
    switch (phase()) {
      case Phase::hello:
        clientHello(frame);
        break;
      case Phase::finished:
        clientFinished(frame);
        break;
      case Phase::established:
        record(frame);
        // Opened and handled: its storage can take a later frame.
        conn_->recycle(std::move(frame));
        updateReadHold();
        break;
      case Phase::closed:
        break;
    }
  } catch (const WireError& error) {
    fail(error, error.describe());
  } catch (const CryptoError& error) {
    // The transport's close carries link errors; a cipher failure travels as a bad message.
    fail(WireError::badMessage(error.describe()), error.describe());
  }
}

void Session::handOffsDone() { updateReadHold(); }

void Session::updateReadHold() {
  // The other count may still be over its bound: its own drain ends the hold then.
  const bool handedOn = handOffs_->hold() || inputHandOffs_->hold();
  if (!handedOn) inbox_.settle();
  const bool hold = handedOn || inbox_.awaitsRoom();
  if (hold == readHeld_) return;
  readHeld_ = hold;
  conn_->holdReading(hold);
}

void Session::fail(LinkError error, const std::string& description) {
  Log::info("session " + remote + ": " + description);
  failure_.emplace(error, description);
  conn_->close(std::move(error));
}

void Session::closed(std::optional<LinkError> error) {
  if (tornDown_) return;
  tornDown_ = true;
  const bool wasPairing = pairing_;
  setPhase(Phase::closed);
  watchdog_.cancel();
  watchdog_ = {};
  // A link that ended in its handshake took a key pair too.
  if (dependencies_.keyPairs) dependencies_.keyPairs->replenish();
  // A pairing by code that did not complete still retires its code.
  if (wasPairing) {
    pairing_ = false;
    host_.store().endPairingAttempt();
    std::string why = pairingEnd_.value_or(error ? "the link failed during pairing"
                                                 : "the peer closed during pairing");
    Log::info("session " + remote + ": pairing by code failed (" + why + ")");
  }
  dropPipeline();
  sender_.stop();
  // What was watched and not yet acknowledged did not reach the peer.
  settleWatched(true);
  // Input that still waited for a take-over decision, or for the injector, goes with the link:
  // nothing of a link that has ended is typed.
  undecidedInput_.clear();
  if (inputBacklog_) inputBacklog_->drop();
  inputBacklog_.reset();
  // Nor does the link keep the injector.
  inputContext_ = InputContext();
  undecidedPastes_.clear();
  inbox_.clear();
  if (auto* agents = host_.agentContext()) agents->remove(id);
  InputInjector& input = host_.input();
  input.queue().async([input = input.weak_from_this(), id = id] {
    auto injector = input.lock();
    if (!injector || injector->owner() != id) return;
    injector->releaseAll();
    injector->clearOwnerIf(id);
  });
  // A failure the session raised itself reads as it was logged when it happened: a cipher's
  // error travels as a bad message, but is one failure with one name.
  std::string because;
  if (error) because = failure_ && failure_->first == *error ? failure_->second : error->describe();
  // A link that gave way has no line of its own: a stranger decides how often that happens, and
  // the listener's paced line speaks for it.
  if (!gaveWay_.load()) Log::info("session " + remote + ": closed " + because);
  if (onClosed) onClosed(shared_from_this());
}

void Session::checkAlive() {
  const MonoTime now = queue_->clock().now();
  // The peer's rate sets what may wait ahead of the next record; and the transport tells when it
  // has taken a write, this hands over for one that cannot.
  sender_.tick(now);
  settleWatched(false);
  const bool handshaking = phase() == Phase::hello || phase() == Phase::finished;
  // The handshake has one deadline from the accept, whatever arrives meanwhile: a stranger that
  // trickles its hello in byte by byte cannot hold one of the host's session slots.
  if (handshaking && now - madeAt_ > kHandshakeTime) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(kHandshakeTime).count();
    const std::string why = "handshake not done within " + std::to_string(whole) + "s";
    Log::info("session " + remote + ": " + why);
    if (pairing_) pairingEnd_ = why;
    conn_->close();
    return;
  }
  Duration limit = kSilenceHandshake;
  if (phase() == Phase::established) {
    limit = kSilenceEstablished;
  } else if (pairing_) {
    limit = kSilencePairing;
  }
  // A record that stopped arriving while it held room, or a wait for room that went on too long,
  // ends the link before its silence is judged.
  if (phase() == Phase::established) {
    if (auto why = inbox_.tick(now, *conn_)) {
      Log::info("session " + remote + ": " + *why);
      conn_->close();
      return;
    }
  }
  // Bytes of a frame still arriving show a live peer as a whole frame does, once it has proved
  // its key: a large record over a slow link may take longer than the limit to arrive, and
  // frames wait unread in the socket while this queue is busy.
  LinkWatch::Look look = LinkWatch::look(*conn_, phase() == Phase::established);
  look.pending += sender_.waitingBytes();
  const LinkWatch::Verdict verdict =
      watch_.tick(now, look, {.silent = limit, .stuck = kStuckLimit});
  if (!verdict.closes()) return;
  // A peer that stopped reading and then fell quiet may be found silent once its last words
  // came before the last of its bytes left: say what waited, or the line reads as a lost peer.
  if (verdict.waiting > 0) {
    Log::info("session " + remote + ": " + std::to_string(verdict.waiting) +
              " bytes still wait to be sent to it");
  }
  Log::info("session " + remote + ": " + verdict.reason());
  if (pairing_) {
    pairingEnd_ = (verdict.ground == LinkWatch::Ground::stuck ? "stuck for " : "silent for ") +
                  std::to_string(verdict.limitSeconds()) + "s";
  }
  conn_->close();
}

void Session::sendRaw(std::uint8_t type, ByteView payload) {
  // Answers the peer waits for, so that its silence is counted only once it could answer.
  const bool control = type == byteOf(MsgType::pong) || type == byteOf(MsgType::phoneAck);
  sendOn(type, payload, control ? LinkSender::Lane::control : LinkSender::Lane::ordered);
}

void Session::sendOn(std::uint8_t type, ByteView payload, LinkSender::Lane lane) {
  if (phase() != Phase::established) return;
  sender_.send(type, payload, lane);
  backlog_.store(queuedBytes());
}

std::size_t Session::queuedBytes() const {
  return sender_.started() ? sender_.queuedBytes() : conn_->pendingSendBytes();
}

std::optional<Bytes> Session::sealRecord(std::uint8_t type, ByteView payload) {
  if (phase() != Phase::established) return std::nullopt;
  return sender_.seal(type, payload);
}

void Session::clientHello(const Bytes& frame) {
  const Hello hello = Hello::parse(frame);
  if (hello.version != Hello::kVersion) {
    reject(static_cast<std::uint8_t>(Hello::Status::rejectVersion));
    return;
  }
  PairingStore& store = host_.store();
  Bytes psk;
  if (hello.modeOrStatus == Hello::kModePair) {
    auto code = store.beginPairingAttempt();
    if (!code) {
      reject(static_cast<std::uint8_t>(Hello::Status::rejectPairingBusy));
      return;
    }
    pairing_ = true;
    psk = SessionKeys::pairingPSK(*code);
  } else {
    auto device = store.device(hello.identity);
    // A stored key of the wrong length never becomes key material: the device pairs again.
    if (!device || device->key.size() != SessionKeys::kPreSharedKeyLength) {
      reject(static_cast<std::uint8_t>(Hello::Status::rejectUnknownDevice));
      return;
    }
    psk = device->key;
    {
      std::lock_guard lock(visibleMutex_);
      snapshot_.name = device->name;
      snapshot_.deviceId = device->id;
    }
    device_ = std::move(device);
  }

  const crypto::P256PrivateKey ephemeral =
      ephemeral_ ? std::move(*ephemeral_) : crypto::P256PrivateKey::generate();
  ephemeral_.reset();
  Hello reply;
  reply.modeOrStatus = static_cast<std::uint8_t>(Hello::Status::accepted);
  reply.identity = store.hostId();
  reply.publicKey = ephemeral.publicKey();
  reply.random = randomBytes(Hello::kRandomLength);
  const Bytes serverHello = reply.encode();

  // A key that is not a valid point ends the link here, before any answer.
  const Bytes shared = ephemeral.sharedSecret(hello.publicKey);
  keys_.emplace(shared, psk, frame, serverHello);
  pendingDeviceId_ = hello.identity;

  // The hello and the proof leave in one write, after the agreement. Each write wakes the
  // client's thread: woken by the hello alone, it was often put on this thread's core, so its
  // agreement ran after ours all the same, and the proof's write woke it a second time.
  conn_->sendTogether({serverHello, keys_->serverFinished});
  // A give-way claimed meanwhile holds: its close is on the queue already.
  advancePhase(Phase::hello, Phase::finished);
}

void Session::clientFinished(const Bytes& frame) {
  if (!keys_ || !constantTimeEqual(frame, keys_->clientFinished)) {
    if (pairing_) pairingEnd_ = "wrong pairing code";
    throw WireError::badMessage(pairing_ ? "wrong pairing code" : "authentication failed");
  }
  // A link that gave way for a newer connection stays unfinished, whatever proof comes in after
  // the claim: its place went to the newcomer, and its close is on the queue already.
  if (!advancePhase(Phase::finished, Phase::established)) return;
  sender_.start(conn_, keys_->s2c, [this](const CryptoError& error) {
    fail(WireError::badMessage(error.describe()), error.describe());
  });
  inbox_.useKey(keys_->c2s);
  // The peer has proved its key: from here it may send full-size records.
  conn_->setMaxFrameLength(FrameTransport::kMaxFrameLength);

  // The client's first records leave in one write (one wake of its thread), then the owner hears
  // of the link.
  const auto finish = [this](std::optional<Bytes> paired) {
    std::vector<Bytes> records;
    if (paired) records.push_back(std::move(*paired));
    // Sorted keys: peers that compare or cache the host's description see one byte form.
    if (auto sealed = sealRecord(byteOf(MsgType::hostInfo), jsonSortedData(hostInfo()))) {
      records.push_back(std::move(*sealed));
    }
    conn_->sendTogether(std::move(records));
    backlog_.store(queuedBytes());
    if (onEstablished) {
      if (ownerDecidesTakeOver) ++undecidedTakeOvers_;
      onEstablished(shared_from_this());
    }
  };
  if (pairing_) {
    // The client names itself later, in its client information, which renames the device. The
    // device is stored and the code retired in one change; the link finishes as soon as it is
    // made, before the store hands its save and its notice to their threads.
    const auto announce = [&](const PairedDevice& device) {
      device_ = device;
      {
        std::lock_guard lock(visibleMutex_);
        snapshot_.deviceId = device.id;
      }
      pairing_ = false;
      pairedOnThisLink_ = true;
      Bytes paired = device.key;
      const Bytes info = jsonData(pairedInfo());
      paired.insert(paired.end(), info.begin(), info.end());
      finish(sealRecord(byteOf(MsgType::paired), paired));
    };
    host_.store().completePairing(pendingDeviceId_, snapshot().name, announce);
    // Logged once the owner knows of the link: each line is a write to the system log.
    Log::info("session " + remote + ": paired new device " + shortId(device_));
  } else {
    finish(std::nullopt);
  }
  // Its large records take their room in the host's read budget as its device's, whichever of
  // its links they come on (a device paired just now included).
  if (device_) {
    readHolder_ = "device " + device_->id;
    conn_->setReadHolder(readHolder_);
  }
  std::weak_ptr<Session> weak = weak_from_this();
  inbox_.use(conn_->readBudget(), device_ ? readHolder_ : "link " + remote,
             [weak](ReadBudget::Grant granted) {
               // A session that has gone lets the room go with the grant.
               auto self = weak.lock();
               if (!self) return;
               auto held = std::make_shared<ReadBudget::Grant>(std::move(granted));
               self->queue_->async([self, held] {
                 if (self->tornDown_) return;
                 self->inbox_.granted(std::move(*held));
                 self->updateReadHold();
               });
             });
  Log::info("session " + remote + ": established with " + shortId(device_));
  // The handshake is over: the next link's key pair is made now, not beside this one's work.
  if (dependencies_.keyPairs) dependencies_.keyPairs->replenish();
}

void Session::reject(std::uint8_t status) {
  conn_->send(Hello::rejection(status, host_.store().hostId()));
  Log::info("session " + remote + ": rejected (status " + std::to_string(status) + ")");
  queue_->after(kRejectCloseDelay, [self = shared_from_this()] { self->conn_->close(); });
  setPhase(Phase::closed);
}

JsonValue Session::pairedInfo() const {
  JsonValue info = JsonValue::object();
  info["hostId"] = hex(host_.store().hostId());
  info["name"] = host_.hostName();
  if (auto relay = host_.relayInfo()) info["relay"] = *relay;
  return info;
}

JsonValue Session::hostInfo() const {
  JsonValue info = JsonValue::object();
  info["name"] = host_.hostName();
  info["hostId"] = hex(host_.store().hostId());
  info["version"] = host_.version();
  info["caps"] = capabilities();
  if (auto relay = host_.relayInfo()) info["relay"] = *relay;
  // Firmware and environment texts may hold anything; the message must stay valid JSON.
  if (dependencies_.model) info["model"] = printable(*dependencies_.model);
  info["os"] = "linux";
  if (dependencies_.desktop) info["desktop"] = printable(*dependencies_.desktop);
  return info;
}

void Session::record(Bytes& frame) {
  if (!inbox_.keyed()) return;
  backlog_.store(queuedBytes());
  std::optional<RecordInbox::Record> whole;
  try {
    whole = inbox_.open(frame, *conn_);
  } catch (const RecordInbox::BadPiece& error) {
    fail(error, "a record piece that does not fit: " + error.describe());
    return;
  }
  if (whole) dispatch(whole->plain());
}

void Session::dispatch(Bytes& plain) {
  const std::uint8_t first = plain.front();
  const ByteView payload = ByteView(plain).subspan(1);
  // File records first: they pass while a stream is ended and after the host said goodbye.
  if (auto op = fileOpNumber(FileOpDirection::clientToHost, first)) {
    fileRecord(*op, plain);
    return;
  }
  const auto type = msgTypeFrom(first);
  if (!type) return;
  if ((first & 0xF0) == 0x50) {
    inputRecord(*type, payload);
    return;
  }
  ByteReader reader(payload);
  switch (*type) {
    case MsgType::clientInfo:
      clientInfo(payload);
      return;
    case MsgType::settings:
      settings(payload);
      return;
    case MsgType::ping: {
      const std::uint64_t value = reader.uint(8);
      sendRaw(byteOf(MsgType::pong), ByteWriter().u64(value).u64(monotonicMicros()).data());
      return;
    }
    case MsgType::frameAck:
      // Without a stream the acknowledgement is not even read.
      if (!pipeline_) return;
      pipeline_->ack(reader.u32());
      return;
    case MsgType::keyframeRequest:
      if (pipeline_) pipeline_->requestKeyframe();
      return;
    case MsgType::viewport: {
      const std::uint32_t width = reader.u32();
      const std::uint32_t height = reader.u32();
      const std::uint32_t dpi = reader.u32();
      if (width < 200 || height < 200 || !pipeline_) return;
      pipeline_->updateViewport(width, height, dpi);
      refreshVisible();
      return;
    }
    case MsgType::updateGet:
      updateGet(payload);
      return;
    case MsgType::end:
      endOfStream();
      return;
    case MsgType::telemetry:
      telemetry(payload);
      return;
    case MsgType::statsRequest:
      if (onStatsRequest) {
        onStatsRequest(shared_from_this(), Bytes(payload.begin(), payload.end()));
      } else {
        Log::debug("session " + remote + ": no statistics service; statistics request dropped");
      }
      return;
    case MsgType::updateCheck:
      checkForUpdate(jsonObject(payload));
      return;
    case MsgType::viewRegion:
      if (streamEnded_ || !pipeline_) return;
      pipeline_->updateView(payload);
      return;
    case MsgType::displaySelect:
      displaySelect(payload);
      return;
    case MsgType::phoneState:
    case MsgType::phoneVideoConfig:
    case MsgType::phoneVideoFrame:
    case MsgType::phoneUnlockResult:
      phoneMessage(*type, payload);
      return;
    default:
      break;
  }
  if (first >= byteOf(MsgType::appsSubscribe) && first <= byteOf(MsgType::windowPeek)) {
    if (onApps) {
      onApps(shared_from_this(), *type, payload, handOffs_->take(payload.size()));
    } else {
      Log::debug([&] {
        return "session " + remote + ": no apps service; " + std::string(msgTypeName(*type)) +
               " dropped";
      });
    }
  }
  // Everything else is a type only the host sends: ignored.
}

void Session::fileRecord(std::uint8_t op, Bytes& record) {
  if (op == kFileOpHello && !snapshot().saidFilesHello) {
    std::lock_guard lock(visibleMutex_);
    snapshot_.saidFilesHello = true;
  }
  if (!host_.files()) {
    Log::debug([&] {
      return "session " + remote + ": no file centre; dropped file operation " + std::to_string(op);
    });
    return;
  }
  // A large record (a file's chunk) goes on in its own storage, which comes back to the shelf
  // once written and hashed; a small one is copied, so that it does not carry a large buffer off.
  // (Held by a pointer: a queued task must be copyable, the payload is not.)
  auto handOff = handOffs_->take(record.size());
  // A paste types into the front window, so it waits, as input does, for the decision whether
  // this link takes the input over; the file centre then asks whether it owns the input. A later
  // clipboard request waits behind it, so that the clipboard ends on the last.
  const bool waits =
      op == kFileOpClipboardSet &&
      (!undecidedPastes_.empty() || (record.size() > 1 && (record[1] & 0x01) != 0 &&
                                     awaitsTakeOverDecision(ownsInput(host_.input(), id))));
  auto payload = std::make_shared<FilePayload>(
      record.size() > kHandedOnRecord ? FilePayload(std::move(record), 1, fileBuffers_)
                                      : FilePayload(Bytes(record.begin() + 1, record.end())));
  if (waits) {
    undecidedPastes_.push_back({op, std::move(payload), std::move(handOff)});
    return;
  }
  toFileCentre(op, std::move(payload), std::move(handOff));
}

void Session::toFileCentre(std::uint8_t op, std::shared_ptr<FilePayload> payload,
                           std::shared_ptr<void> handOff) {
  FileReceiver* files = host_.files();
  if (!files) return;
  std::shared_ptr<FileLink> link = shared_from_this();
  files->queue().async([files, link = std::move(link), device = device_ ? device_->id : "", op,
                        payload = std::move(payload), handOff = std::move(handOff)]() mutable {
    files->received(std::move(link), std::move(device), op, std::move(*payload));
  });
}

void Session::inputRecord(MsgType type, ByteView payload) {
  InputInjector& input = host_.input();
  const bool owns = ownsInput(input, id);
  const InputGate gate = inputGate(saidBye_, noInput(), owns);
  // A record that comes before the owner has decided on this link's take-over (the decision runs
  // on the owner's queue, after the event that asks for it) waits for it, behind any that waits.
  if ((gate == InputGate::apply || gate == InputGate::notOwner) && awaitsTakeOverDecision(owns)) {
    undecidedInput_.hold(type, parseInputMessage(type, payload),
                         inputHandOffs_->take(payload.size()));
    return;
  }
  switch (gate) {
    case InputGate::dropAfterGoodbye:
      return;
    case InputGate::ignoredByEnvironment:
      logIgnoredInput(type, payload);
      return;
    case InputGate::notOwner:
      Log::debug([&] {
        return "session " + remote + ": " + std::string(msgTypeName(type)) +
               " dropped: another link owns the input";
      });
      return;
    case InputGate::apply:
      break;
  }
  const InputMessage message = parseInputMessage(type, payload);
  // A flood of keys is dropped as it is read (KeyFloodGate): what the peer sends after it is
  // current, not minutes late behind the keys in its socket buffers.
  if (const auto* key = std::get_if<input::Key>(&message); key && inputBacklog_) {
    const auto verdict = keyFlood_.judge(key->code, key->down, queue_->clock().now(),
                                         inputBacklog_->keysOverflowing());
    if (const auto ended = keyFlood_.takeEnded()) {
      Log::info("session " + remote + ": " + std::to_string(*ended) +
                " key records dropped while they came faster than a keyboard types");
    }
    if (verdict == KeyFloodGate::Verdict::dropFirst) {
      Log::info("session " + remote +
                ": key records come faster than a keyboard types; dropping key presses until "
                "they slow down");
    }
    if (verdict != KeyFloodGate::Verdict::apply) return;
  }
  // A move that merges into the one waiting costs nothing more: no count, no work handed on.
  if (inputBacklog_) {
    if (const auto* to = std::get_if<input::MouseAbs>(&message)) {
      if (inputBacklog_->merge(InputBacklog::Absolute{to->x, to->y})) return;
    } else if (const auto* by = std::get_if<input::MouseRel>(&message)) {
      if (inputBacklog_->merge(InputBacklog::Relative{by->dx, by->dy})) return;
    }
  }
  applyInput(message, inputHandOffs_->take(payload.size()));
}

bool Session::awaitsTakeOverDecision(bool owns) const {
  return (undecidedTakeOvers_ > 0 && !owns) || !undecidedInput_.empty();
}

void Session::takeOverDecided() {
  queue_->async([self = shared_from_this()] {
    if (self->undecidedTakeOvers_ > 0) --self->undecidedTakeOvers_;
    if (self->undecidedInput_.empty() && self->undecidedPastes_.empty()) return;
    if (self->undecidedTakeOvers_ > 0 && !ownsInput(self->host_.input(), self->id)) return;
    self->judgeUndecidedInput();
  });
}

void Session::judgeUndecidedInput() {
  for (UndecidedInput::Held& held : undecidedInput_.take()) {
    switch (inputGate(saidBye_, noInput(), ownsInput(host_.input(), id))) {
      case InputGate::dropAfterGoodbye:
      case InputGate::ignoredByEnvironment:  // never held
        break;
      case InputGate::notOwner:
        Log::debug([&] {
          return "session " + remote + ": " + std::string(msgTypeName(held.type)) +
                 " dropped: another link owns the input";
        });
        break;
      case InputGate::apply:
        applyInput(held.message, std::move(held.token));
        break;
    }
  }
  for (HeldFileRecord& held : std::exchange(undecidedPastes_, {})) {
    toFileCentre(held.op, std::move(held.payload), std::move(held.handOff));
  }
}

void Session::applyInput(const InputMessage& message, std::shared_ptr<void> handOff) {
  if (!inputBacklog_) {
    // Made once: a peer may send hundreds of thousands of records a second, and each costs only
    // its own work.
    InputInjector& input = host_.input();
    InputContext& context = inputContext_;
    context.injector = input.shared_from_this();
    context.host = &host_;
    context.sessionQueue = queue_;
    context.sessionId = id;
    context.remote = remote;
    context.isScreenLocked = [status = dependencies_.status] { return status->read().locked; };
    context.lockerHoldsKeyboard = dependencies_.lockerHoldsKeyboard;
    context.sendStatus = [weak = weak_from_this()](JsonValue extra) {
      if (auto self = weak.lock()) self->sendStatus(extra);
    };
    inputBacklog_ = InputBacklog::make(context.injector, id, host_.clipboardWrites());
    context.backlog = inputBacklog_;
  }
  inputContext_.handOff = std::move(handOff);
  applyInputMessage(message, inputContext_);
  inputContext_.handOff.reset();
}

void Session::clientInfo(ByteView payload) {
  streamEnded_ = false;
  const JsonValue object = jsonObject(payload);
  const ClientInfo info = ClientInfo::read(object);
  if (!info.pairOnly) introduced_ = true;
  std::string name;
  {
    std::lock_guard lock(visibleMutex_);
    if (info.name) snapshot_.name = *info.name;
    name = snapshot_.name;
    client_.kind = info.kind;
    client_.hostId = info.hostId;
    client_.takesImages = info.takesImages;
  }
  sender_.setPieces(info.takesPieces);
  if (device_) {
    std::optional<std::string> kind;
    if (isComputer(info.kind)) kind = info.kind;
    host_.store().touch(device_->id, name, kind);
  }
  if (!clientInfoSeen_) {
    clientInfoSeen_ = true;
    if (onFirstClientInfo) onFirstClientInfo(shared_from_this());
  }
  if (info.pairOnly) return;

  if (auto* agents = host_.agentContext()) {
    agents->client(shared_from_this(), info.wantsAgents, host_.input());
  } else if (info.wantsAgents) {
    Log::debug("session " + remote + ": no agent-context service; the watch is not kept");
  }
  phoneBuildValue_ = info.build;
  phoneEdition_ = info.edition;
  {
    std::lock_guard lock(visibleMutex_);
    snapshot_.phoneBuild = saturating<int>(info.build);
    snapshot_.phoneVersion = info.version;
  }
  if (onClientInfo) {
    if (ownerDecidesTakeOver) ++undecidedTakeOvers_;
    onClientInfo(shared_from_this());
  }
  offerUpdate();
  if (isComputer(info.kind) || info.build > 0) {
    host_.wakeDisplay();
    if (auto* pipeline = ensurePipeline()) pipeline->configure(object);
    refreshVisible();
    sendStatus();
    return;
  }
  JsonValue extra = JsonValue::object();
  extra["message"] = info.edition == "play"
                         ? "Update Vembarlow on your phone (Google Play) to see this computer."
                         : "Update Vembarlow on your phone to see this computer. The update is on "
                           "its way.";
  sendStatus(extra);
}

void Session::settings(ByteView payload) {
  if (streamEnded_) return;
  auto* pipeline = ensurePipeline();
  if (pipeline) pipeline->updateSettings(jsonObject(payload));
  refreshVisible();
  sendStatus();
}

void Session::endOfStream() {
  endedByPhone_ = true;
  if (phoneSharing_) {
    Log::info("session " + remote + ": stream ended on the phone; the link stays for its screen");
    streamEnded_ = true;
    dropPipeline();
    if (onStreamEnded) onStreamEnded(shared_from_this());
    return;
  }
  // A viewer on another computer ends its link the same way a phone does.
  Log::info("session " + remote + ": ended on the " +
            (isComputer(client().kind) ? "viewer" : "phone"));
  conn_->close();
}

void Session::displaySelect(ByteView payload) {
  if (streamEnded_ || !pipeline_) return;
  Log::info("session " + remote + ": display " + printable(pipeline_->describeChoice(payload)) +
            " asked for");
  pendingWarp_ = Warp{};
  pipeline_->select(payload);
}

void Session::phoneMessage(MsgType type, ByteView payload) {
  if (type == MsgType::phoneState) {
    const JsonValue object = jsonObject(payload);
    auto sharing = object.find("sharing");
    phoneSharing_ = sharing != object.end() && sharing->is_boolean() && sharing->get<bool>();
  }
  // The frame is acknowledged before anyone sees it, so the phone's pacing never waits on the
  // host's window.
  if (type == MsgType::phoneVideoFrame && payload.size() >= 4) {
    sendRaw(byteOf(MsgType::phoneAck), payload.first(4));
  }
  if (onPhone) onPhone(shared_from_this(), type, Bytes(payload.begin(), payload.end()));
}

void Session::updateGet(ByteView payload) {
  ByteReader reader(payload);
  const std::uint32_t build = reader.u32();
  const std::uint32_t offset = reader.u32();
  const std::uint32_t length = reader.u32();
  Bytes chunk;
  UpdateSource* updates = host_.updates();
  if (updates) {
    if (auto bytes = updates->chunk(build, offset, std::min(length, kUpdateChunkLimit))) {
      chunk = std::move(*bytes);
      if (chunk.size() > kUpdateChunkLimit) chunk.resize(kUpdateChunkLimit);
    }
  } else {
    Log::debug("session " + remote + ": no update store; update chunk answered empty");
  }
  sendRaw(byteOf(MsgType::updateChunk), ByteWriter().u32(build).u32(offset).bytes(chunk).data());
  if (!updates || chunk.empty()) return;
  if (auto release = updates->phone(); release && onUpdateProgress) {
    onUpdateProgress(shared_from_this(), build,
                     static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(chunk.size()),
                     release->size);
  }
}

void Session::telemetry(ByteView payload) {
  std::optional<PipelineStages> stages;
  if (pipeline_) stages = pipeline_->lastStages();
  const TelemetryReport report = TelemetryReport::read(jsonObject(payload), stages);
  for (const auto& line : report.lines) Log::info(line);
  if (report.latencyShown && onTelemetry) {
    onTelemetry(shared_from_this(), report.latencyShown->first, report.latencyShown->second);
  }
}

// --- Services --------------------------------------------------------------------------------

StreamPipelinePort* Session::ensurePipeline() {
  if (pipeline_) return pipeline_.get();
  std::weak_ptr<Session> weak = weak_from_this();
  StreamPipelineWiring wiring;
  wiring.queue = queue_;
  wiring.relayed = relayed;
  // The stream's records share the link with a large record going to the peer, rather than
  // wait behind it: what a new frame waits behind is the transport and the stream's own lane.
  wiring.pendingBytes = [weak]() -> std::size_t {
    auto self = weak.lock();
    return self ? self->sender_.aheadOfStream() : 0;
  };
  wiring.send = [weak](MsgType type, Bytes payload) {
    if (auto self = weak.lock()) self->sendOn(byteOf(type), payload, LinkSender::Lane::stream);
  };
  wiring.onTarget = [weak](DisplayId display, bool newChoice) {
    if (auto self = weak.lock()) self->targetApplied(display, newChoice);
  };
  wiring.onDisplays = [weak](DisplaysAnnouncement announcement) {
    if (auto self = weak.lock()) self->announceDisplays(std::move(announcement));
  };
  wiring.onStats = [weak](const StreamStats& stats) {
    if (auto self = weak.lock(); self && self->onStats) self->onStats(self, stats);
  };
  wiring.onStatus = [weak](JsonValue extra) {
    if (auto self = weak.lock()) self->sendStatus(extra);
  };
  pipeline_ = host_.makePipeline(std::move(wiring));
  if (!pipeline_) {
    if (!saidNoPipeline_) {
      Log::debug("session " + remote + ": no stream pipeline on this host; stream records dropped");
    }
    saidNoPipeline_ = true;
    return nullptr;
  }
  if (relayed) pipeline_->limitStartingBitrate(StreamPipelinePort::kRelayStartBitrate);
  return pipeline_.get();
}

void Session::dropPipeline() {
  if (pipeline_) pipeline_->stop();
  pipeline_.reset();
  refreshVisible();
}

void Session::targetApplied(DisplayId display, bool newChoice) {
  std::optional<Warp> warp;
  if (newChoice) {
    warp = pendingWarp_;
    pendingWarp_.reset();
  }
  InputInjector& input = host_.input();
  input.queue().async([injector = input.shared_from_this(), display, warp, disabled = noInput()] {
    injector->setTargetDisplay(display);
    if (!warp) return;
    if (disabled) {
      Log::info(std::string(kNoInput) + "pointer onto display " + std::to_string(display));
      return;
    }
    injector->warp(display, warp->point);
  });
}

void Session::announceDisplays(DisplaysAnnouncement announcement) {
  if (phase() != Phase::established || !pipeline_) return;
  std::string line = "session " + remote + ": displays " + std::to_string(announcement.count) +
                     ", showing " +
                     (announcement.showing == 0 ? std::string("a virtual one")
                                                : std::to_string(announcement.showing));
  if (announcement.preferred) {
    line += " (asked for " + printable(announcement.preferred->substr(0, 8)) + ")";
  }
  Log::info(line);
  sendRaw(byteOf(MsgType::displays), announcement.payload);
}

void Session::follow(DisplayId display, double frameX, double frameY, double frameWidth,
                     double frameHeight) {
  queue_->async([self = shared_from_this(), display, frameX, frameY, frameWidth, frameHeight] {
    if (self->phase() != Phase::established || self->streamEnded_ || !self->pipeline_) return;
    if (!self->pipeline_->follow(display)) return;
    // Kept 2 points inside the display when the pointer moves (InputInjector::warp).
    self->pendingWarp_ = Warp{std::make_pair(frameX + frameWidth / 2, frameY + frameHeight / 2)};
  });
}

namespace {

// One look for the front window of a followed application; again every kFollowAppRetry until
// `deadline`. Runs on the locator's queue and touches only what it carries.
void lookForApp(std::weak_ptr<Session> session, AppWindowLocator& locator, std::int32_t app,
                std::vector<DisplayId> displays, MonoTime deadline) {
  // A closed link has nothing to move.
  if (auto self = session.lock(); !self || self->phase() == Session::Phase::closed) return;
  if (auto frame = locator.frontWindow(app)) {
    if (auto display = locator.displayFor(*frame, displays)) {
      if (auto self = session.lock()) {
        self->follow(*display, frame->x, frame->y, frame->width, frame->height);
      }
      return;
    }
  }
  if (locator.queue().clock().now() >= deadline) return;
  locator.queue().after(
      Session::kFollowAppRetry, [session = std::move(session), &locator, app,
                                 displays = std::move(displays), deadline]() mutable {
        lookForApp(std::move(session), locator, app, std::move(displays), deadline);
      });
}

}  // namespace

void Session::follow(std::int32_t app, Duration after, Duration wait) {
  AppWindowLocator* locator = host_.appWindows();
  if (!locator) {
    Log::debug("session " + remote + ": no window locator; not following process " +
               std::to_string(app));
    return;
  }
  after = std::max(after, Duration::zero());
  wait = std::max(wait, Duration::zero());
  const MonoTime deadline = locator->queue().clock().now() + after + wait;
  locator->queue().async([weak = weak_from_this(), locator, app, after, deadline] {
    // The displays are the ones of this moment; one that appears later is not considered.
    std::vector<DisplayId> displays = locator->pickableDisplays();
    if (displays.size() < 2) return;
    locator->queue().after(
        after, [weak, locator, app, displays = std::move(displays), deadline]() mutable {
          lookForApp(std::move(weak), *locator, app, std::move(displays), deadline);
        });
  });
}

void Session::topologyChanged() {
  queue_->async([self = shared_from_this()] {
    if (self->pipeline_) self->pipeline_->displaysChanged();
  });
}

void Session::updatesChanged() {
  queue_->async([self = shared_from_this()] { self->offerUpdate(); });
}

bool Session::offersPhoneUpdate(std::string_view kind, std::string_view edition) {
  return edition == "personal" && !isComputer(kind);
}

bool Session::offerUpdate() {
  if (phase() != Phase::established || phoneBuildValue_ <= 0 ||
      !offersPhoneUpdate(client().kind, phoneEdition_)) {
    return false;
  }
  UpdateSource* updates = host_.updates();
  if (!updates) return false;
  const auto release = updates->phone();
  if (!release) return false;
  if (phoneBuildValue_ >= release->build || release->build == offeredBuild_) return false;
  offeredBuild_ = release->build;
  JsonValue offer = JsonValue::object();
  offer["version"] = release->version;
  offer["build"] = release->build;
  offer["size"] = release->size;
  offer["sha256"] = release->sha256;
  offer["entries"] = updates->entries(phoneBuildValue_);
  sendRaw(byteOf(MsgType::updateInfo), jsonData(offer));
  Log::info("session " + remote + ": offered phone update " + printable(release->version) + " (" +
            std::to_string(release->build) + ")");
  return true;
}

void Session::checkForUpdate(const JsonValue& request) {
  if (auto build = request.find("build");
      build != request.end() && (build->is_number_integer() || build->is_number_unsigned())) {
    const auto value = jsonInteger<std::int64_t>(*build).value_or(0);
    if (value > 0) phoneBuildValue_ = value;
  }
  if (auto edition = request.find("edition"); edition != request.end() && edition->is_string()) {
    phoneEdition_ = edition->get<std::string>();
  }
  {
    std::lock_guard lock(visibleMutex_);
    snapshot_.phoneBuild = saturating<int>(phoneBuildValue_);
    if (auto version = request.find("version"); version != request.end() && version->is_string()) {
      snapshot_.phoneVersion = boundedText(version->get<std::string>(), kMaxPeerName);
    }
  }
  offeredBuild_ = 0;
  if (offerUpdate()) return;
  JsonValue reply = JsonValue::object();
  reply["upToDate"] = true;
  if (phoneEdition_ == "personal" && !isComputer(client().kind)) {
    if (UpdateSource* updates = host_.updates()) {
      if (auto release = updates->phone()) {
        reply["version"] = release->version;
        reply["build"] = release->build;
      }
    }
  }
  sendRaw(byteOf(MsgType::updateInfo), jsonData(reply));
  Log::info("session " + remote + ": update check from build " + std::to_string(phoneBuildValue_) +
            ": up to date");
}

void Session::claimInput() {
  InputInjector& input = host_.input();
  // The owner now, not on the input queue's next turn: this link's first input can come before
  // that turn, and was dropped as another link's. And the owner before the release below is
  // posted: a turn of the former owner's input that runs after the release fails the owner's
  // check, so nothing it presses outlives the release.
  const auto owner = input.owner();
  input.setOwner(id);
  // Nothing the previous owner's peer held stays down: released on the input queue, behind
  // whatever of the former owner's input already passed the check there, and before any input of
  // this link's.
  if (owner && *owner != id) {
    input.queue().async([injector = input.shared_from_this()] { injector->releaseAll(); });
  }
}

void Session::logIgnoredInput(MsgType type, ByteView payload) {
  if (!Log::verbose() || !isInputMessage(type)) return;
  if (type == MsgType::mouseAbs || type == MsgType::mouseRel) {
    // At most four lines a second, each counting the moves it stands for.
    ++ignoredMoves_;
    const MonoTime now = queue_->clock().now();
    if (lastMoveLog_ && now - *lastMoveLog_ <= kMoveLogInterval) return;
    lastMoveLog_ = now;
  }
  if (type == MsgType::scroll) {
    if (auto* dryRun = host_.scrollDryRun()) {
      dryRun->receive(floatAt(payload, 0), floatAt(payload, 4),
                      static_cast<std::uint8_t>(fieldAt(payload, 8, 1)),
                      static_cast<std::uint8_t>(fieldAt(payload, 9, 1)));
    } else if (!saidNoDryRun_) {
      saidNoDryRun_ = true;
      Log::debug("session " + remote + ": no scroll dry run on this host; scrolls only logged");
    }
  }
  if (auto description = describeIgnoredInput(type, payload, ignoredMoves_)) {
    Log::info(kNoInput + *description);
  }
  if (type == MsgType::mouseAbs || type == MsgType::mouseRel) ignoredMoves_ = 0;
}

bool Session::noInput() const { return dependencies_.inputDisabled.value_or(inputDisabled()); }

void Session::refreshVisible() {
  const bool video = pipeline_ && pipeline_->videoOn();
  backlog_.store(queuedBytes());
  std::lock_guard lock(visibleMutex_);
  snapshot_.video = video;
}

// --- FileLink ----------------------------------------------------------------------------------

void Session::send(std::uint8_t op, FilePayload payload) {
  if (op >= kFileOpCount) return;
  // Held by a pointer: a queued task must be copyable, the payload is not. A lent chunk goes back
  // to its shelf once sealed.
  queue_->async(
      [self = shared_from_this(), op, payload = std::make_shared<FilePayload>(std::move(payload))] {
        self->sendRaw(fileOpByte(FileOpDirection::hostToClient, op), payload->view());
        *payload = FilePayload();
      });
}

bool Session::filesHello() const { return snapshot().saidFilesHello; }

FileLink::Pressure Session::filePressure() const {
  return Pressure{static_cast<std::int64_t>(backlog_.load()), snapshot().video};
}

std::string Session::fileLinkName() const { return snapshot().name; }

bool Session::fileLinkToComputer() const { return isComputer(client().kind); }

bool Session::fileLinkDrivesInput() const { return ownsInput(host_.input(), id); }

}  // namespace tessaranth
