#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "wire/bytes.h"
#include "wire/latest_file_writer.h"
#include "wire/paired_device.h"
#include "wire/private_files.h"

namespace tessaranth {

// Everything that makes this computer recognisable to its peers: the 16-byte host identity, the
// paired devices with their long-term keys, the relay room secret and the relay switch, kept in
// "pairing.json"; plus the current pairing code (memory only), its five-minute life and the rule
// that one code serves one pairing attempt.
//
// Callable from any thread: one lock guards the in-memory state and is held only for in-memory
// work. Saves go to one writer queue that always writes the newest state, so callers (a
// handshake on a session's queue) never wait for the disk and an older state never replaces a
// newer one. The observer runs on the observer queue (the main queue), asynchronously after a
// change, and only while the store exists. The pairing code never reaches a log line or a file.
class PairingStore : public std::enable_shared_from_this<PairingStore> {
 public:
  static constexpr Duration kCodeLifetime = std::chrono::seconds(300);
  static constexpr std::string_view kFileName = "pairing.json";

  struct Dependencies {
    std::shared_ptr<Clock> clock = Clock::system();
    std::shared_ptr<PrivateFiles> files = PrivateFiles::posix();
    // Where saves run; by default a serial queue "tessaranth.pairing" of the store's own.
    std::shared_ptr<Executor> writer;
  };

  // Creates `directory` (0700) when missing, loads "pairing.json" or starts a new identity, makes
  // the first code and saves. Only a missing file starts a new store silently. A file that does
  // not decode is kept aside as "pairing.json.corrupt-<unix time>" before a new store starts; any
  // other read error starts a new identity for this run only and saves nothing, so the unreadable
  // file is never overwritten. Each of those cases logs one line. Devices that fail their checks
  // are dropped one by one (a line each); the file then keeps them until the store next changes.
  static std::shared_ptr<PairingStore> create(std::filesystem::path directory,
                                              Executor& observerQueue, Dependencies dependencies);
  static std::shared_ptr<PairingStore> create(std::filesystem::path directory,
                                              Executor& observerQueue);
  // Only create() can make the token: a store always lives in a shared_ptr, which its observer
  // tasks hold weakly.
  class Token {
    Token() = default;
    friend class PairingStore;
  };
  PairingStore(Token, std::filesystem::path directory, Executor& observerQueue,
               Dependencies dependencies);
  // Waits for the pending save, so a newly paired device's key is on disk before the store goes.
  ~PairingStore();
  PairingStore(const PairingStore&) = delete;
  PairingStore& operator=(const PairingStore&) = delete;

  struct CurrentCode {
    std::string code;
    WallTime expiresAt;  // issue + 300 s, from the monotonic clock, shown on the wall clock
  };
  // Replaces an expired code first (not while an attempt holds it); does not notify.
  CurrentCode currentCode();
  // A new code at once unless an attempt holds the current one; notifies in either case.
  void rotateCode();
  // Claims the current code for one pairing attempt; nothing while another attempt holds it.
  std::optional<std::string> beginPairingAttempt();
  // Releases the claim and retires the code, whatever the attempt's outcome; notifies.
  void endPairingAttempt();

  // The device whose id is the lower-case hex of these 16 bytes.
  std::optional<PairedDevice> device(ByteView id) const;
  // Records a newly paired device with a fresh 32-byte key, replacing any entry with the same id
  // (the device moves to the end); saves and notifies.
  PairedDevice addDevice(ByteView id, std::string name);
  // A pairing by code that succeeded: addDevice and endPairingAttempt as one change, with one
  // save and one notification. `announce` runs once the change is made, before the save and the
  // notification are handed over: on a link's queue each of those is a task handed to another
  // thread, whose wake the link's paired record, sent from `announce`, would otherwise wait
  // behind. The save and the notification follow also when `announce` throws.
  PairedDevice completePairing(ByteView id, std::string name,
                               const std::function<void(const PairedDevice&)>& announce = {});
  // A known device introduced itself: lastSeen becomes now; a non-empty name replaces the name;
  // a given kind (also an empty one) replaces the kind. Saves and notifies even when unknown.
  void touch(std::string_view id, std::optional<std::string> name, std::optional<std::string> kind);
  // Forgets every device with this id; saves and notifies.
  void remove(std::string_view id);

  // The observer, called on the observer queue after changes.
  void setOnChange(std::function<void()> onChange);

  Bytes hostId() const;
  std::vector<PairedDevice> devices() const;
  Bytes relaySecret() const;
  // True unless the user switched relay access off; writing saves but does not notify.
  bool relayEnabled() const;
  void setRelayEnabled(bool enabled);

 private:
  // The persistent part, written and read as a whole.
  struct State {
    Bytes hostId;
    std::vector<PairedDevice> devices;
    std::optional<Bytes> relaySecret;
    std::optional<bool> relayOff;
  };

  static std::string encode(const State& state);
  // Nothing, with the reason in `problem`, when the file does not decode. A device that the
  // store could not have written (an id not in its form, a key not 32 bytes, an id listed
  // before) is left out with one log line and counted in `dropped`; the others load.
  static std::optional<State> decode(ByteView contents, std::string& problem, std::size_t& dropped);

  void load();
  void issueCodeLocked();
  void refreshCodeLocked();
  // A record for a newly paired device with a fresh key; putDeviceLocked stores it in place of
  // any entry with the same id.
  PairedDevice newDevice(ByteView id, std::string name) const;
  void putDeviceLocked(const PairedDevice& device);
  void save();
  void notify();

  const std::filesystem::path file_;
  Executor& observerQueue_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<PrivateFiles> files_;
  std::shared_ptr<Executor> writerQueue_;
  std::shared_ptr<LatestFileWriter<State>> writer_;

  mutable std::mutex mutex_;
  State state_;
  std::string code_;
  MonoTime codeIssuedAt_;
  bool pairingInFlight_ = false;
  bool savesEnabled_ = true;
  std::function<void()> onChange_;
};

}  // namespace tessaranth
