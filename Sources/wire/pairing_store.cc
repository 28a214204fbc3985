#include "wire/pairing_store.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/serial_queue.h"
#include "wire/json.h"
#include "wire/json_decoder.h"
#include "wire/log.h"
#include "wire/pairing_code.h"
#include "wire/peer_text.h"
#include "wire/printable.h"
#include "wire/stored_encoding.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

constexpr std::size_t kHostIdLength = 16;
constexpr std::size_t kRelaySecretLength = 32;
constexpr std::size_t kDeviceKeyLength = 32;

// Names and kinds come from peers; the file must stay valid JSON whatever they sent, so bytes
// that are not UTF-8 become U+FFFD here rather than making a later save impossible.
std::string validUtf8(std::string text) {
  std::string_view rest = text;
  std::string out;
  bool changed = false;
  while (!rest.empty()) {
    const std::size_t length = utf8::sequenceLength(rest);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      rest.remove_prefix(1);
      changed = true;
      continue;
    }
    out += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return changed ? out : text;
}

// The form addDevice writes: 16 bytes as 32 lower-case hexadecimal digits.
bool isStoredDeviceId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::shared_ptr<PairingStore> PairingStore::create(std::filesystem::path directory,
                                                   Executor& observerQueue,
                                                   Dependencies dependencies) {
  auto store = std::make_shared<PairingStore>(Token(), std::move(directory), observerQueue,
                                              std::move(dependencies));
  store->load();
  return store;
}

std::shared_ptr<PairingStore> PairingStore::create(std::filesystem::path directory,
                                                   Executor& observerQueue) {
  return create(std::move(directory), observerQueue, Dependencies());
}

PairingStore::PairingStore(Token, std::filesystem::path directory, Executor& observerQueue,
                           Dependencies dependencies)
    : file_(directory / kFileName),
      observerQueue_(observerQueue),
      clock_(std::move(dependencies.clock)),
      files_(std::move(dependencies.files)),
      writerQueue_(std::move(dependencies.writer)),
      writer_(std::make_shared<LatestFileWriter<State>>(file_, files_, &PairingStore::encode,
                                                        "pairing: could not save pairing.json: ")) {
  if (!writerQueue_) writerQueue_ = SerialQueue::make("tessaranth.pairing", clock_);
}

PairingStore::~PairingStore() {
  if (!writerQueue_->isCurrent()) writerQueue_->sync([] {});
}

void PairingStore::load() {
  // A folder that cannot be made shows up as a read or write error below, with its reason.
  files_->createDirectories(file_.parent_path());

  std::optional<State> loaded;
  std::size_t dropped = 0;
  const PrivateFiles::ReadResult read = files_->read(file_);
  if (read.contents) {
    std::string problem;
    loaded = decode(*read.contents, problem, dropped);
    if (!loaded) {
      const auto unixTime =
          std::chrono::duration_cast<std::chrono::seconds>(clock_->wallNow().time_since_epoch())
              .count();
      std::filesystem::path aside = file_;
      aside += ".corrupt-" + std::to_string(unixTime);
      if (auto error = files_->rename(file_, aside)) {
        savesEnabled_ = false;
        Log::info("pairing: pairing.json is damaged (" + problem +
                  ") and could not be kept aside (" + error->describe() +
                  "); using a new identity for this run and saving nothing");
      } else {
        Log::info("pairing: pairing.json is damaged (" + problem + "); kept it as " +
                  aside.filename().string() + " and started a new identity");
      }
    }
  } else if (read.error) {
    savesEnabled_ = false;
    Log::info(
        "pairing: cannot read pairing.json (" + read.error->describe() +
        "); using a new identity for this run and saving nothing, so the file stays as it is");
  }

  bool newRelaySecret = false;
  {
    std::lock_guard lock(mutex_);
    if (loaded) {
      state_ = std::move(*loaded);
    } else {
      state_.hostId = randomBytes(kHostIdLength);
    }
    // The host identity's length is left as found: peers already know this host by it.
    if (!state_.relaySecret || state_.relaySecret->size() != kRelaySecretLength) {
      state_.relaySecret = randomBytes(kRelaySecretLength);
      newRelaySecret = true;
    }
    issueCodeLocked();
  }
  // Rewritten at every start, also when nothing changed; except that a file with dropped devices
  // stays as it is until the store next changes, so a start alone never erases them. A new relay
  // secret is saved all the same: the relay room must not change at every start.
  if (dropped == 0 || newRelaySecret) save();
}

void PairingStore::issueCodeLocked() {
  code_ = PairingCode::generate();
  codeIssuedAt_ = clock_->now();
}

void PairingStore::refreshCodeLocked() {
  if (!pairingInFlight_ && clock_->now() - codeIssuedAt_ > kCodeLifetime) issueCodeLocked();
}

PairingStore::CurrentCode PairingStore::currentCode() {
  std::lock_guard lock(mutex_);
  refreshCodeLocked();
  // The life runs on the monotonic clock; the wall date is only for showing it.
  const Duration remaining = codeIssuedAt_ + kCodeLifetime - clock_->now();
  return {code_, clock_->wallNow() + std::chrono::duration_cast<WallTime::duration>(remaining)};
}

void PairingStore::rotateCode() {
  {
    std::lock_guard lock(mutex_);
    if (!pairingInFlight_) issueCodeLocked();
  }
  notify();
}

std::optional<std::string> PairingStore::beginPairingAttempt() {
  std::lock_guard lock(mutex_);
  refreshCodeLocked();
  if (pairingInFlight_) return std::nullopt;
  pairingInFlight_ = true;
  return code_;
}

void PairingStore::endPairingAttempt() {
  {
    std::lock_guard lock(mutex_);
    pairingInFlight_ = false;
    issueCodeLocked();
  }
  notify();
}

std::optional<PairedDevice> PairingStore::device(ByteView id) const {
  const std::string wanted = hex(id);
  std::lock_guard lock(mutex_);
  for (const auto& device : state_.devices) {
    if (device.id == wanted) return device;
  }
  return std::nullopt;
}

PairedDevice PairingStore::newDevice(ByteView id, std::string name) const {
  const WallTime now = StoredEncoding::storedPrecision(clock_->wallNow());
  return PairedDevice{
      hex(id), validUtf8(std::move(name)), randomBytes(kDeviceKeyLength), now, now, std::nullopt};
}

void PairingStore::putDeviceLocked(const PairedDevice& device) {
  std::erase_if(state_.devices, [&](const PairedDevice& d) { return d.id == device.id; });
  state_.devices.push_back(device);
}

PairedDevice PairingStore::addDevice(ByteView id, std::string name) {
  PairedDevice device = newDevice(id, std::move(name));
  {
    std::lock_guard lock(mutex_);
    putDeviceLocked(device);
  }
  save();
  notify();
  return device;
}

PairedDevice PairingStore::completePairing(
    ByteView id, std::string name, const std::function<void(const PairedDevice&)>& announce) {
  PairedDevice device = newDevice(id, std::move(name));
  {
    std::lock_guard lock(mutex_);
    putDeviceLocked(device);
    pairingInFlight_ = false;
    issueCodeLocked();
  }
  if (announce) {
    try {
      announce(device);
    } catch (...) {
      save();
      notify();
      throw;
    }
  }
  save();
  notify();
  return device;
}

void PairingStore::touch(std::string_view id, std::optional<std::string> name,
                         std::optional<std::string> kind) {
  const WallTime now = StoredEncoding::storedPrecision(clock_->wallNow());
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(state_.devices.begin(), state_.devices.end(),
                           [&](const PairedDevice& d) { return d.id == id; });
    if (it != state_.devices.end()) {
      it->lastSeen = now;
      if (name && !name->empty()) it->name = validUtf8(std::move(*name));
      if (kind) it->kind = validUtf8(std::move(*kind));
    }
  }
  save();
  notify();
}

void PairingStore::remove(std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(state_.devices, [&](const PairedDevice& d) { return d.id == id; });
  }
  save();
  notify();
}

void PairingStore::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

Bytes PairingStore::hostId() const {
  std::lock_guard lock(mutex_);
  return state_.hostId;
}

std::vector<PairedDevice> PairingStore::devices() const {
  std::lock_guard lock(mutex_);
  return state_.devices;
}

Bytes PairingStore::relaySecret() const {
  std::lock_guard lock(mutex_);
  return state_.relaySecret.value_or(Bytes{});
}

bool PairingStore::relayEnabled() const {
  std::lock_guard lock(mutex_);
  return state_.relayOff != true;
}

void PairingStore::setRelayEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    if (enabled) {
      state_.relayOff.reset();
    } else {
      state_.relayOff = true;
    }
  }
  save();
}

void PairingStore::save() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (!savesEnabled_) return;
    // Handed over under the lock, so snapshots reach the writer in the order of the changes.
    schedule = writer_->offer(state_);
  }
  if (schedule) writerQueue_->async([writer = writer_] { writer->writeNewest(); });
}

void PairingStore::notify() {
  observerQueue_.async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void()> onChange;
    {
      std::lock_guard lock(self->mutex_);
      onChange = self->onChange_;
    }
    if (onChange) onChange();
  });
}

std::string PairingStore::encode(const State& state) {
  JsonValue devices = JsonValue::array();
  for (const auto& device : state.devices) {
    JsonValue entry = {
        {"id", device.id},
        {"name", device.name},
        {"key", StoredEncoding::base64(device.key)},
        {"pairedAt", StoredEncoding::referenceSeconds(device.pairedAt)},
    };
    if (device.lastSeen) entry["lastSeen"] = StoredEncoding::referenceSeconds(*device.lastSeen);
    if (device.kind) entry["kind"] = *device.kind;
    devices.push_back(std::move(entry));
  }
  // Moved in: copying the list built the bulk of the file twice on every save.
  JsonValue root = {{"hostId", StoredEncoding::base64(state.hostId)},
                    {"devices", std::move(devices)}};
  if (state.relaySecret) root["relaySecret"] = StoredEncoding::base64(*state.relaySecret);
  if (state.relayOff == true) root["relayOff"] = true;
  std::string text = jsonText(root);
  // The writer's fallback for an unwritable value is "{}"; writing that would erase every key.
  if (text == "{}") return {};
  return text;
}

std::optional<PairingStore::State> PairingStore::decode(ByteView contents, std::string& problem,
                                                        std::size_t& dropped) {
  dropped = 0;
  const std::optional<JsonValue> parsed = parseJson(contents);
  if (!parsed) {
    problem = "not valid JSON";
    return std::nullopt;
  }
  const JsonValue& root = *parsed;
  if (!root.is_object()) {
    problem = "not a JSON object";
    return std::nullopt;
  }
  JsonDecoder decoder(problem);
  State state;
  std::optional<Bytes> hostId;
  if (!decoder.bytes(root, "hostId", true, hostId)) return std::nullopt;
  state.hostId = std::move(*hostId);
  // Other lengths are kept (peers already know this host by them); an empty one is no identity.
  if (state.hostId.empty()) {
    problem = "\"hostId\" is empty";
    return std::nullopt;
  }
  if (!decoder.bytes(root, "relaySecret", false, state.relaySecret)) return std::nullopt;
  if (const JsonValue* relayOff = decoder.member(root, "relayOff", false)) {
    if (!relayOff->is_boolean()) {
      problem = "\"relayOff\" has the wrong type";
      return std::nullopt;
    }
    // false reads like an absent switch, and is not written back.
    if (relayOff->get<bool>()) state.relayOff = true;
  }

  const JsonValue* devices = decoder.member(root, "devices", true);
  if (!devices) return std::nullopt;
  if (!devices->is_array()) {
    problem = "\"devices\" has the wrong type";
    return std::nullopt;
  }
  for (const JsonValue& entry : *devices) {
    if (!entry.is_object()) {
      problem = "a device is not an object";
      return std::nullopt;
    }
    PairedDevice device;
    std::optional<Bytes> key;
    std::optional<WallTime> pairedAt;
    if (!decoder.string(entry, "id", device.id) || !decoder.string(entry, "name", device.name) ||
        !decoder.bytes(entry, "key", true, key) ||
        !decoder.date(entry, "pairedAt", true, pairedAt) ||
        !decoder.date(entry, "lastSeen", false, device.lastSeen) ||
        !decoder.optionalString(entry, "kind", device.kind)) {
      return std::nullopt;
    }
    device.key = std::move(*key);
    device.pairedAt = *pairedAt;
    // Written by this program from a peer's introduction; a file from an older build may hold
    // what is no longer kept.
    device.name = peerText(device.name, kMaxPeerName);
    // A device the store could not have written is dropped alone: a short or empty key would
    // let anyone who knows the id (it travels in clear in every hello) resume as that device.
    const char* fault = nullptr;
    if (!isStoredDeviceId(device.id)) {
      fault = "its id is malformed";
    } else if (device.key.size() != kDeviceKeyLength) {
      fault = "its key is not 32 bytes";
    } else if (std::any_of(state.devices.begin(), state.devices.end(),
                           [&](const PairedDevice& d) { return d.id == device.id; })) {
      fault = "its id is already listed";
    }
    if (fault) {
      ++dropped;
      Log::info("pairing: dropped device " + printable(device.id.substr(0, 8)) +
                " from pairing.json: " + fault);
      continue;
    }
    state.devices.push_back(std::move(device));
  }
  return state;
}

}  // namespace tessaranth
