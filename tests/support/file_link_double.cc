/*
 * Provides three links for file tests: one that records what a centre sends, one that carries
 * records between two centres in memory, and one that plays the receiving peer. Where a record
 * goes to a centre, it travels as a task on that centre's queue and not as a direct call. Each
 * link guards what it records with its own mutex, while the connection state of a pair and the
 * files a scripted peer keeps have separate mutexes, as several links can share them.
 */
#include "support/file_link_double.h"

#include <utility>

#include "wire/crypto.h"

namespace tessaranth::test {

// --- RecordingFileLink --------------------------------------------------------------------------

void RecordingFileLink::send(std::uint8_t op, FilePayload lent) {
  const Bytes payload = lent.take();
  const auto fileOp = static_cast<FileOp>(op);
  {
    std::lock_guard lock(mutex_);
    records_.push_back({fileOp, payload});
  }
  // The record is already stored and the mutex free, so the handler may call records() or take();
  // under the lock that would deadlock.
  if (onSend) onSend(fileOp, payload);
}

bool RecordingFileLink::filesHello() const {
  std::lock_guard lock(mutex_);
  return hello_;
}

FileLink::Pressure RecordingFileLink::filePressure() const {
  std::lock_guard lock(mutex_);
  return pressure_;
}

std::string RecordingFileLink::fileLinkName() const {
  std::lock_guard lock(mutex_);
  return name_;
}

bool RecordingFileLink::fileLinkToComputer() const {
  std::lock_guard lock(mutex_);
  return computer_;
}

void RecordingFileLink::setToComputer(bool computer) {
  std::lock_guard lock(mutex_);
  computer_ = computer;
}

void RecordingFileLink::setHello(bool hello) {
  std::lock_guard lock(mutex_);
  hello_ = hello;
}

void RecordingFileLink::setPressure(std::int64_t pending, bool video) {
  std::lock_guard lock(mutex_);
  pressure_ = Pressure{pending, video};
}

void RecordingFileLink::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::vector<RecordingFileLink::Record> RecordingFileLink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordingFileLink::Record> RecordingFileLink::take() {
  std::lock_guard lock(mutex_);
  // Reading and emptying under one lock means a record sent meanwhile is neither lost nor returned
  // twice.
  return std::exchange(records_, {});
}

// Takes no lock itself, since of() locks the same non-recursive mutex.
std::size_t RecordingFileLink::count(FileOp op) const { return of(op).size(); }

std::vector<RecordingFileLink::Record> RecordingFileLink::of(FileOp op) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> matching;
  for (const auto& record : records_) {
    if (record.op == op) matching.push_back(record);
  }
  return matching;
}

// --- MemoryFileLink -----------------------------------------------------------------------------

MemoryFileLink::MemoryFileLink(std::shared_ptr<Shared> shared, FileReceiver& peerCenter,
                               std::string device, std::string peerName)
    : shared_(std::move(shared)),
      peerCenter_(peerCenter),
      device_(std::move(device)),
      peerName_(std::move(peerName)) {}

std::pair<std::shared_ptr<MemoryFileLink>, std::shared_ptr<MemoryFileLink>> MemoryFileLink::pair(
    FileReceiver& a, std::string aDevice, std::string aName, FileReceiver& b, std::string bDevice,
    std::string bName) {
  auto shared = std::make_shared<Shared>();
  // Each end gets the other side's centre and name but its own device id. With names "Desk" for a
  // and "Phone" for b, aEnd->fileLinkName() is "Phone", and b receives records under aDevice. The
  // constructor is private, so make_shared cannot be used.
  std::shared_ptr<MemoryFileLink> aEnd(
      new MemoryFileLink(shared, b, std::move(aDevice), std::move(bName)));
  std::shared_ptr<MemoryFileLink> bEnd(
      new MemoryFileLink(shared, a, std::move(bDevice), std::move(aName)));
  // The ends hold each other weakly; two shared pointers would form a cycle and keep both alive
  // for good.
  aEnd->peer_ = bEnd;
  bEnd->peer_ = aEnd;
  return {aEnd, bEnd};
}

void MemoryFileLink::send(std::uint8_t op, FilePayload lent) {
  Bytes payload = lent.take();
  const auto fileOp = static_cast<FileOp>(op);
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->connected) return;
  }
  {
    // The filter keeps its own state (counters), so it is called in place, not copied.
    std::lock_guard lock(mutex_);
    // Counted before the filter runs, so sentCount() includes records the filter drops, but not
    // those sent after cut().
    ++sent_[fileOp];
    // The filter runs with mutex_ held, so it must not call sentCount() or setFilter() on this
    // same end.
    if (filter_ && !filter_(fileOp, payload)) return;
  }
  auto peer = peer_.lock();
  // Once the test has let go of the other end, records vanish silently.
  if (!peer) return;
  if (fileOp == FileOp::hello) {
    // The peer's mutex is taken after this end's is released. Nested, two ends saying hello at
    // once could each hold one lock and wait for the other. The flag is set at sending, before the
    // peer's centre has handled the record.
    std::lock_guard lock(peer->mutex_);
    peer->heardHello_ = true;
  }
  FileReceiver& center = peerCenter_;
  // The task keeps the peer end alive, but holds the centre by reference, so the centre must
  // outlive its queued tasks.
  center.queue().async([&center, shared = shared_, peer, device = device_, op,
                        payload = std::move(payload)]() mutable {
    {
      std::lock_guard lock(shared->mutex);
      // Checked again on arrival, so cut() also loses records that were already queued.
      if (!shared->connected) return;
    }
    // shared->mutex is free again here, because a reply sent from within received() locks it too.
    center.received(peer, device, op, std::move(payload));
  });
}

bool MemoryFileLink::filesHello() const {
  std::lock_guard lock(mutex_);
  return heardHello_;
}

FileLink::Pressure MemoryFileLink::filePressure() const {
  std::lock_guard lock(mutex_);
  return pressure_;
}

// Needs no lock: the name is set in the constructor and not changed afterwards.
std::string MemoryFileLink::fileLinkName() const { return peerName_; }

void MemoryFileLink::cut() {
  std::lock_guard lock(shared_->mutex);
  shared_->connected = false;
}

void MemoryFileLink::setFilter(Filter filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

void MemoryFileLink::setPressure(std::int64_t pending, bool video) {
  std::lock_guard lock(mutex_);
  pressure_ = Pressure{pending, video};
}

std::size_t MemoryFileLink::sentCount(FileOp op) const {
  std::lock_guard lock(mutex_);
  const auto found = sent_.find(op);
  return found == sent_.end() ? 0 : found->second;
}

// --- ScriptedReceiver ---------------------------------------------------------------------------

ScriptedReceiver::ScriptedReceiver(FileReceiver& center, std::string device,
                                   std::shared_ptr<Store> store)
    : center_(center), device_(std::move(device)), store_(std::move(store)) {}

std::shared_ptr<ScriptedReceiver> ScriptedReceiver::make(FileReceiver& center, std::string device,
                                                         std::shared_ptr<Store> store) {
  // Without a store the receiver starts empty. Passing an earlier receiver's store() plays the
  // same peer coming back on a new link.
  if (!store) store = std::make_shared<Store>();
  return std::shared_ptr<ScriptedReceiver>(
      new ScriptedReceiver(center, std::move(device), std::move(store)));
}

bool ScriptedReceiver::filesHello() const {
  std::lock_guard lock(mutex_);
  return saidHello_;
}

FileLink::Pressure ScriptedReceiver::filePressure() const {
  std::lock_guard lock(mutex_);
  return pressure_;
}

void ScriptedReceiver::setPressure(std::int64_t pending, bool video) {
  std::lock_guard lock(mutex_);
  pressure_ = Pressure{pending, video};
}

void ScriptedReceiver::deliver(FileOp op, Bytes payload) {
  // Holding self keeps the receiver alive until the task has run, even if the test drops it first.
  center_.queue().async([self = shared_from_this(), op, payload = std::move(payload)]() mutable {
    self->center_.received(self, self->device_, static_cast<std::uint8_t>(op), std::move(payload));
  });
}

void ScriptedReceiver::hello() {
  {
    std::lock_guard lock(mutex_);
    // Set before the record is queued, so filesHello() is already true when the centre handles the
    // hello.
    saidHello_ = true;
  }
  deliver(FileOp::hello, Bytes{1});
}

void ScriptedReceiver::cancel(std::uint32_t id) {
  deliver(FileOp::cancel, FileMsg::idByte(id, kCancelByUser));
}

std::vector<FileOp> ScriptedReceiver::heard() const {
  std::lock_guard lock(mutex_);
  std::vector<FileOp> ops;
  for (const auto& [op, payload] : heard_) ops.push_back(op);
  return ops;
}

std::vector<Bytes> ScriptedReceiver::heardPayloads(FileOp op) const {
  std::lock_guard lock(mutex_);
  std::vector<Bytes> payloads;
  for (const auto& [each, payload] : heard_) {
    if (each == op) payloads.push_back(payload);
  }
  return payloads;
}

void ScriptedReceiver::send(std::uint8_t raw, FilePayload lent) {
  const Bytes payload = lent.take();
  const auto op = static_cast<FileOp>(raw);
  {
    std::lock_guard lock(mutex_);
    heard_.emplace_back(op, payload);
  }
  switch (op) {
    case FileOp::offer: {
      const auto offer = FileOffer::fromPayload(payload);
      // A reject reason wins over answerOffers: the offer is refused even when answers are
      // switched off.
      if (faults_.reject) {
        deliver(FileOp::reject, FileMsg::idByte(offer.id, *faults_.reject));
        return;
      }
      if (!faults_.answerOffers) return;
      std::uint64_t have = 0;
      {
        std::lock_guard lock(store_->mutex);
        auto& held = store_->files[offer.id];
        // The same id with the same name and size resumes: with 400 of 1000 bytes kept, the accept
        // carries offset 400. A new id, or a different name or size, starts from an empty file and
        // offset 0.
        if (held.name != offer.name || held.size != offer.size)
          held = Held{offer.name, offer.size, {}};
        have = held.data.size();
      }
      deliver(FileOp::accept, FileMsg::idOffset(offer.id, have));
      return;
    }
    case FileOp::chunk: {
      const auto chunk = FileMsg::readChunk(payload);
      if (faults_.dropChunks > 0) {
        --faults_.dropChunks;
        return;
      }
      if (faults_.stall) return;
      std::uint64_t have = 0;
      {
        std::lock_guard lock(store_->mutex);
        auto found = store_->files.find(chunk.id);
        if (found == store_->files.end()) return;
        Bytes& data = found->second.data;
        // Only the chunk that continues the kept bytes is taken. After a drop the later ones go
        // unanswered too: if the chunk at 0 vanished, the one at 100 is ignored until the sender
        // goes back to 0.
        if (chunk.offset != data.size()) return;
        data.insert(data.end(), chunk.data.begin(), chunk.data.end());
        // Tested after the append, so the offset must lie in the bytes just added: for a chunk of
        // 100 bytes at 100, damageAt 150 flips a byte and 250 waits for a later chunk. The length
        // stays right, so the ack looks normal and the damage shows at done. The reset leaves a
        // second transfer intact.
        if (faults_.damageAt && *faults_.damageAt >= chunk.offset &&
            *faults_.damageAt < data.size()) {
          data[*faults_.damageAt] ^= 0xFF;
          faults_.damageAt.reset();
        }
        have = data.size();
      }
      // The ack carries the total kept, not the chunk's size: 100 bytes at offset 100 are
      // acknowledged with 200.
      deliver(FileOp::ack, FileMsg::idOffset(chunk.id, have));
      if (faults_.duplicate) deliver(FileOp::ack, FileMsg::idOffset(chunk.id, have));
      return;
    }
    case FileOp::done: {
      if (faults_.stall) return;
      const auto done = FileMsg::readDone(payload);
      bool intact = false;
      std::string name;
      {
        std::lock_guard lock(store_->mutex);
        auto found = store_->files.find(done.id);
        if (found == store_->files.end()) return;
        // Copied now, because the answer needs the name after a damaged entry has been erased.
        name = found->second.name;
        // The size is compared first, so an incomplete file counts as damaged without being
        // hashed.
        intact =
            found->second.data.size() == found->second.size &&
            crypto::sha256(found->second.data) == Bytes(done.sha256.begin(), done.sha256.end());
        if (intact) {
          store_->saved.push_back(name);
        } else {
          // With the entry gone, a new offer of this id starts from 0. An intact file stays, so
          // offering it again is accepted at its full size.
          store_->files.erase(found);
        }
      }
      deliver(FileOp::saved,
              FileMsg::saved(done.id, intact ? FileSavedStatus::saved : FileSavedStatus::damaged,
                             name));
      return;
    }
    // Other records have no answer; they show up in heard() and heardPayloads().
    default:
      return;
  }
}

}  // namespace tessaranth::test
