#include "session/session.h"

#include <cstdlib>
#include <utility>

#include "platform/machine_info.h"
#include "session/input_injector.h"
#include "wire/crypto.h"
#include "wire/hello.h"
#include "wire/log.h"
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

// How a record's first byte reads in a log line.
std::string recordName(std::uint8_t byte) {
  if (auto type = msgTypeFrom(byte)) return std::string(msgTypeName(*type));
  if (auto op = fileOpNumber(FileOpDirection::clientToHost, byte)) {
    return "file operation " + std::to_string(*op);
  }
  return "unknown type " + std::to_string(byte);
}

}  // namespace

Session::Dependencies Session::Dependencies::system() {
  // The firmware's model does not change while the program runs.
  static const std::optional<std::string> model = modelName();
  return Dependencies{LinuxStatusProbe::system(), model, currentDesktop()};
}

const std::vector<std::string>& Session::capabilities() {
  static const std::vector<std::string> caps = {
      "buttons",  "gestures", "release", "keyRepeat", "clipboardImage",
      "takeover", "regions",  "windows", "displays",  "fling"};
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
    : id(makeUuid()),
      remote(printable(transport->remoteDescription())),
      relayed(transport->isRelayed()),
      conn_(std::move(transport)),
      queue_(std::move(queue)),
      host_(host),
      dependencies_(std::move(dependencies)),
      lastHeard_(queue_->clock().now()) {}

Session::~Session() { watchdog_.cancel(); }

void Session::start() {
  std::weak_ptr<Session> weak = weak_from_this();
  conn_->onFrame = [weak](Bytes frame) {
    if (auto self = weak.lock()) self->received(std::move(frame));
  };
  conn_->onClose = [weak](std::optional<LinkError> error) {
    if (auto self = weak.lock()) self->closed(std::move(error));
  };
  conn_->setMaxFrameLength(kHandshakeFrameLimit);
  conn_->start();
  watchdog_ = queue_->every(std::chrono::seconds(1), [weak] {
    if (auto self = weak.lock()) self->checkAlive();
  });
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

void Session::sendAsync(MsgType type, Bytes payload) {
  queue_->async([self = shared_from_this(), type, payload = std::move(payload)] {
    self->sendRaw(byteOf(type), payload);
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
  // No stream pipeline exists yet, and without one the display mode is "mirror".
  status["displayMode"] = "mirror";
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
  lastHeard_ = queue_->clock().now();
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
  // A pairing by code that did not complete still retires its code.
  if (wasPairing) {
    pairing_ = false;
    host_.store().endPairingAttempt();
    std::string why = pairingEnd_.value_or(error ? "the link failed during pairing"
                                                 : "the peer closed during pairing");
    Log::info("session " + remote + ": pairing by code failed (" + why + ")");
  }
  InputInjector& input = host_.input();
  input.queue().async([input = input.weak_from_this(), id = id] {
    auto injector = input.lock();
    if (!injector || injector->owner() != id) return;
    injector->releaseAll();
    injector->setOwner(std::nullopt);
  });
  // A failure the session raised itself reads as it was logged when it happened: a cipher's
  // error travels as a bad message, but is one failure with one name.
  std::string because;
  if (error) because = failure_ && failure_->first == *error ? failure_->second : error->describe();
  Log::info("session " + remote + ": closed " + because);
  if (onClosed) onClosed(shared_from_this());
}

void Session::checkAlive() {
  Duration limit = kSilenceHandshake;
  if (phase() == Phase::established) {
    limit = kSilenceEstablished;
  } else if (pairing_) {
    limit = kSilencePairing;
  }
  if (queue_->clock().now() - lastHeard_ <= limit) return;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  Log::info("session " + remote + ": silent for " + std::to_string(whole) + "s");
  if (pairing_) pairingEnd_ = "silent for " + std::to_string(whole) + "s";
  conn_->close();
}

void Session::sendRaw(std::uint8_t type, ByteView payload) {
  if (phase() != Phase::established || !tx_) return;
  Bytes plain;
  plain.reserve(payload.size() + 1);
  plain.push_back(type);
  plain.insert(plain.end(), payload.begin(), payload.end());
  Bytes sealed;
  try {
    sealed = tx_->seal(plain);
  } catch (const CryptoError& error) {
    fail(WireError::badMessage(error.describe()), error.describe());
    return;
  }
  conn_->send(std::move(sealed));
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

  const auto ephemeral = crypto::P256PrivateKey::generate();
  Hello reply;
  reply.modeOrStatus = static_cast<std::uint8_t>(Hello::Status::accepted);
  reply.identity = store.hostId();
  reply.publicKey = ephemeral.publicKey();
  reply.random = randomBytes(Hello::kRandomLength);
  Bytes serverHello = reply.encode();

  const Bytes shared = ephemeral.sharedSecret(hello.publicKey);
  keys_.emplace(shared, psk, frame, serverHello);
  pendingDeviceId_ = hello.identity;

  conn_->send(std::move(serverHello));
  conn_->send(keys_->serverFinished);
  setPhase(Phase::finished);
}

void Session::clientFinished(const Bytes& frame) {
  if (!keys_ || !constantTimeEqual(frame, keys_->clientFinished)) {
    if (pairing_) pairingEnd_ = "wrong pairing code";
    throw WireError::badMessage(pairing_ ? "wrong pairing code" : "authentication failed");
  }
  tx_ = std::make_unique<RecordCipher>(keys_->s2c);
  rx_ = std::make_unique<RecordCipher>(keys_->c2s);
  setPhase(Phase::established);
  // The peer has proved its key: from here it may send full-size records.
  conn_->setMaxFrameLength(FrameTransport::kMaxFrameLength);

  if (pairing_) {
    PairingStore& store = host_.store();
    // The client names itself later, in its client information, which renames the device.
    device_ = store.addDevice(pendingDeviceId_, snapshot().name);
    {
      std::lock_guard lock(visibleMutex_);
      snapshot_.deviceId = device_->id;
    }
    pairing_ = false;
    pairedOnThisLink_ = true;
    store.endPairingAttempt();

    Bytes paired = device_->key;
    const Bytes info = jsonData(pairedInfo());
    paired.insert(paired.end(), info.begin(), info.end());
    sendRaw(byteOf(MsgType::paired), paired);
    Log::info("session " + remote + ": paired new device " + shortId(device_));
  }
  // Sorted keys: peers that compare or cache the host's description see one byte form.
  sendRaw(byteOf(MsgType::hostInfo), jsonSortedData(hostInfo()));
  Log::info("session " + remote + ": established with " + shortId(device_));
  if (onEstablished) onEstablished(shared_from_this());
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

void Session::record(const Bytes& frame) {
  if (!rx_) return;
  const Bytes plain = rx_->open(frame);
  if (plain.empty()) return;
  Log::debug([&] {
    return "session " + remote + ": dropped " + recordName(plain.front()) + " (" +
           std::to_string(plain.size() - 1) + " bytes)";
  });
}

}  // namespace tessaranth
