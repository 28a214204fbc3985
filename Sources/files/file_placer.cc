/*
 * Moves a received partial file to a free name in the downloads folder, and counts how the files
 * of each batch ended so that one announcement covers them. Placing touches no batch state; the
 * batch methods share `batches_`, keyed by `batchKey`. Both ways a batch ends, by its count or by
 * silence, take it out of the map before `finish` announces it.
 */
#include "files/file_placer.h"

#include "files/file_names.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

namespace fs = std::filesystem;

// Anything at the path counts, a dangling symbolic link too: the move refuses to replace it, so
// choosing its name would only use up attempts.
bool taken(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path is free; an error such as denied permission counts as taken, so a name that
  // cannot be examined is passed over.
  if (error) return error != std::errc::no_such_file_or_directory;
  return status.type() != fs::file_type::not_found;
}

// One plain component: no separator, no NUL, not "." or "..".
bool isOneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

FilePlacer::FilePlacer(Executor& q, fs::path downloads, std::shared_ptr<FileMover> mover,
                       std::shared_ptr<ArrivalAnnouncer> announcer)
    : q_(q),
      downloads_(std::move(downloads)),
      mover_(std::move(mover)),
      announcer_(std::move(announcer)) {}

fs::path FilePlacer::place(const fs::path& part, const std::string& name) {
  fs::create_directories(downloads_);
  // `canonical` needs an existing folder, hence the creation first. The parent comparison below
  // relies on `root` having its links resolved.
  const fs::path root = fs::canonical(downloads_);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!isOneComponent(name)) throw WireError::badMessage("name escapes the folder");
    const std::string chosen = FileNames::unique(
        name, [&](const std::string& candidate) { return taken(root / candidate); });
    if (!isOneComponent(chosen)) throw WireError::badMessage("name escapes the folder");
    const fs::path target = root / chosen;
    // Follows a link that appeared at the name meanwhile, as the move itself would not.
    if (fs::weakly_canonical(target).parent_path() != root) {
      throw WireError::badMessage("name escapes the folder");
    }
    // Any other outcome starts a new round that looks at the folder again: if "a.jpg" was taken
    // meanwhile, the next choice is "a 2.jpg".
    if (mover_->moveNoReplace(part, root, chosen) == FileMover::Outcome::moved) return target;
  }
  throw WireError::badMessage("no free name");
}

std::string FilePlacer::batchKey(const std::string& deviceId, std::uint32_t batch) {
  return deviceId + "-" + std::to_string(batch);
}

void FilePlacer::openBatch(const FileOffer& offer, const std::string& deviceId,
                           const std::string& phone) {
  batches_.try_emplace(batchKey(deviceId, offer.batch),
                       Batch{.count = offer.count == 0 ? 1u : offer.count,
                             .saved = {},
                             .failed = 0,
                             .phone = phone,
                             .touched = q_.clock().now()});
}

void FilePlacer::touch(const FileOffer& offer, const std::string& deviceId) {
  auto found = batches_.find(batchKey(deviceId, offer.batch));
  if (found != batches_.end()) found->second.touched = q_.clock().now();
}

void FilePlacer::batchFile(const FileOffer& offer, const std::optional<fs::path>& saved,
                           const std::string& deviceId, const std::string& phone) {
  const std::string key = batchKey(deviceId, offer.batch);
  // The batch may never have been opened, or may have been given up already; opening it here makes
  // `at` below valid, with a count that starts anew.
  openBatch(offer, deviceId, phone);
  Batch& batch = batches_.at(key);
  if (saved) {
    batch.saved.push_back(*saved);
  } else {
    ++batch.failed;
  }
  batch.touched = q_.clock().now();
  // Failures count too: with a count of 3, two saved files and one failed complete the batch.
  if (batch.saved.size() + batch.failed >= batch.count) {
    // `batch` refers into the map and dangles after the erase, so its contents are moved out
    // first.
    const Batch done = std::move(batch);
    batches_.erase(key);
    finish(done);
    return;
  }
  q_.after(kCheckDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flushStale();
  });
}

void FilePlacer::flushStale() {
  const MonoTime now = q_.clock().now();
  // Quiet batches are collected first, so the walk over the map is over before the announcer is
  // called.
  std::vector<Batch> quiet;
  for (auto it = batches_.begin(); it != batches_.end();) {
    if (now - it->second.touched > kQuietTime) {
      quiet.push_back(std::move(it->second));
      it = batches_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Batch& batch : quiet) finish(batch);
}

void FilePlacer::finish(const Batch& batch) {
  // A batch whose files all failed passes without a word.
  if (!batch.saved.empty() && announcer_) announcer_->announce(batch.saved, batch.phone);
}

void FilePlacer::reveal(const std::vector<fs::path>& paths) const {
  if (announcer_) announcer_->reveal(paths);
}

}  // namespace tessaranth
