/*
 * Reads a folder of update files on a worker, checks the package against its stated digest and
 * publishes the outcome for other queues. reload() hands the paths to scanFolder() on the worker,
 * and the resulting Scan travels back to the main queue, where apply() swaps it in under the lock
 * and reports a change. Folder events reach the same path through scheduleReload(), which gathers
 * a burst into one reload. Readers take the lock only to copy what is published, so they never
 * wait for the disk or for hashing.
 */
#include "host/update_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/serial_queue.h"
#include "platform/descriptor.h"
#include "wire/app_paths.h"
#include "wire/crypto.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace fs = std::filesystem;

// Carries one reading from the worker to the main queue. The release and the package bytes are set
// together or both stay empty; the entries are filled independently of them.
struct UpdateStore::Scan {
  std::optional<Release> release;
  std::shared_ptr<const Bytes> apk;
  JsonValue entries = JsonValue::array();
};

namespace {

// The whole of a regular file; nothing when it is missing, not a regular file or unreadable.
// Opened without blocking, so a pipe put in the folder under a package's name cannot stall the
// worker.
std::optional<Bytes> readFile(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the answer is about the very file that
  // is read below, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Bytes bytes;
  // The size is only a hint that saves reallocations; the loop reads until end of file, so a file
  // that grew or shrank is still taken as it is.
  bytes.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  std::uint8_t buffer[64 * 1024];
  while (true) {
    const auto count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // A failure halfway drops what was read, so a caller never gets part of a file as if it were
    // the whole.
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return bytes;
}

JsonValue changelogAt(const fs::path& path) {
  auto bytes = readFile(path);
  if (!bytes) return JsonValue::array();
  return UpdateStore::parseChangelog(*bytes);
}

std::optional<std::int64_t> integerOf(const JsonValue& value) {
  // Tested before the signed case because is_number_integer() is true for unsigned values too.
  // Without this order 9223372036854775808 would wrap to a negative number instead of giving
  // nothing.
  if (value.is_number_unsigned()) {
    const auto number = value.get<JsonValue::number_unsigned_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<JsonValue::number_integer_t>();
  return std::nullopt;
}

std::optional<std::int64_t> buildOf(const JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("build");
  if (it == entry.end()) return std::nullopt;
  return integerOf(*it);
}

std::optional<std::string> stringMember(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One reading of the folder: the release when its package matches, and the release notes.
UpdateStore::Scan scanFolder(const fs::path& folder, const std::optional<fs::path>& bundled) {
  UpdateStore::Scan scan;
  auto latestBytes = readFile(folder / "latest.json");
  auto latest = latestBytes ? UpdateStore::parseLatest(*latestBytes) : std::nullopt;
  if (latest) {
    auto path = UpdateStore::packagePath(folder, latest->apk);
    if (!path) {
      Log::info("updates: " + printable(latest->apk) +
                " is not a file inside the Updates folder; not offering it");
    } else if (auto package = readFile(*path)) {
      const auto digest = hex(crypto::sha256(*package));
      // Compared as text, so latest.json has to spell the digest exactly as hex() writes it.
      if (digest != latest->sha256) {
        Log::info("updates: " + printable(latest->apk) +
                  " doesn't match latest.json; not offering it");
      } else {
        // The size is taken from the bytes that were hashed, and before the next statement moves
        // them out of the package.
        scan.release = UpdateStore::Release{latest->version, latest->build,
                                            static_cast<std::int64_t>(package->size()), digest};
        scan.apk = std::make_shared<const Bytes>(std::move(*package));
      }
    }
  }
  auto folderNotes = changelogAt(folder / "changelog.json");
  auto bundledNotes = bundled ? changelogAt(*bundled) : JsonValue::array();
  // The bundled notes win only when strictly newer: 42 against 40 picks them, 42 against 42 keeps
  // the folder's. A missing list counts as 0.
  scan.entries = UpdateStore::firstBuild(bundledNotes) > UpdateStore::firstBuild(folderNotes)
                     ? std::move(bundledNotes)
                     : std::move(folderNotes);
  return scan;
}

// Keeps "no build" apart from a build of 0, which firstBuild() merges; apply() needs the
// difference to notice that notes appeared or went away.
std::optional<std::int64_t> firstBuildIfAny(const JsonValue& entries) {
  if (!entries.is_array() || entries.empty()) return std::nullopt;
  return buildOf(entries.front());
}

}  // namespace

fs::path UpdateStore::directory() {
  static const fs::path folder = AppPaths::support() / "Updates";
  return folder;
}

std::optional<UpdateStore::Latest> UpdateStore::parseLatest(ByteView text) {
  auto json = parseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto version = stringMember(*json, "version");
  auto sha256 = stringMember(*json, "sha256");
  auto apk = stringMember(*json, "apk");
  auto build = json->contains("build") ? integerOf((*json)["build"]) : std::nullopt;
  if (!version || !sha256 || !apk || !build) return std::nullopt;
  return Latest{std::move(*version), *build, std::move(*sha256), std::move(*apk)};
}

JsonValue UpdateStore::parseChangelog(ByteView text) {
  auto json = parseJson(text);
  if (!json || !json->is_object()) return JsonValue::array();
  auto it = json->find("entries");
  if (it == json->end() || !it->is_array()) return JsonValue::array();
  for (const auto& entry : *it) {
    if (!entry.is_object()) return JsonValue::array();
  }
  return std::move(*it);
}

std::int64_t UpdateStore::firstBuild(const JsonValue& entries) {
  return firstBuildIfAny(entries).value_or(0);
}

std::optional<fs::path> UpdateStore::packagePath(const fs::path& folder, const std::string& apk) {
  if (apk.empty() || apk.find('\0') != std::string::npos) return std::nullopt;
  const fs::path name(apk);
  if (name.is_absolute()) return std::nullopt;
  for (const auto& part : name) {
    // Refused by spelling alone, so "a/../b.apk" is turned down although it would stay inside.
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  const auto base = fs::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  const auto resolved = fs::weakly_canonical(folder / name, error);
  if (error) return std::nullopt;
  // Both paths have their links resolved, so the comparison sees real locations. With the folder
  // at /s/Updates, a link to /s/other.apk yields "../other.apk" and is refused; "." would be the
  // folder itself.
  const auto relative = resolved.lexically_relative(base);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return resolved;
}

std::shared_ptr<UpdateStore> UpdateStore::make(Executor& mainQueue, Options options,
                                               std::shared_ptr<Executor> worker) {
  if (!worker) {
    worker = SerialQueue::make("tessaranth.updates", Clock::system(),
                               SerialQueue::Threading::dedicatedThread);
  }
  return std::shared_ptr<UpdateStore>(
      new UpdateStore(mainQueue, std::move(options), std::move(worker)));
}

// The main queue is held by reference and also reaches the worker as a plain pointer, so it has to
// outlive the store and any scan still running.
UpdateStore::UpdateStore(Executor& mainQueue, Options options, std::shared_ptr<Executor> worker)
    : main_(mainQueue), options_(std::move(options)), worker_(std::move(worker)) {}

UpdateStore::~UpdateStore() = default;

void UpdateStore::start() {
  std::error_code ignored;
  fs::create_directories(options_.folder, ignored);
  reload();
  if (!options_.watch) return;
  // The store owns the watch, so a strong pointer in its callback would form a cycle and keep both
  // alive. weak_from_this() works because make() puts the store in a shared_ptr.
  std::weak_ptr<UpdateStore> weak = weak_from_this();
  auto watch = FolderWatch::start(options_.folder, main_, [weak] {
    if (auto self = weak.lock()) self->scheduleReload();
  });
  if (auto* started = std::get_if<std::unique_ptr<FolderWatch>>(&watch)) {
    watch_ = std::move(*started);
  }
}

void UpdateStore::scheduleReload() {
  std::weak_ptr<UpdateStore> weak = weak_from_this();
  // Assigning the new timer drops the waiting one: with a 0.4 s debounce, events at 0 s and 0.3 s
  // give a single reload at 0.7 s.
  reloadWork_ = main_.after(options_.debounce, [weak] {
    if (auto self = weak.lock()) self->reload();
  });
}

void UpdateStore::reload() {
  // Numbered when requested, not when finished. After two quick reloads the counter is 2, so the
  // first scan is dropped even if it arrives before the second is ready.
  const auto generation = ++generation_;
  std::weak_ptr<UpdateStore> weak = weak_from_this();
  // The worker never holds the store: a result that arrives after the store is gone is dropped.
  worker_->async([weak, generation, main = &main_, folder = options_.folder,
                  bundled = options_.bundledChangelog] {
    auto scan = std::make_shared<Scan>(scanFolder(folder, bundled));
    main->async([weak, generation, scan] {
      if (auto self = weak.lock()) self->apply(generation, std::move(*scan));
    });
  });
}

void UpdateStore::apply(std::uint64_t generation, Scan scan) {
  if (generation != generation_) return;
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    changed = scan.release != release_;
    // Notes are compared by their first entry's build alone. Other edits are stored below but do
    // not count as a change.
    if (!changed) changed = firstBuildIfAny(scan.entries) != firstBuildIfAny(entries_);
    // Replaced under one lock, so chunk() cannot pair the release of one reading with the bytes of
    // another.
    release_ = std::move(scan.release);
    apk_ = std::move(scan.apk);
    entries_ = std::move(scan.entries);
  }
  if (changed) {
    // What was published is read back under the lock: a session may have read in between, but
    // nothing else writes.
    if (auto published = phone()) {
      Log::info("updates: phone " + printable(published->version) + " (" +
                std::to_string(published->build) + ") published, " +
                std::to_string(published->size) + " bytes");
    }
  }
  // Called after the lock is released, because a handler that calls phone() or allEntries() takes
  // the same non-recursive mutex. The first announcement stays due until a handler is set and a
  // reload is applied.
  if ((changed || !announced_) && onChange) {
    announced_ = true;
    onChange();
  }
}

std::optional<UpdateSource::Release> UpdateStore::phone() const {
  std::lock_guard guard(lock_);
  return release_;
}

std::optional<Bytes> UpdateStore::chunk(std::int64_t build, std::uint64_t offset,
                                        std::uint64_t length) const {
  std::lock_guard guard(lock_);
  // The build is checked on each call, so a transfer begun on build 41 gets nothing once 42 is
  // published, rather than a mix of two packages.
  if (!release_ || release_->build != build || !apk_) return std::nullopt;
  const std::uint64_t size = apk_->size();
  if (offset > size) return std::nullopt;
  // The check above keeps the subtraction from wrapping. With 100 bytes, offset 90 and length 64
  // give 10 bytes; offset 100 gives an empty slice, which differs from nothing.
  const std::uint64_t count = std::min(length, size - offset);
  const auto begin = apk_->begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
}

JsonValue UpdateStore::entries(std::int64_t after) const {
  // allEntries() takes the lock itself, so it must not be held here. The copy is private, which
  // lets the loop move entries out of it.
  JsonValue copy = allEntries();
  JsonValue newer = JsonValue::array();
  for (auto& entry : copy) {
    // An entry without an integer build counts as 0, so it is left out unless `after` is negative.
    if (buildOf(entry).value_or(0) > after) newer.push_back(std::move(entry));
  }
  return newer;
}

JsonValue UpdateStore::allEntries() const {
  std::lock_guard guard(lock_);
  return entries_;
}

}  // namespace tessaranth
