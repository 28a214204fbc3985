/*
 * Plays the sending end of a file transfer for a test. The sending methods turn the contents into
 * offer, chunk and done records, while observe() folds the host's answers into one state that
 * seen() copies and waitFor() waits on. A mutex guards that state, since answers and waits may
 * come from different threads; contents, id and name are constant and need no lock.
 */
#include "support/scripted_file_sender.h"

#include <algorithm>
#include <utility>

#include "wire/crypto.h"

namespace tessaranth::test {

ScriptedFileSender::ScriptedFileSender(Bytes contents, std::uint32_t id, std::string name)
    : contents_(std::move(contents)), id_(id), name_(std::move(name)) {}

void ScriptedFileSender::observe(const TestPeer::Record& record) {
  const std::optional<FileOp> op = fileOpFromHostByte(record.type);
  if (!op) return;
  {
    std::lock_guard lock(mutex_);
    switch (*op) {
      case FileOp::hello:
        seen_.hostHello = true;
        break;
      case FileOp::accept: {
        const auto accept = FileMsg::readIdOffset(record.payload);
        // Answers carrying another transfer's id leave the state as it was.
        if (accept.id == id_) seen_.accepted = accept.offset;
        break;
      }
      case FileOp::ack: {
        const auto ack = FileMsg::readIdOffset(record.payload);
        // Keeps the maximum, so acks of 100 and then 60 leave 100.
        if (ack.id == id_) seen_.acked = std::max(seen_.acked, ack.offset);
        break;
      }
      case FileOp::reject: {
        const auto reject = FileMsg::readIdByte(record.payload);
        if (reject.id == id_) seen_.rejected = reject.byte;
        break;
      }
      case FileOp::cancel:
        if (FileMsg::readIdByte(record.payload).id == id_) seen_.cancelled = true;
        break;
      case FileOp::saved: {
        auto saved = FileMsg::readSaved(record.payload);
        if (saved.id == id_) seen_.saved = std::move(saved);
        break;
      }
      default:
        break;
    }
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  changed_.notify_all();
}

// Only what belongs to a single link is cleared; the acknowledged offset, rejection, cancellation
// and saved result carry over to the next one.
void ScriptedFileSender::newLink() {
  std::lock_guard lock(mutex_);
  seen_.hostHello = false;
  seen_.accepted.reset();
}

void ScriptedFileSender::offer(TestPeer& peer) {
  {
    // Cleared before the offer goes out: clearing afterwards could wipe out a quick accept. The
    // lock is released before sending.
    std::lock_guard lock(mutex_);
    seen_.accepted.reset();
  }
  FileOffer offer;
  offer.id = id_;
  offer.size = contents_.size();
  offer.kind = FileKind::file;
  offer.batch = id_;
  offer.index = 0;
  offer.count = 1;
  offer.name = name_;
  offer.mime = "application/octet-stream";
  peer.sendRecord(clientTypeByte(FileOp::offer), offer.encoded());
}

void ScriptedFileSender::sendChunks(TestPeer& peer, std::uint64_t from, std::uint64_t to,
                                    std::size_t chunkSize) {
  // An end past the file is cut to its size. With 10 bytes of contents, from 0, to 50 and
  // chunkSize 4, the chunks start at 0, 4 and 8 with lengths 4, 4 and 2. chunkSize must be above
  // zero, or `at` never advances.
  to = std::min<std::uint64_t>(to, contents_.size());
  for (std::uint64_t at = from; at < to;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, to - at));
    peer.sendRecord(clientTypeByte(FileOp::chunk),
                    FileMsg::chunk(id_, at, ByteView(contents_.data() + at, length)));
    at += length;
  }
}

void ScriptedFileSender::done(TestPeer& peer) {
  peer.sendRecord(clientTypeByte(FileOp::done), FileMsg::done(id_, crypto::sha256(contents_)));
}

ScriptedFileSender::Seen ScriptedFileSender::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

bool ScriptedFileSender::waitFor(const std::function<bool(const Seen&)>& ready,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // `ready` runs with the mutex held, so it must look only at its argument and not call seen(),
  // which locks the same mutex.
  return changed_.wait_for(lock, timeout, [&] { return ready(seen_); });
}

}  // namespace tessaranth::test
