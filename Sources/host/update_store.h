#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/folder_watch.h"
#include "session/update_source.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The folder of phone-app update packages ("Updates" in the support folder): "latest.json" names
// a package and its SHA-256, "changelog.json" holds the release notes. A package whose digest
// matches is held in memory as the published release and handed out in slices to the sessions.
// The folder is read again 0.4 s after the last change inside it. Reading and hashing run on a
// small worker of the store's own; the result is applied on the main queue, and only the newest
// reload's result is applied (an older one that arrives late is dropped). The published state is
// guarded by one lock, so sessions read it from their own queues; everything else is main queue.
class UpdateStore final : public UpdateSource, public std::enable_shared_from_this<UpdateStore> {
 public:
  using Release = UpdateSource::Release;

  struct Options {
    std::filesystem::path folder = UpdateStore::directory();
    // The release notes that ship with the application; nothing when it ships none.
    std::optional<std::filesystem::path> bundledChangelog;
    Duration debounce = seconds(0.4);
    // False: no folder watch (tests that drive the reloads themselves).
    bool watch = true;
  };

  // What "latest.json" says; all four keys are required with these types.
  struct Latest {
    std::string version;
    std::int64_t build = 0;
    std::string sha256;
    std::string apk;
    bool operator==(const Latest&) const = default;
  };

  // The support folder's "Updates" (worked out once per process).
  static std::filesystem::path directory();

  // "latest.json" read: nothing unless it is a JSON object with "version" (string), "build"
  // (integer that fits 64 bits), "sha256" (string) and "apk" (string).
  static std::optional<Latest> parseLatest(ByteView text);
  // "changelog.json" read: its "entries" when that is an array of objects only; an empty array
  // on any failure.
  static JsonValue parseChangelog(ByteView text);
  // The build of a list of entries: the first entry's integer "build", else 0.
  static std::int64_t firstBuild(const JsonValue& entries);
  // The file that "apk" names inside `folder`: refused (nothing) when the name is empty,
  // absolute, or has a ".." component, or when the resolved path (links followed) leaves the
  // folder. The file need not exist.
  static std::optional<std::filesystem::path> packagePath(const std::filesystem::path& folder,
                                                          const std::string& apk);

  // `worker` reads and hashes the folder; the default is a dedicated thread
  // "tessaranth.updates". Touches no files.
  static std::shared_ptr<UpdateStore> make(Executor& mainQueue, Options options,
                                           std::shared_ptr<Executor> worker = nullptr);
  ~UpdateStore() override;

  // Main queue. Called after a reload that changed what is published, and once after the first
  // reload of start() whatever it found, so that the controller's updatesChanged() sees it.
  std::function<void()> onChange;

  // `start()`, main queue: creates the folder, reloads, and watches the folder. A folder that
  // cannot be created or watched is left alone without a word; the store then holds what the
  // first reload found.
  void start();
  // Main queue: reads the folder again now (the watch does this 0.4 s after its last event).
  void reload();
  // Main queue: a reload 0.4 s from now, replacing one that is waiting.
  void scheduleReload();

  // Any queue.
  std::optional<Release> phone() const override;
  std::optional<Bytes> chunk(std::int64_t build, std::uint64_t offset,
                             std::uint64_t length) const override;
  JsonValue entries(std::int64_t after) const override;
  // Every stored entry, in file order (the controller's release notes).
  JsonValue allEntries() const;

  bool watching() const { return watch_ != nullptr; }

  struct Scan;  // one reading of the folder, made on the worker

 private:
  UpdateStore(Executor& mainQueue, Options options, std::shared_ptr<Executor> worker);
  void apply(std::uint64_t generation, Scan scan);

  Executor& main_;
  Options options_;
  std::shared_ptr<Executor> worker_;
  std::unique_ptr<FolderWatch> watch_;
  ScopedTimer reloadWork_;
  std::uint64_t generation_ = 0;
  bool announced_ = false;

  mutable std::mutex lock_;
  std::optional<Release> release_;
  std::shared_ptr<const Bytes> apk_;
  JsonValue entries_ = JsonValue::array();
};

}  // namespace tessaranth
