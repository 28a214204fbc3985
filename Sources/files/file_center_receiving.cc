// The receiving half of the file centre: offers, partial files and their records, resumption,
// chunks and acknowledgements, the digest check, placing, and cleaning old partial files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "files/file_center.h"
#include "files/file_center_transfers.h"
#include "files/file_names.h"
#include "files/partial_file.h"
#include "wire/crypto.h"
#include "wire/log.h"
#include "wire/printable.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRereadPiece = 4 * 1024 * 1024;
constexpr std::uint64_t kWriteOutStretch = 8 * 1024 * 1024;

// A failed step of setting up a partial file, worded for the "can't receive" line.
struct SetupError {
  std::string text;
};

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw SetupError{what + " " + path.string() + ": " + std::generic_category().message(errno)};
}

void writeAll(int fd, ByteView data, const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail("write", path);
    done += static_cast<std::size_t>(wrote);
  }
}

// Creates the folder with its parents; the folder itself is ours alone.
void makeIncoming(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("create", folder);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) fail("stat", folder);
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    fail("create", folder);
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) fail("chmod", folder);
}

std::optional<Bytes> readSmallFile(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  // A record is a few hundred bytes; anything large or odd is no record of ours.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 65'536) {
    return std::nullopt;
  }
  Bytes contents(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t got = ::read(fd.get(), contents.data() + done, contents.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  contents.resize(done);
  return contents;
}

// The bytes of a partial file that may be kept: none when its record is missing or belongs to
// another offer, or the file cannot be looked at.
std::optional<std::uint64_t> resumable(const fs::path& part, const fs::path& record,
                                       const std::string& name, std::uint64_t size) {
  const auto contents = readSmallFile(record);
  if (!contents || !PartialFile::matches(*contents, name, size)) return std::nullopt;
  struct stat info {};
  if (::lstat(part.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::min(size, static_cast<std::uint64_t>(info.st_size));
}

}  // namespace

bool FileCenter::enoughSpace(const FileOffer& offer) const {
  // What the transfers under way still need counts against the same room.
  std::uint64_t expected = 0;
  for (const auto& [id, transfer] : incoming_) {
    if (id != offer.id) expected += transfer->offer.size - transfer->received;
  }
  const std::uint64_t needed = offer.size + kSpaceMargin + expected;
  const auto downloads = deps_.volume(VolumeSpace::probeFor(deps_.downloads));
  if (downloads && downloads->available < needed) return false;
  const auto incoming = deps_.volume(VolumeSpace::probeFor(deps_.incoming));
  if (incoming && (!downloads || incoming->device != downloads->device) &&
      incoming->available < needed) {
    return false;
  }
  return true;
}

const FileCenter::Placed* FileCenter::placedOf(const FileOffer& offer,
                                               const std::string& device) const {
  const auto found = std::find_if(placed_.begin(), placed_.end(), [&](const Placed& each) {
    return each.id == offer.id && each.device == device && each.size == offer.size;
  });
  // The same file: its name too is the one it was offered under.
  if (found == placed_.end() ||
      found->name != FileNames::sanitize(offer.name, FileNames::kMaxBytes)) {
    return nullptr;
  }
  return &*found;
}

bool FileCenter::arrivesOver(std::uint32_t id, const std::shared_ptr<FileLink>& from) const {
  const auto found = incoming_.find(id);
  return found != incoming_.end() && found->second->link.lock() == from;
}

const FileCenter::Proof* FileCenter::proofOver(std::uint32_t id,
                                               const std::shared_ptr<FileLink>& from) const {
  const auto found = std::find_if(proofs_.begin(), proofs_.end(), [&](const Proof& each) {
    return each.placed.id == id && each.link.lock() == from;
  });
  return found == proofs_.end() ? nullptr : &*found;
}

void FileCenter::proved(std::uint32_t id, ByteView digest, const std::shared_ptr<FileLink>& from) {
  const auto found = std::find_if(proofs_.begin(), proofs_.end(), [&](const Proof& each) {
    return each.placed.id == id && each.link.lock() == from;
  });
  if (found == proofs_.end()) return;
  const Proof proof = std::move(*found);
  proofs_.erase(found);
  const Placed& placed = proof.placed;
  if (constantTimeEqual(placed.sha, digest)) {
    Log::info("files: " + printable(placed.name) + " from " + proof.from +
              " is the file saved already, as " + printable(placed.savedAs));
    sendOn(from, FileOp::saved, FileMsg::saved(id, FileSavedStatus::saved, placed.savedAs));
    return;
  }
  // Another file under the same number, size and name: it is received anew, from the start.
  Log::info("files: " + printable(placed.name) + " from " + proof.from +
            " isn't the file saved as " + printable(placed.savedAs) + "; receiving it anew");
  std::erase_if(placed_, [&](const Placed& each) {
    return each.id == id && each.device == placed.device && each.size == placed.size &&
           each.name == placed.name;
  });
  sendOn(from, FileOp::saved, FileMsg::saved(id, FileSavedStatus::damaged, placed.name));
}

void FileCenter::offered(const FileOffer& offer, const std::shared_ptr<FileLink>& from,
                         const std::string& device) {
  // Every answer ends the wait of an offer kept for want of room.
  auto reply = [&](FileOp op, Bytes payload) {
    kept_.drop(from, offer.id);
    sendOn(from, op, std::move(payload));
  };
  const std::string name = FileNames::sanitize(offer.name, FileNames::kMaxBytes);
  // Offered again before its sender heard the saved (it was passed over, or its link came back):
  // the answer is what this side holds, never the file a second time. The same number, size and
  // name prove nothing of the bytes: the whole size is accepted, and the sender's done says
  // whether its digest is that of the file placed.
  if (const Placed* placed = placedOf(offer, device)) {
    Log::info("files: " + printable(name) + " from " + phoneName_ + " was saved as " +
              printable(placed->savedAs) + "; asking for its digest");
    std::erase_if(proofs_, [&](const Proof& each) {
      const auto over = each.link.lock();
      return !over || (over == from && each.placed.id == offer.id);
    });
    if (proofs_.size() >= kPlacedKept) proofs_.erase(proofs_.begin());
    proofs_.push_back({.link = from, .device = device, .from = phoneName_, .placed = *placed});
    reply(FileOp::accept, FileMsg::idOffset(offer.id, offer.size));
    return;
  }
  if (offer.size > kSizeLimit) {
    Log::info("files: refused " + printable(name) + ": " + std::to_string(offer.size) +
              " bytes is over the limit");
    reply(FileOp::reject,
          FileMsg::idByte(offer.id, static_cast<std::uint8_t>(FileRejectReason::tooBig)));
    return;
  }
  if (!enoughSpace(offer)) {
    reply(FileOp::reject,
          FileMsg::idByte(offer.id, static_cast<std::uint8_t>(FileRejectReason::noSpace)));
    return;
  }
  const auto cannotSave =
      FileMsg::idByte(offer.id, static_cast<std::uint8_t>(FileRejectReason::cannotSave));
  if (const auto known = incoming_.find(offer.id); known != incoming_.end()) {
    const Incoming& held = *known->second;
    if (held.link.lock() == from) {
      reply(FileOp::accept, FileMsg::idOffset(offer.id, held.received));
      return;
    }
    // Another link's file with the same number: the same device's, which has moved to this
    // link, resumes here from its partial file; another device's is never touched.
    if (device.empty() || held.device != device) {
      Log::info("files: can't receive " + printable(name) +
                ": another device's file has its number");
      reply(FileOp::reject, cannotSave);
      return;
    }
    incoming_.erase(known);
  }
  if (!placeFree(from)) {
    // A place kept free for a device beside is never made by another arrival giving way.
    const bool full = incoming_.size() >= kMaxIncoming;
    if (const auto yielding = full ? yielder(device, from) : std::nullopt) {
      giveRoomBack(*yielding, phoneName_);
    } else {
      // Never refused for want of room, which its sender would take as final: it waits,
      // unanswered, and its sender's repeats keep its place, until a place comes free.
      if (!kept_.has(from, offer.id)) {
        Log::info("files: " + printable(name) + " from " + phoneName_ + " waits for a place: " +
                  (full ? std::to_string(kMaxIncoming) + " files are arriving"
                        : std::string("the last is kept for a device beside")));
      }
      kept_.keep(from, device, offer, q_->clock().now());
      return;
    }
  }
  const fs::path part = deps_.incoming / PartialFile::name(device, offer.id);
  const fs::path record = deps_.incoming / PartialFile::recordName(part.filename().string());
  auto transfer = std::make_unique<Incoming>();
  try {
    makeIncoming(deps_.incoming);
    std::uint64_t have = 0;
    if (const auto kept = resumable(part, record, name, offer.size)) {
      have = *kept;
    } else {
      dropPartial(part);
      Descriptor created(
          ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
      Descriptor recordFile(
          ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!recordFile.valid()) fail("create", record);
      writeAll(recordFile.get(),
               PartialFile::record(name, offer.size, offer.mime, q_->clock().wallNow()), record);
      if (recordFile.close() != 0) fail("write", record);
    }
    transfer->handle =
        std::make_unique<Descriptor>(::open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!transfer->handle->valid()) fail("open", part);
    const int fd = transfer->handle->get();
    if (::fchmod(fd, 0600) != 0) fail("chmod", part);
    if (have > 0) {
      Bytes piece(std::min<std::uint64_t>(have, kRereadPiece));
      std::uint64_t read = 0;
      while (read < have) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(have - read, kRereadPiece));
        const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(read));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("read", part);
        if (got == 0) break;
        transfer->hasher.update(ByteView(piece.data(), static_cast<std::size_t>(got)));
        read += static_cast<std::uint64_t>(got);
      }
      // The digest covers exactly what was read; a file that shrank meanwhile resumes there.
      have = read;
      if (::ftruncate(fd, static_cast<off_t>(have)) != 0) fail("truncate", part);
      Log::info("files: resuming " + printable(name) + " at " + std::to_string(have) + " of " +
                std::to_string(offer.size));
    } else if (::ftruncate(fd, 0) != 0) {
      fail("truncate", part);
    }
    if (::lseek(fd, static_cast<off_t>(have), SEEK_SET) < 0) fail("seek", part);
    transfer->offer = offer;
    transfer->name = name;
    transfer->part = part;
    transfer->received = have;
    transfer->writtenBack = have;
    transfer->startedAt = have;
    transfer->started = q_->clock().now();
    transfer->moved = transfer->started;
  } catch (const SetupError& error) {
    Log::info("files: can't receive " + printable(name) + ": " + error.text);
    reply(FileOp::reject, cannotSave);
    return;
  } catch (const CryptoError& error) {
    Log::info("files: can't receive " + printable(name) + ": " + error.describe());
    reply(FileOp::reject, cannotSave);
    return;
  }
  transfer->link = from;
  transfer->device = deviceId_;
  transfer->from = phoneName_;
  const std::uint64_t have = transfer->received;
  incoming_.emplace(offer.id, std::move(transfer));
  placer_->openBatch(offer, deviceId_, phoneName_);
  upsert(Item{.id = Item::incomingId(offer.id, deviceId_),
              .name = name,
              .size = offer.size,
              .done = have,
              .toPhone = false,
              .state = Item::State::sending(),
              .savedURL = std::nullopt});
  Log::info("files: receiving " + printable(name) + " (" + std::to_string(offer.size) + " bytes, " +
            printable(offer.mime) + ") from " + phoneName_);
  reply(FileOp::accept, FileMsg::idOffset(offer.id, have));
}

void FileCenter::chunk(const std::shared_ptr<FileLink>& from, std::uint32_t id,
                       std::uint64_t offset, FilePayload payload) {
  const ByteView data = payload.view();
  if (!arrivesOver(id, from)) return;
  Incoming& transfer = *incoming_.at(id);
  if (offset != transfer.received || data.size() > transfer.offer.size - offset) {
    Log::debug([&] {
      return "files: chunk at " + std::to_string(offset) + " for " + printable(transfer.name) +
             " (have " + std::to_string(transfer.received) + "): ignored";
    });
    return;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::pwrite(transfer.handle->get(), data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      writeFailed(id, wrote < 0 ? std::generic_category().message(errno) : "nothing written");
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
  transfer.received += data.size();
  if (!data.empty()) transfer.moved = q_->clock().now();
  // Acknowledged as soon as it is written: the sender's window is bytes in flight over the round
  // trip, and the hand-over to the digest (which waits while the digest lags far behind) and the
  // start of the write-out are no part of what the acknowledgement says.
  sendOn(from, FileOp::ack, FileMsg::idOffset(id, transfer.received));
  transfer.hasher.updateInPlace(std::move(payload));
  // Start the write-out of each full stretch as it comes: the synchronisation at the end then
  // waits for the last stretch instead of the whole file.
  if (transfer.received - transfer.writtenBack >= kWriteOutStretch) {
    (void)::sync_file_range(transfer.handle->get(), static_cast<off_t>(transfer.writtenBack),
                            static_cast<off_t>(transfer.received - transfer.writtenBack),
                            SYNC_FILE_RANGE_WRITE);
    transfer.writtenBack = transfer.received;
  }
  const std::uint64_t received = transfer.received;
  setItem(transfer.itemId(), [&](Item& item) { item.done = received; });
  publishSoon();
  placer_->touch(transfer.offer, transfer.device);
}

void FileCenter::writeFailed(std::uint32_t id, const std::string& error) {
  const auto found = incoming_.find(id);
  if (found == incoming_.end()) return;
  Log::info("files: writing " + printable(found->second->name) + " failed: " + error);
  sendOn(found->second->link.lock(), FileOp::cancel, FileMsg::idByte(id, kCancelWriteFailed));
  dropIncoming(id, Item::State::failed("Couldn't write it"));
}

void FileCenter::dropIncoming(std::uint32_t id, Item::State state) {
  const auto found = incoming_.find(id);
  if (found == incoming_.end()) return;
  std::unique_ptr<Incoming> transfer = std::move(found->second);
  incoming_.erase(found);
  transfer->handle.reset();
  dropPartial(transfer->part);
  setItem(transfer->itemId(), [&](Item& item) { item.state = std::move(state); });
  publish();
  placer_->batchFile(transfer->offer, std::nullopt, transfer->device, transfer->from);
  comeFreeSoon();
}

void FileCenter::peerCancelledIncoming(std::uint32_t id) {
  const auto found = incoming_.find(id);
  if (found == incoming_.end()) return;
  Log::info("files: " + printable(found->second->name) + " cancelled on " + found->second->from);
  dropIncoming(id, Item::State::cancelled());
}

void FileCenter::finish(const std::shared_ptr<FileLink>& from, std::uint32_t id, ByteView digest) {
  if (proofOver(id, from)) {
    proved(id, digest, from);
    return;
  }
  if (!arrivesOver(id, from)) return;
  const auto found = incoming_.find(id);
  std::unique_ptr<Incoming> transfer = std::move(found->second);
  incoming_.erase(found);
  (void)::fdatasync(transfer->handle->get());
  transfer->handle.reset();
  const Bytes received = transfer->hasher.finish();
  const bool hashMatches = constantTimeEqual(received, digest);
  const std::string itemId = transfer->itemId();
  const std::string& name = transfer->name;
  if (transfer->received != transfer->offer.size || !hashMatches) {
    Log::info("files: " + printable(name) + " arrived damaged (" +
              std::to_string(transfer->received) + " of " + std::to_string(transfer->offer.size) +
              " bytes, hash " + (hashMatches ? "ok" : "wrong") + ")");
    dropPartial(transfer->part);
    sendOn(from, FileOp::saved, FileMsg::saved(id, FileSavedStatus::damaged, name));
    setItem(itemId, [](Item& item) {
      item.done = 0;
      item.state = Item::State::sending();
    });
    publish();
    return;
  }
  setItem(itemId, [](Item& item) { item.state = Item::State::saving(); });
  publish();
  fs::path saved;
  try {
    saved = placer_->place(transfer->part, name);
  } catch (const std::exception& error) {
    const auto* wire = dynamic_cast<const WireError*>(&error);
    Log::info("files: couldn't save " + printable(name) + ": " +
              (wire ? wire->describe() : error.what()));
    dropPartial(transfer->part);
    sendOn(from, FileOp::saved, FileMsg::saved(id, FileSavedStatus::notSaved, name));
    setItem(itemId, [](Item& item) { item.state = Item::State::failed("Couldn't save it"); });
    publish();
    placer_->batchFile(transfer->offer, std::nullopt, transfer->device, transfer->from);
    return;
  }
  std::error_code ignored;
  fs::remove(transfer->part.string() + ".json", ignored);
  const std::string finalName = saved.filename().string();
  Log::info(
      "files: saved " + printable(finalName) + " (" + std::to_string(transfer->offer.size) +
      " bytes, sha256 " + hex(received) + ") " +
      rate(transfer->offer.size - transfer->startedAt, q_->clock().now() - transfer->started));
  sendOn(from, FileOp::saved, FileMsg::saved(id, FileSavedStatus::saved, finalName));
  placed_.push_back({.device = transfer->device,
                     .id = id,
                     .name = name,
                     .size = transfer->offer.size,
                     .savedAs = finalName,
                     .sha = received});
  if (placed_.size() > kPlacedKept) placed_.pop_front();
  setItem(itemId, [&](Item& item) {
    item.state = Item::State::done();
    item.savedURL = saved;
    item.done = item.size;
  });
  publish();
  placer_->batchFile(transfer->offer, saved, transfer->device, transfer->from);
}

void FileCenter::dropPartial(const fs::path& part) {
  std::error_code ignored;
  fs::remove(part, ignored);
  fs::remove(part.string() + ".json", ignored);
}

void FileCenter::cleanPartials() {
  std::error_code error;
  fs::directory_iterator entries(deps_.incoming, error);
  if (error) return;
  const WallTime now = q_->clock().wallNow();
  for (const auto& entry : entries) {
    struct stat info {};
    WallTime modified = WallTime::min();
    if (::lstat(entry.path().c_str(), &info) == 0) {
      modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    }
    if (modified == WallTime::min() || now - modified > kPartialAge) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace tessaranth
