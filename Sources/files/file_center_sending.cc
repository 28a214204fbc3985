// The sending half of the file centre: checks, queueing, hashing, offers, the pump with its
// window, backlog and pacer, the receiver's answers, cancels and stalls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/file_center.h"
#include "files/file_center_transfers.h"
#include "files/file_names.h"
#include "files/mime_table.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// Recently finished ids remembered against reuse.
constexpr std::size_t kRecentIds = 1024;

// Reads exactly `length` bytes at `offset`; false on an error or a short file.
bool readAt(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::string> FileCenter::send(const std::vector<std::filesystem::path>& files) {
  return sendTo(files, std::nullopt);
}

std::optional<std::string> FileCenter::send(const std::vector<std::filesystem::path>& files,
                                            FileDestination to) {
  return sendTo(files, std::move(to));
}

std::optional<std::string> FileCenter::sendTo(const std::vector<std::filesystem::path>& files,
                                              std::optional<FileDestination> to) {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> kept;
  std::vector<std::string> refused;
  for (const auto& file : files) {
    const std::string shown = file.filename().string();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(file.c_str(), R_OK) != 0) {
      refused.push_back(shown + " (folders can't be sent)");
      continue;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kSizeLimit) {
      refused.push_back(shown + " (over 4 GB)");
      continue;
    }
    kept.emplace_back(file, size);
  }
  // The offer's index and count are 16 bits: a longer list goes as several batches.
  for (const auto& [start, end] : batchRanges(kept.size())) {
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> batch(kept.begin() + start,
                                                                       kept.begin() + end);
    // The batch number is drawn on the queue too, so the random source is only used there.
    q_->async([weak = weak_from_this(), batch = std::move(batch), to]() mutable {
      if (auto self = weak.lock()) self->enqueue(std::move(batch), self->deps_.random(), to);
    });
  }
  if (refused.empty()) return std::nullopt;
  std::string note = "Not sent: ";
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (i) note += ", ";
    note += refused[i];
  }
  return note;
}

std::vector<std::pair<std::size_t, std::size_t>> FileCenter::batchRanges(std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t start = 0; start < count; start += kMaxBatch) {
    ranges.emplace_back(start, std::min(count, start + kMaxBatch));
  }
  return ranges;
}

std::uint32_t FileCenter::drawId() {
  for (;;) {
    const std::uint32_t id = deps_.random();
    if (id == 0) continue;
    const bool inUse = std::any_of(outgoing_.begin(), outgoing_.end(),
                                   [&](const auto& file) { return file->offer.id == id; }) ||
                       std::find(recentIds_.begin(), recentIds_.end(), id) != recentIds_.end();
    if (!inUse) return id;
  }
}

void FileCenter::enqueue(std::vector<std::pair<std::filesystem::path, std::uint64_t>> files,
                         std::uint32_t batch, std::optional<FileDestination> to) {
  if (!link()) {
    const std::size_t room =
        kMaxWaitingUnlinked > outgoing_.size() ? kMaxWaitingUnlinked - outgoing_.size() : 0;
    if (files.size() > room) {
      Log::info("files: " + std::to_string(files.size() - room) +
                " file(s) not queued: nothing is linked and " + std::to_string(outgoing_.size()) +
                " already wait");
      files.resize(room);
    }
    if (files.empty()) return;
  }
  if (to) to->name = printable(to->name);
  const auto now = q_->clock().now();
  const auto count = static_cast<std::uint16_t>(files.size());
  std::uint16_t index = 0;
  for (auto& [path, size] : files) {
    auto file = std::make_shared<Outgoing>();
    file->offer.mime = mimeFor(path);
    file->offer.id = drawId();
    file->offer.size = size;
    file->offer.kind = fileKindFromMime(file->offer.mime);
    file->offer.batch = batch;
    file->offer.index = index++;
    file->offer.count = count;
    file->offer.name = FileNames::sanitize(path.filename().string(), FileNames::kMaxBytes);
    file->url = path;
    file->to = to;
    file->window = SendWindow{.size = size, .sent = 0, .acked = 0};
    file->lastProgress = now;
    file->started = now;
    file->queued = now;
    outgoing_.push_back(file);
    upsert(Item{.id = file->itemId(),
                .name = file->offer.name,
                .size = size,
                .done = 0,
                .toPhone = true,
                .state = Item::State::waiting(),
                .savedURL = std::nullopt,
                .to = to ? to->name : std::string()});
    if (deps_.hasher) {
      std::weak_ptr<FileCenter> weak = weak_from_this();
      std::weak_ptr<Outgoing> weakFile = file;
      deps_.hasher->hash(path, [weak, weakFile, q = q_](std::optional<Bytes> digest) mutable {
        q->async([weak, weakFile, digest = std::move(digest)]() mutable {
          auto self = weak.lock();
          auto file = weakFile.lock();
          if (self && file) self->hashed(file, std::move(digest));
        });
      });
    }
  }
  Log::info("files: " + std::to_string(files.size()) + " file(s) queued for " +
            (to ? to->whom() : phoneName_));
  pumpQueue();
  // The centre may be on a link beside the live one, which these files never take: the live
  // link takes it back for them.
  comeFreeSoon();
}

bool FileCenter::forLink(const Outgoing& file, const std::shared_ptr<FileLink>& current) const {
  return reaches(file, current, deviceId_);
}

bool FileCenter::reaches(const Outgoing& file, const std::shared_ptr<FileLink>& link,
                         const std::string& device) {
  return link && (!file.to || file.to->reaches(link, device));
}

std::shared_ptr<FileCenter::Outgoing> FileCenter::head() const {
  const auto current = link();
  for (const auto& file : outgoing_) {
    if (forLink(*file, current)) return file;
  }
  return nullptr;
}

void FileCenter::bindToLive() {
  const auto live = live_.lock();
  if (!live) return;
  bool bound = false;
  for (const auto& file : outgoing_) {
    if (!file->to || file->to->named) continue;
    file->to = FileDestination::device(liveDeviceId_, liveName_, live);
    setItem(file->itemId(), [&](Item& item) { item.to = liveName_; });
    bound = true;
  }
  if (!bound) return;
  publish();
  pumpQueue();
}

void FileCenter::hashed(const std::shared_ptr<Outgoing>& file, std::optional<Bytes> digest) {
  // A file that ended meanwhile (cancelled, refused) is no longer in the queue.
  if (std::find(outgoing_.begin(), outgoing_.end(), file) == outgoing_.end()) return;
  if (!digest) {
    finishOutgoing(file, Item::State::failed("Couldn't read it"));
    return;
  }
  file->sha = std::move(*digest);
  pump();
}

void FileCenter::pumpQueue() {
  if (!phoneTakesFiles_) return;
  const auto head = this->head();
  if (!head) return;
  if (head->state == Outgoing::State::queued && head->answer) {
    const auto answer = *head->answer;
    head->answer.reset();
    // The device answered its offer while another had the centre: the answer is this turn's
    // first step, and the file resumes where it says, unoffered. An answer over a link since
    // gone says nothing of what the new one holds: the file is offered there afresh.
    if (answer.link.lock() == link()) {
      head->state = Outgoing::State::offered;
      accepted(head->offer.id, answer.offset);
      progressed();
      return;
    }
  }
  const auto now = q_->clock().now();
  const bool unanswered = head->state == Outgoing::State::offered &&
                          (!head->offeredAt || now - *head->offeredAt > kReoffer);
  if (head->state == Outgoing::State::queued || unanswered) {
    // A first offer gives the device work again; a repeat gives it nothing.
    if (head->state == Outgoing::State::queued) {
      if (!waiting()) workBegins();
      head->answerDue = true;
    }
    head->state = Outgoing::State::offered;
    head->offeredAt = now;
    head->answer.reset();
    sendRecord(FileOp::offer, head->offer.encoded());
    Log::info("files: offering " + head->offer.name + " (" + std::to_string(head->offer.size) +
              " bytes)");
  }
  startTimer();
}

void FileCenter::accepted(std::uint32_t id, std::uint64_t offset) {
  const auto head = this->head();
  if (!head) return;
  if (head->offer.id != id ||
      (head->state != Outgoing::State::offered && head->state != Outgoing::State::sending)) {
    return;
  }
  const std::uint64_t from = std::min(head->offer.size, offset);
  if (head->state == Outgoing::State::sending && from <= head->window.acked) {
    // A repeat of an accept, or one behind what the receiver acknowledged: the bytes in flight
    // are on their way, and sent again they would only be ignored (a stall asks where it is).
    Log::debug([&] {
      return "files: accept at " + std::to_string(offset) + " for " + head->offer.name +
             " (acknowledged " + std::to_string(head->window.acked) + "): ignored";
    });
    return;
  }
  head->answerDue = false;
  head->furthest = std::max(head->furthest, from);
  if (!head->handle) {
    auto fd = std::make_unique<Descriptor>(::open(head->url.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd->valid()) head->handle = std::move(fd);
  }
  dropReadAhead(*head);
  if (!head->handle || ::lseek(head->handle->get(), static_cast<off_t>(from), SEEK_SET) < 0) {
    sendRecord(FileOp::cancel, FileMsg::idByte(id, kCancelReadFailed));
    finishOutgoing(head, Item::State::failed("Couldn't read it"));
    return;
  }
  const auto now = q_->clock().now();
  head->window.resume(from);
  if (offset == 0) head->started = now;
  head->state = Outgoing::State::sending;
  head->lastProgress = now;
  if (offset != 0) {
    Log::info("files: " + phoneName_ + " has " + std::to_string(offset) + " of " +
              head->offer.name + ": resuming");
  }
  const auto current = link();
  const bool video = current ? current->filePressure().video : false;
  // A computer shows the stream in its viewer window, a phone on its screen.
  const std::string watching = current && current->fileLinkToComputer()
                                   ? "in " + phoneName_ + "'s viewer"
                                   : "on " + phoneName_ + "'s screen";
  Log::info("files: sending " + head->offer.name + " from " + std::to_string(offset) + ", " +
            (video ? "gently (the stream is " + watching + ")" : "at full speed"));
  setItem(head->itemId(), [&](Item& item) {
    item.state = Item::State::sending();
    item.done = from;
  });
  publish();
  pump();
}

void FileCenter::acked(std::uint32_t id, std::uint64_t offset) {
  const auto head = this->head();
  if (!head || head->offer.id != id || !head->window.acknowledge(offset)) return;
  const bool further = offset > head->furthest;
  head->furthest = std::max(head->furthest, offset);
  // The last acks come after done: they show on the list, but the wait for the receiver's answer
  // runs from done. Acks that cover again what the receiver had shown before keep the file from
  // stalling, but only new ground is a step of the device's work.
  if (head->state == Outgoing::State::sending) {
    head->lastProgress = q_->clock().now();
    if (further) progressed();
  }
  setItem(head->itemId(), [&](Item& item) { item.done = offset; });
  publishSoon();
  pump();
}

void FileCenter::pump() {
  const auto current = link();
  const auto head = this->head();
  if (!current || !head) return;
  if (head->state != Outgoing::State::sending || !head->handle) return;
  const auto pressure = current->filePressure();
  const SendLimits limits = SendLimits::forVideo(pressure.video);
  std::int64_t pending = pressure.pending;
  const MonoTime now = q_->clock().now();
  // A read that comes up short ends the transfer: the file changed since it was offered.
  auto unreadable = [&] {
    sendRecord(FileOp::cancel, FileMsg::idByte(head->offer.id, kCancelReadFailed));
    finishOutgoing(head, Item::State::failed("The file changed while sending"));
  };
  while (head->window.sent < head->window.size) {
    const auto length = nextChunk(head->window, limits, pending, pacer_, now);
    if (!length) {
      // Held by the window, the backlog or the pacer: the next chunk is read meanwhile.
      if (!readAhead(*head, std::min(head->window.size - head->window.sent, limits.chunk))) {
        unreadable();
      }
      return;
    }
    auto record = chunkRecord(*head, *length);
    if (!record) {
      unreadable();
      return;
    }
    current->send(static_cast<std::uint8_t>(FileOp::chunk),
                  FilePayload(std::move(*record), 0, head->buffers));
    head->window.sent = std::min(head->window.size, head->window.sent + *length);
    pending += static_cast<std::int64_t>(*length) + SendLimits::kRecordOverhead;
  }
  // Every byte is out; the digest may still be on its way (hashed() pumps again).
  if (!head->sha) return;
  head->state = Outgoing::State::finishing;
  head->doneSent = true;
  head->lastProgress = now;
  // The answer comes within the device's slice, or on its next turn (tick).
  startTimer();
  sendRecord(FileOp::done, FileMsg::done(head->offer.id, *head->sha));
  setItem(head->itemId(), [](Item& item) { item.state = Item::State::saving(); });
  publish();
}

std::optional<Bytes> FileCenter::chunkRecord(Outgoing& file, std::uint64_t length) {
  const std::uint64_t offset = file.window.sent;
  if (file.ahead && file.ahead->offset == offset && file.ahead->length == length) {
    Bytes record = std::move(file.ahead->record);
    file.ahead.reset();
    return record;
  }
  dropReadAhead(file);
  // Read straight into the record, which the link seals from where it lies.
  Bytes record = FileMsg::chunkToFill(file.offer.id, offset, static_cast<std::size_t>(length),
                                      file.buffers->take());
  if (!readAt(file.handle->get(), record.data() + FileMsg::kChunkHeader,
              static_cast<std::size_t>(length), offset)) {
    file.buffers->give(std::move(record));
    return std::nullopt;
  }
  return record;
}

bool FileCenter::readAhead(Outgoing& file, std::uint64_t length) {
  const std::uint64_t offset = file.window.sent;
  if (file.ahead && file.ahead->offset == offset && file.ahead->length == length) return true;
  auto record = chunkRecord(file, length);
  if (!record) return false;
  file.ahead =
      Outgoing::ReadAhead{.offset = offset, .length = length, .record = std::move(*record)};
  return true;
}

void FileCenter::dropReadAhead(Outgoing& file) {
  if (!file.ahead) return;
  file.buffers->give(std::move(file.ahead->record));
  file.ahead.reset();
}

std::shared_ptr<FileCenter::Outgoing> FileCenter::findOutgoing(
    std::uint32_t id, const std::shared_ptr<FileLink>& link, const std::string& device) const {
  // A device answers only for its own files: the others' were never offered to it.
  const auto found = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const auto& file) {
    return file->offer.id == id && reaches(*file, link, device);
  });
  return found == outgoing_.end() ? nullptr : *found;
}

void FileCenter::answered(FileOp op, ByteView payload, const std::shared_ptr<FileLink>& from,
                          const std::string& device) {
  // The current link's device, or one that answers beside it for a file the centre left there.
  const bool current = from == link();
  const std::string& of = current ? deviceId_ : device;
  const std::string peer = current ? phoneName_ : printable(from->fileLinkName());
  if (op == FileOp::saved) {
    const auto fields = FileMsg::readSaved(payload);
    const auto file = findOutgoing(fields.id, from, of);
    if (!file) return;
    if (!file->doneSent) {
      // Only the receiver of every byte and the digest can say what became of the file.
      Log::info("files: " + peer + " answered for " + file->offer.name +
                " before its last byte and digest went out: ignored");
      return;
    }
    switch (fields.status) {
      case FileSavedStatus::saved:
        Log::info("files: " + file->offer.name + " saved on " + peer + " as " +
                  printable(fields.text) + " " +
                  rate(file->offer.size, q_->clock().now() - file->started));
        finishOutgoing(file, Item::State::done());
        return;
      case FileSavedStatus::damaged:
        if (file->restarts > 0) {
          finishOutgoing(file, Item::State::failed("Arrived damaged twice"));
          return;
        }
        Log::info("files: " + file->offer.name + " arrived damaged; sending it again");
        file->restarts = 1;
        file->state = Outgoing::State::queued;
        // The receiver dropped what it held: the file goes again from the start.
        file->doneSent = false;
        file->furthest = 0;
        file->answer.reset();
        file->handle.reset();
        dropReadAhead(*file);
        pumpQueue();
        return;
      case FileSavedStatus::notSaved:
        finishOutgoing(file, Item::State::failed(peer + " couldn't save it"));
        return;
    }
    return;
  }
  const auto fields = FileMsg::readIdByte(payload);
  const auto file = findOutgoing(fields.id, from, of);
  if (!file) return;
  if (op == FileOp::reject) {
    const std::string why(fileRejectText(fields.byte));
    Log::info("files: " + peer + " refused " + file->offer.name + ": " + why);
    finishOutgoing(file, Item::State::failed(why));
    return;
  }
  Log::info("files: " + peer + " cancelled " + file->offer.name);
  finishOutgoing(file, Item::State::failed("Cancelled on " + peer));
}

bool FileCenter::acceptMovesOn(const Outgoing& file, std::uint64_t offset) {
  return file.answerDue || std::min(file.offer.size, offset) > file.furthest;
}

bool FileCenter::keepAnswer(ByteView payload, const std::shared_ptr<FileLink>& from,
                            const std::string& device) {
  if (payload.size() < FileMsg::kChunkHeader) return false;
  const auto fields = FileMsg::readIdOffset(payload);
  const auto file = findOutgoing(fields.id, from, from == link() ? deviceId_ : device);
  if (!file || file->state != Outgoing::State::queued || !file->answerDue || !file->offeredAt) {
    return false;
  }
  file->answer = Outgoing::KeptAccept{.link = from, .offset = fields.offset};
  return true;
}

void FileCenter::finishOutgoing(const std::shared_ptr<Outgoing>& file, Item::State state) {
  file->handle.reset();
  dropReadAhead(*file);
  const auto found = std::find(outgoing_.begin(), outgoing_.end(), file);
  if (found != outgoing_.end()) outgoing_.erase(found);
  recentIds_.push_back(file->offer.id);
  if (recentIds_.size() > kRecentIds) recentIds_.pop_front();
  const bool done = state.kind == Item::State::Case::done;
  setItem(file->itemId(), [&](Item& item) {
    item.state = std::move(state);
    if (done) item.done = item.size;
  });
  publish();
  pumpQueue();
  if (!head()) stopTimer();
  comeFreeSoon();
}

void FileCenter::cancel(std::string itemId) {
  q_->run([weak = weak_from_this(), itemId = std::move(itemId)] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& each : self->outgoing_) {
      if (each->itemId() != itemId) continue;
      // Ending the transfer removes it from the queue: keep it alive meanwhile.
      const auto file = each;
      if (file->state != Outgoing::State::queued) {
        self->sendRecord(FileOp::cancel, FileMsg::idByte(file->offer.id, kCancelByUser));
      }
      self->finishOutgoing(file, Item::State::cancelled());
      return;
    }
    for (const auto& [id, transfer] : self->incoming_) {
      if (transfer->itemId() != itemId) continue;
      sendOn(transfer->link.lock(), FileOp::cancel, FileMsg::idByte(id, kCancelByUser));
      self->dropIncoming(id, Item::State::cancelled());
      return;
    }
  });
}

void FileCenter::tick() {
  // Nothing is out with the device the centre holds: the next record or send starts the timer.
  if (!waiting()) {
    stopTimer();
    return;
  }
  // Whatever the centre waits on, and however fast the device it holds moves its work on, a
  // device with work gets the centre once the holder's slice is over.
  if (turns_.over(q_->clock().now())) {
    if (const auto next = nextTurn()) {
      passTurn(*next);
      return;
    }
  }
  const auto head = this->head();
  if (!head) return;
  switch (head->state) {
    case Outgoing::State::sending:
      if (head->window.inFlight() == 0) {
        pump();
      } else if (q_->clock().now() - head->lastProgress > kStall) {
        Log::info("files: " + head->offer.name + " stalled; asking " + phoneName_ + " where it is");
        head->state = Outgoing::State::offered;
        head->offeredAt.reset();
        pumpQueue();
      } else {
        pump();
      }
      break;
    case Outgoing::State::offered:
      pumpQueue();
      break;
    case Outgoing::State::queued:
    case Outgoing::State::finishing:
      break;
  }
}

}  // namespace tessaranth
