#pragma once

// The centre's private records of transfers under way; included only by file_center*.cc.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "files/file_center.h"
#include "files/file_digest.h"
#include "files/running_digest.h"
#include "platform/descriptor.h"
#include "session/buffer_shelf.h"

namespace tessaranth {

// One file being sent. Only the head of the queue is ever offered or sent.
struct FileCenter::Outgoing {
  enum class State { queued, offered, sending, finishing };
  // A full window of the largest chunks and the one read ahead.
  static constexpr std::size_t kLentChunks = 9;
  static constexpr std::size_t kLentCapacity = 512 * 1024;

  FileOffer offer;
  std::filesystem::path url;
  // None: whatever link the centre holds (a viewer's one host).
  std::optional<FileDestination> to;
  SendWindow window;
  std::unique_ptr<Descriptor> handle;  // open from acceptance until it ends or the link goes
  // The chunks' storage, lent to the link and given back once sealed: a run of chunks cycles
  // through a window's worth of buffers instead of a fresh one (mapped, filled, unmapped) each.
  // Per file, so that nothing stays once it ends.
  std::shared_ptr<BufferShelf> buffers = std::make_shared<BufferShelf>(kLentChunks, kLentCapacity);
  // The next chunk's record, read from the file while the window was full, so that the
  // acknowledgement that opens the window sends it without waiting for the read. Good only for
  // the chunk at `offset` of `length` bytes from the file open now.
  struct ReadAhead {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    Bytes record;
  };
  std::optional<ReadAhead> ahead;
  std::optional<Bytes> sha;
  State state = State::queued;
  int restarts = 0;
  // The offer sent from the queue awaits its first accept: that accept moves the file on, a
  // repeat of it does not.
  bool answerDue = false;
  // The most the receiver has shown it holds (accepted or acknowledged): only a step past it
  // moves the file on. Kept across turns and links, since the receiver keeps its partial file.
  std::uint64_t furthest = 0;
  // The last byte and the digest went out: only then can a saved end the file.
  bool doneSent = false;
  // The receiver's accept that came while the centre held another device: the file resumes there
  // on that link's next turn, instead of being offered again.
  struct KeptAccept {
    std::weak_ptr<FileLink> link;
    std::uint64_t offset = 0;
  };
  std::optional<KeptAccept> answer;
  MonoTime lastProgress;
  MonoTime started;
  MonoTime queued;                    // when the person sent it: its device's work came then
  std::optional<MonoTime> offeredAt;  // none: never (the distant past)

  std::string itemId() const { return "o" + std::to_string(offer.id); }
};

// One file being received, while its link lasts: over that link, whichever link the centre holds
// meanwhile.
struct FileCenter::Incoming {
  std::weak_ptr<FileLink> link;
  std::string device;  // the sending device's id, which keys its batch
  std::string from;    // the sending device's name, for log lines and its batch
  FileOffer offer;
  std::string name;  // sanitised
  std::filesystem::path part;
  std::unique_ptr<Descriptor> handle;  // read-write; the next write goes at `received`
  RunningDigest hasher;                // has been given exactly the first `received` bytes
  std::uint64_t received = 0;
  std::uint64_t writtenBack = 0;  // bytes already handed to the disk's write-out
  MonoTime started;
  // When bytes last arrived (or it was accepted): one that does not move for a turn gives its
  // place back to another device's offer.
  MonoTime moved;
  std::uint64_t startedAt = 0;

  std::string itemId() const { return FileItem::incomingId(offer.id, device); }
};

}  // namespace tessaranth
