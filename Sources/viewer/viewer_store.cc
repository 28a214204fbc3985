/*
 * Keeps the paired hosts, their keys and the device id in memory and mirrors them to a JSON file.
 * Loading fills the state once; after that each change is made under the lock, and save() then
 * offers the state to the writer, whose queue writes the file and announces the change on the main
 * queue. Keys take a second path through the keyring, with the file as the fallback. Keyring calls
 * run without the lock, so a removal can slip in between; a count of removals per host, read
 * before the call and compared after it, detects that.
 */
#include "viewer/viewer_store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <utility>

#include "base/serial_queue.h"
#include "wire/json.h"
#include "wire/json_decoder.h"
#include "wire/log.h"
#include "wire/number.h"
#include "wire/peer_text.h"
#include "wire/printable.h"
#include "wire/stored_encoding.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// Checked when the file is decoded, and used as the length of a freshly drawn id, so what a fresh
// state saves passes its own check on the next start.
constexpr std::size_t kDeviceIdLength = 16;
constexpr std::size_t kKeyLength = 32;
// linked() puts the newest address first and cuts from the end, so the addresses used longest ago
// are the ones dropped.
constexpr std::size_t kMaxAddresses = 8;
// The keyring answers every call within its own bound (5 s); this only ends a wait whose answer
// can no longer come (the keyring was torn down under the call).
constexpr auto kKeyringWait = std::chrono::seconds(10);

// Runs work on the thread that hands it over: the keyring's answer to a waiting key lookup is
// taken on the keyring's thread, which only fulfils a promise there. Stateless.
class InlineExecutor final : public Executor {
 public:
  const std::string& name() const override { return name_; }
  Clock& clock() const override { return *clock_; }
  // The work has finished before the call returns, so anything handed over here must be short and
  // must not wait for the thread it runs on.
  void async(std::function<void()> work) override { work(); }
  void sync(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return false; }

 private:
  const std::string name_ = "tessaranth.viewer.inline";
  const std::shared_ptr<Clock> clock_ = Clock::system();
};

Executor& inlineExecutor() {
  static InlineExecutor executor;
  return executor;
}

// Peers choose names and addresses; the file must stay valid JSON whatever they sent.
std::string validText(const std::string& text) { return utf8::lenientText(text); }
// Keeps "none" apart from an empty text, so encode() can leave an absent field out of the file.
std::optional<std::string> validText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return validText(*text);
}

// A host paired at 10:00 and never linked therefore ranks ahead of one last linked at 09:00.
WallTime linkDate(const ViewerHost& host) { return host.lastLinked.value_or(host.pairedAt); }

}  // namespace

std::shared_ptr<ViewerStore> ViewerStore::create(std::filesystem::path directory, Executor& main,
                                                 std::shared_ptr<ViewerKeyring> keyring,
                                                 Dependencies dependencies) {
  auto store = std::make_shared<ViewerStore>(Token(), std::move(directory), main,
                                             std::move(keyring), std::move(dependencies));
  // Loading waits until the shared pointer owns the store: a fresh state is saved at once, and
  // save() takes weak_from_this(), which would be empty inside the constructor, so that save could
  // not be announced.
  store->load();
  return store;
}

std::shared_ptr<ViewerStore> ViewerStore::create(std::filesystem::path directory, Executor& main,
                                                 std::shared_ptr<ViewerKeyring> keyring) {
  return create(std::move(directory), main, std::move(keyring), Dependencies());
}

// The writer is built from file_ and files_, so both must stay declared ahead of it in the class;
// members are initialised in the order of declaration, not of this list.
ViewerStore::ViewerStore(Token, std::filesystem::path directory, Executor& main,
                         std::shared_ptr<ViewerKeyring> keyring, Dependencies dependencies)
    : file_(directory / kFileName),
      main_(main),
      keyring_(std::move(keyring)),
      clock_(std::move(dependencies.clock)),
      files_(std::move(dependencies.files)),
      writerQueue_(std::move(dependencies.writer)),
      writer_(std::make_shared<LatestFileWriter<State>>(file_, files_, &ViewerStore::encode,
                                                        "viewer: could not save viewer.json: ")) {
  if (!writerQueue_) writerQueue_ = SerialQueue::make("tessaranth.viewer.store", clock_);
}

ViewerStore::~ViewerStore() {
  // On a serial queue the empty task runs after the saves already queued, so its return means they
  // are done. The wait is skipped on the writer queue itself: a save task locks a strong pointer
  // for notify() and may drop the last one there, and waiting would then be the queue waiting for
  // itself.
  if (!writerQueue_->isCurrent()) writerQueue_->sync([] {});
}

// Every path ends with a usable state. A missing file leaves `loaded` empty without a log line; an
// unreadable or undecodable one does so after being moved aside. Both then get a new device id and
// no hosts.
void ViewerStore::load() {
  // A folder that cannot be made shows up as a write error, with its reason.
  files_->createDirectories(file_.parent_path());

  std::optional<State> loaded;
  const PrivateFiles::ReadResult read = files_->read(file_);
  if (!read.missing) {
    std::string problem;
    if (read.contents) {
      loaded = decode(*read.contents, problem);
    } else {
      problem = read.error ? read.error->describe() : "unreadable";
    }
    if (!loaded) {
      // Kept for the user (and for the keys it may hold) before the fresh state replaces it.
      const std::filesystem::path aside = file_.parent_path() / kUnusableName;
      // The rename comes before the save below, which writes to the same path and would otherwise
      // replace the old contents. A failed rename is logged but does not stop the start.
      if (auto error = files_->rename(file_, aside)) {
        Log::info("viewer: viewer.json is unusable (" + problem + ") and could not be kept (" +
                  error->describe() + "); starting afresh");
      } else {
        Log::info("viewer: viewer.json is unusable (" + problem + "); kept it as " +
                  std::string(kUnusableName) + " and started afresh");
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (loaded) {
      state_ = std::move(*loaded);
    } else {
      state_.deviceId = randomBytes(kDeviceIdLength);
    }
  }
  // Saved straight away so that the new device id is the same at the next start, even if nothing
  // else changes. Called after the lock is released, because save() takes it again.
  if (!loaded) save();
}

Bytes ViewerStore::deviceId() const {
  std::lock_guard lock(mutex_);
  return state_.deviceId;
}

std::vector<ViewerHost> ViewerStore::hosts() const {
  std::vector<ViewerHost> hosts;
  {
    std::lock_guard lock(mutex_);
    hosts = state_.hosts;
  }
  // Sorts the copy, outside the lock; the stored order stays as it is in the file.
  std::stable_sort(hosts.begin(), hosts.end(), [](const ViewerHost& a, const ViewerHost& b) {
    return linkDate(a) > linkDate(b);
  });
  return hosts;
}

std::optional<ViewerHost> ViewerStore::host(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& host : state_.hosts) {
    if (host.id == id) return host;
  }
  return std::nullopt;
}

// Works in three steps: the cache under the lock, the keyring without it, then the result under
// the lock again. The lock is free during the wait, so other callers are not held up by a slow
// keyring.
ViewerStore::KeyLookup ViewerStore::lookupKey(const std::string& id) {
  if (main_.isCurrent()) {
    // Waiting here would stall every window for up to the keyring's bound.
    Log::info("viewer: a host key was asked for on the main queue");
    std::abort();
  }
  // Read in the same locked section as the cache miss, before the keyring is asked. A host that
  // was never removed has no entry and counts as 0.
  std::uint64_t removalsBefore = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto cached = keyCache_.find(id); cached != keyCache_.end()) return {cached->second};
    if (auto count = removals_.find(id); count != removals_.end()) removalsBefore = count->second;
  }
  // Shared with the callback, so an answer that arrives after the wait has ended still finds a
  // live promise to fulfil.
  auto promise = std::make_shared<std::promise<ViewerKeyring::Found>>();
  std::future<ViewerKeyring::Found> answer = promise->get_future();
  keyring_->read(id, inlineExecutor(),
                 [promise](ViewerKeyring::Found found) { promise->set_value(std::move(found)); });
  ViewerKeyring::Found found;
  if (answer.wait_for(kKeyringWait) == std::future_status::ready) {
    found = answer.get();
  } else {
    found.unreachable = "no answer in time";
  }

  std::lock_guard lock(mutex_);
  auto count = removals_.find(id);
  // With a count of 0 before and 1 now, the host was removed during the wait. The key just read is
  // neither returned nor cached, since caching it would bring back what remove() erased. The
  // answer is a plain "no key", not "unreachable".
  if ((count == removals_.end() ? 0 : count->second) != removalsBefore) return {};
  if (found.secret) {
    // A key is exactly 32 bytes; anything else in the item counts as no key.
    if (auto key = fromHex(*found.secret); key && key->size() == kKeyLength) {
      keyCache_[id] = *key;
      return {key};
    }
  }
  // Reached when the keyring had no usable key, and also when it could not be read, so a key kept
  // in the file still works while the keyring is locked.
  if (state_.fallbackKeys) {
    if (auto fallback = state_.fallbackKeys->find(id); fallback != state_.fallbackKeys->end()) {
      if (auto key = fromHex(fallback->second)) {
        keyCache_[id] = *key;
        return {key};
      }
    }
  }
  // Reported only after the fallback has failed too. Not cached, so the next lookup asks the
  // keyring again.
  if (found.unreachable) {
    // Never the key itself: only why the keyring could not be read.
    Log::info("viewer: the keyring could not be read (" + printable(*found.unreachable) + ")");
    return {std::nullopt, true};
  }
  return {};
}

void ViewerStore::linked(std::string_view id, const std::optional<std::string>& address) {
  const WallTime now = StoredEncoding::storedPrecision(clock_->wallNow());
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto host = std::find_if(state_.hosts.begin(), state_.hosts.end(),
                             [&](const ViewerHost& h) { return h.id == id; });
    if (host == state_.hosts.end()) return;
    // Compared with the entry after the edit, so a call that alters nothing causes no save and no
    // announcement.
    const ViewerHost before = *host;
    host->lastLinked = now;
    if (address) {
      const std::string given = validText(*address);
      // The given address is placed first and the old ones follow, minus repeats: A, B, C with B
      // given becomes B, A, C. With eight stored and a new one given, the list reaches nine and
      // the last is cut.
      std::vector<std::string> addresses{given};
      for (const auto& previous : host->addresses) {
        if (std::find(addresses.begin(), addresses.end(), previous) == addresses.end()) {
          addresses.push_back(previous);
        }
      }
      if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);
      host->addresses = std::move(addresses);
      host->lastAddress = given;
    }
    changed = *host != before;
  }
  // Outside the block above because save() locks the same mutex, which is not recursive; calling
  // it inside would deadlock.
  if (changed) save();
}

// Runs in two halves. This one tidies the fields, notes the removal count and starts the keyring
// write; finishAdd() stores the host once the answer is in. Until then the host does not appear in
// hosts() or host().
void ViewerStore::add(ViewerHost host, Bytes key, std::function<void(bool)> done) {
  host.id = validText(host.id);
  host.name = validText(host.name);
  for (auto& address : host.addresses) address = validText(address);
  host.lastAddress = validText(host.lastAddress);
  host.relayUrl = validText(host.relayUrl);
  host.os = validText(host.os);
  host.desktop = validText(host.desktop);
  // Brought to the precision used for storing, as linked() does with its dates, so times in memory
  // match those read back.
  host.pairedAt = StoredEncoding::storedPrecision(host.pairedAt);
  if (host.lastLinked) host.lastLinked = StoredEncoding::storedPrecision(*host.lastLinked);

  std::uint64_t removalsBefore = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto count = removals_.find(host.id); count != removals_.end()) {
      removalsBefore = count->second;
    }
  }
  // Separate copies, because the callback below moves `host` and `key`, and the order in which a
  // call's arguments are evaluated is not fixed.
  const std::string account = host.id;
  const std::string label = "Vembarlow: " + host.name;
  const std::string secret = hex(key);
  std::weak_ptr<ViewerStore> weak = weak_from_this();
  keyring_->write(account, label, secret, main_,
                  [weak, host = std::move(host), key = std::move(key), removalsBefore,
                   done = std::move(done)](std::optional<std::string> refusal) mutable {
                    auto self = weak.lock();
                    // Once the store is gone there is nothing to add to, and `done` does not run
                    // either.
                    if (!self) return;
                    // Copied before the host is moved into finishAdd(); the check for `done` needs
                    // it afterwards.
                    const std::string id = host.id;
                    self->finishAdd(std::move(host), std::move(key), removalsBefore,
                                    std::move(refusal));
                    if (done) done(self->host(id).has_value());
                  });
}

void ViewerStore::finishAdd(ViewerHost host, Bytes key, std::uint64_t removalsBefore,
                            std::optional<std::string> refusal) {
  if (refusal) Log::info("viewer: keyring write failed (" + printable(*refusal) + ")");
  {
    std::lock_guard lock(mutex_);
    auto count = removals_.find(host.id);
    // A remove() came between add() and this answer. For example, add() noted 0 and the count is
    // now 1: nothing is stored, and add() then finds no such host and reports false.
    if ((count == removals_.end() ? 0 : count->second) != removalsBefore) return;
    // Pairing the same computer again replaces its entry; without this, two entries would share an
    // id and host() would return the older one.
    std::erase_if(state_.hosts, [&](const ViewerHost& h) { return h.id == host.id; });
    keyCache_[host.id] = key;
    if (refusal) {
      if (!state_.fallbackKeys) state_.fallbackKeys.emplace();
      (*state_.fallbackKeys)[host.id] = hex(key);
    } else if (state_.fallbackKeys) {
      // The keyring now holds the key, so a copy left in the file by an earlier refusal is
      // dropped.
      state_.fallbackKeys->erase(host.id);
    }
    state_.hosts.push_back(host);
  }
  if (refusal) {
    Log::info("viewer: the keyring refused the key for " + printable(host.name) +
              "; keeping it in viewer.json");
  }
  save();
}

void ViewerStore::remove(const std::string& id) {
  // Queued behind any write of the same host, so the item is gone afterwards.
  keyring_->erase(id, main_, [] {});
  {
    std::lock_guard lock(mutex_);
    std::erase_if(state_.hosts, [&](const ViewerHost& h) { return h.id == id; });
    if (state_.fallbackKeys) state_.fallbackKeys->erase(id);
    keyCache_.erase(id);
    // Counted even when no such host is stored, since an add() may still be waiting for the
    // keyring and must see that it was overtaken.
    ++removals_[id];
  }
  save();
}

void ViewerStore::hostInformed(std::string_view id, std::optional<std::string> relayUrl,
                               std::optional<std::string> name, std::optional<std::string> os,
                               std::optional<std::string> desktop) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto host = std::find_if(state_.hosts.begin(), state_.hosts.end(),
                             [&](const ViewerHost& h) { return h.id == id; });
    if (host == state_.hosts.end()) return;
    const ViewerHost before = *host;
    // Relay address, system and desktop are taken as announced, so "none" clears an older value.
    // The name differs: an absent or empty one keeps what is stored.
    host->relayUrl = validText(relayUrl);
    if (name && !name->empty()) host->name = validText(*name);
    host->os = validText(os);
    host->desktop = validText(desktop);
    changed = *host != before;
  }
  if (changed) save();
}

void ViewerStore::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

// Call without holding mutex_. A write is queued only when the writer asks for one, so several
// quick changes can share a single write and a single announcement.
void ViewerStore::save() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    // Handed over under the lock, so snapshots reach the writer in the order of the changes.
    schedule = writer_->offer(state_);
  }
  if (!schedule) return;
  // The task owns the writer but holds the store only weakly, so a queued save does not keep the
  // store alive.
  writerQueue_->async([writer = writer_, weak = weak_from_this()] {
    writer->writeNewest();
    // Announced also when the write failed: the state in memory changed all the same.
    if (auto self = weak.lock()) self->notify();
  });
}

void ViewerStore::notify() {
  main_.async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void()> onChange;
    {
      std::lock_guard lock(self->mutex_);
      // Copied out and called without the lock, so the callback may call hosts() or even
      // setOnChange() without deadlocking.
      onChange = self->onChange_;
    }
    if (onChange) onChange();
  });
}

// Needs no lock: it is static and works only on the state passed in. Absent optional fields are
// left out rather than written as null. The names used here must match those in decode().
std::string ViewerStore::encode(const State& state) {
  JsonValue hosts = JsonValue::array();
  for (const auto& host : state.hosts) {
    JsonValue entry = {
        {"id", host.id},
        {"name", host.name},
        {"port", host.port},
        {"addresses", host.addresses},
        {"pairedAt", StoredEncoding::referenceSeconds(host.pairedAt)},
    };
    if (host.lastAddress) entry["lastAddress"] = *host.lastAddress;
    if (host.relayUrl) entry["relayURL"] = *host.relayUrl;
    if (host.lastLinked) entry["lastLinked"] = StoredEncoding::referenceSeconds(*host.lastLinked);
    if (host.os) entry["os"] = *host.os;
    if (host.desktop) entry["desktop"] = *host.desktop;
    hosts.push_back(std::move(entry));
  }
  JsonValue root = {{"deviceId", StoredEncoding::base64(state.deviceId)},
                    {"hosts", std::move(hosts)}};
  if (state.fallbackKeys) {
    JsonValue keys = JsonValue::object();
    for (const auto& [id, key] : *state.fallbackKeys) keys[id] = key;
    root["fallbackKeys"] = std::move(keys);
  }
  std::string text = jsonText(root);
  // The writer's answer to an unwritable value is "{}"; writing that would lose every host.
  if (text == "{}") return {};
  return text;
}

// All or nothing: the first bad field ends it and no partial state is returned, so load() never
// goes on with half a host list and later saves over the rest.
std::optional<ViewerStore::State> ViewerStore::decode(ByteView contents, std::string& problem) {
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

  std::string deviceId;
  if (!decoder.string(root, "deviceId", deviceId)) return std::nullopt;
  auto device = StoredEncoding::fromBase64(deviceId);
  if (!device) {
    decoder.mistyped("deviceId");
    return std::nullopt;
  }
  if (device->size() != kDeviceIdLength) {
    problem = "\"deviceId\" is not 16 bytes";
    return std::nullopt;
  }
  state.deviceId = std::move(*device);

  const JsonValue* hosts = decoder.member(root, "hosts", true);
  if (!hosts) return std::nullopt;
  if (!hosts->is_array()) {
    decoder.mistyped("hosts");
    return std::nullopt;
  }
  for (const JsonValue& entry : *hosts) {
    if (!entry.is_object()) {
      problem = "a host is not an object";
      return std::nullopt;
    }
    ViewerHost host;
    std::optional<WallTime> pairedAt;
    if (!decoder.string(entry, "id", host.id) || !decoder.string(entry, "name", host.name) ||
        !decoder.port(entry, "port", host.port) ||
        !decoder.strings(entry, "addresses", host.addresses) ||
        !decoder.finiteDate(entry, "pairedAt", true, pairedAt) ||
        !decoder.optionalString(entry, "lastAddress", host.lastAddress) ||
        !decoder.optionalString(entry, "relayURL", host.relayUrl) ||
        !decoder.finiteDate(entry, "lastLinked", false, host.lastLinked) ||
        !decoder.optionalString(entry, "os", host.os) ||
        !decoder.optionalString(entry, "desktop", host.desktop)) {
      return std::nullopt;
    }
    // Safe to dereference only after the checks above, where the date is asked for as required.
    host.pairedAt = *pairedAt;
    // Written by this program from a host's introduction; a file from an older build may hold
    // what is no longer kept.
    host.name = peerText(host.name, kMaxPeerName);
    state.hosts.push_back(std::move(host));
  }

  // Absent in the usual case, which leaves the optional empty; encode() then writes no such member
  // either.
  if (const JsonValue* keys = decoder.member(root, "fallbackKeys", false)) {
    if (!keys->is_object()) {
      decoder.mistyped("fallbackKeys");
      return std::nullopt;
    }
    std::map<std::string, std::string> fallback;
    for (const auto& [id, key] : keys->items()) {
      if (!key.is_string()) {
        decoder.mistyped("fallbackKeys");
        return std::nullopt;
      }
      fallback[id] = key.get<std::string>();
    }
    state.fallbackKeys = std::move(fallback);
  }
  return state;
}

}  // namespace tessaranth
