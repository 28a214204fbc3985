#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_keyring.h"
#include "wire/bytes.h"
#include "wire/latest_file_writer.h"
#include "wire/private_files.h"

namespace tessaranth {

// The computers this viewer has paired with, and its own 16-byte device identity, kept in
// "viewer.json" in the support folder (folder 0700, file 0600, written atomically; dates as
// seconds since 2001-01-01 UTC, the device id in Base64). Each host's 32-byte key lives in the
// keyring as 64 lower-case hexadecimal digits; only a key the keyring refused is kept in the
// file, under "fallbackKeys", until a later write for that host succeeds.
//
// Callable from any thread: one lock guards the state and the key cache and is held only for
// in-memory work. Saves go to one writer queue that always writes the newest state, so the file
// ends with the newest snapshot and no caller waits for the disk. add() and remove() are called
// on the main queue and never wait there; key() waits for the keyring and is called from a
// link's queue. onChange runs on the main queue after saves. Keys never reach a log line.
class ViewerStore : public std::enable_shared_from_this<ViewerStore> {
 public:
  static constexpr std::string_view kFileName = "viewer.json";
  // Where a file that could not be used is kept before a fresh state replaces it.
  static constexpr std::string_view kUnusableName = "viewer.json.unreadable";

  struct Dependencies {
    std::shared_ptr<Clock> clock = Clock::system();
    std::shared_ptr<PrivateFiles> files = PrivateFiles::posix();
    // Where saves run; by default a serial queue "tessaranth.viewer.store" of the store's own.
    std::shared_ptr<Executor> writer;
  };

  // Creates `directory` (0700) and loads viewer.json. A missing file starts a fresh state (a new
  // device id, no hosts) silently; a file that cannot be read or decoded (one bad host entry is
  // enough, as is a device id that is not 16 bytes or a date that is not finite) is kept as
  // "viewer.json.unreadable" with one log line first. A fresh state is saved at once. `main` is
  // the main queue: it must outlive the store.
  static std::shared_ptr<ViewerStore> create(std::filesystem::path directory, Executor& main,
                                             std::shared_ptr<ViewerKeyring> keyring,
                                             Dependencies dependencies);
  static std::shared_ptr<ViewerStore> create(std::filesystem::path directory, Executor& main,
                                             std::shared_ptr<ViewerKeyring> keyring);

  class Token {
    Token() = default;
    friend class ViewerStore;
  };
  ViewerStore(Token, std::filesystem::path directory, Executor& main,
              std::shared_ptr<ViewerKeyring> keyring, Dependencies dependencies);
  // Waits for the pending save.
  ~ViewerStore();
  ViewerStore(const ViewerStore&) = delete;
  ViewerStore& operator=(const ViewerStore&) = delete;

  // This viewer's identity in every client hello.
  Bytes deviceId() const;
  // The stored hosts for display: latest link (or pairing, when never linked) first; equal
  // dates keep their stored order.
  std::vector<ViewerHost> hosts() const;
  // The stored host whose id is exactly `id`.
  std::optional<ViewerHost> host(std::string_view id) const;

  // A key lookup's answer: the key; or none, and whether the keyring could not be read (not
  // running, locked, no answer in time), in which case the key may still be there and only this
  // computer cannot reach it now.
  struct KeyLookup {
    std::optional<Bytes> key;
    bool keyringUnreachable = false;
  };

  // The host's key: from the cache, else from the keyring (exactly 32 bytes, else ignored), else
  // from "fallbackKeys". Waits for the keyring, within its bound: call it from a link's queue,
  // never from the main queue (a programming error that aborts).
  KeyLookup lookupKey(const std::string& id);
  std::optional<Bytes> key(const std::string& id) { return lookupKey(id).key; }

  // A link to the host became established, over `address` or the relay (nothing): the link date
  // moves; a direct address goes first in the host's addresses (each once, at most 8) and
  // becomes its last address. Saves; an unknown id changes nothing.
  void linked(std::string_view id, const std::optional<std::string>& address);

  // Stores a newly paired host with its key, replacing any entry with the same id (the new one
  // goes to the end of the stored order). The key goes to the keyring first; its answer
  // continues on the main queue, where the entry is stored, the key cached and, when the keyring
  // refused or did not answer in time, kept under "fallbackKeys" (with one log line); then the
  // store saves and `done(true)` runs. `done(false)` when a remove() of the host overtook it.
  // Main queue; never waits.
  void add(ViewerHost host, Bytes key, std::function<void(bool stored)> done = {});

  // Forgets the host: its keyring item, its entry, its fallback key and its cached key. Saves.
  void remove(const std::string& id);

  // The host's information record arrived: its relay room address and system as announced
  // (possibly none), and its name when one is given and not empty. Saves when the entry
  // changed; nothing for an unknown id.
  void hostInformed(std::string_view id, std::optional<std::string> relayUrl,
                    std::optional<std::string> name, std::optional<std::string> os,
                    std::optional<std::string> desktop);

  // Called on the main queue after saves, while the store exists. Several saves in quick
  // succession may be announced once.
  void setOnChange(std::function<void()> onChange);

 private:
  // The persistent part, written and read as a whole.
  struct State {
    Bytes deviceId;
    std::vector<ViewerHost> hosts;
    std::optional<std::map<std::string, std::string>> fallbackKeys;
  };

  static std::string encode(const State& state);
  // Nothing, with the reason in `problem` (naming keys, never values), when the file does not
  // decode.
  static std::optional<State> decode(ByteView contents, std::string& problem);

  void load();
  void finishAdd(ViewerHost host, Bytes key, std::uint64_t removalsBefore,
                 std::optional<std::string> refusal);
  void save();
  void notify();

  const std::filesystem::path file_;
  Executor& main_;
  const std::shared_ptr<ViewerKeyring> keyring_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<PrivateFiles> files_;
  std::shared_ptr<Executor> writerQueue_;
  std::shared_ptr<LatestFileWriter<State>> writer_;

  mutable std::mutex mutex_;
  State state_;
  std::map<std::string, Bytes> keyCache_;
  // How often each host was removed: an add or a key lookup that a removal overtook keeps
  // nothing.
  std::map<std::string, std::uint64_t> removals_;
  std::function<void()> onChange_;
};

}  // namespace tessaranth
