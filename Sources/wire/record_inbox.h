#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "wire/bytes.h"
#include "wire/link_watch.h"
#include "wire/read_budget.h"
#include "wire/read_hold.h"
#include "wire/record_cipher.h"
#include "wire/record_pieces.h"
#include "wire/wire_error.h"

namespace tessaranth {

class FrameTransport;

// The receive side of a link, the same at both ends (the host's session, the viewer's link): the
// link's frames come in here, are opened (RecordCipher) and leave as whole records, and the room
// they take in the link's read budget (ReadBudget) is taken, waited for and given back here.
// A record's plaintext goes into storage kept from one record to the next, so that a steady
// stream of records allocates nothing; the owner sets how large that storage may be (a record of
// a larger frame is opened where it lies) and where a buffer comes from when a record took the
// kept one along. Its rules on room:
// - a record holds one share of the budget at a time and never holds one while it waits for
//   another: a whole frame's share is the record's (the transport took it for the frame), and a
//   record in pieces comes in frames that take none: a piece in a frame over
//   ReadBudget::kUngrantedBytes ends the link, and between two pieces the link takes no frame
//   over that size either;
// - a record in pieces over ReadBudget::kUngrantedBytes takes its room with its first piece, or
//   waits for it with reading held (the host's own hold, no silence of the peer's); the room goes
//   back once the record and the work it handed on are done (settle), or with the link;
// - at each tick of the owner's watchdog (every second): one wait for room (the record's, or the
//   transport's for a frame) that has lasted kRoomWait from its start ends the link; a record
//   holding room that does not move over kStalled of time in which the link sent other records
//   (and the host was reading it) gives its room back and ends its link. A link that sends
//   nothing at all is left to its silence limit, however long the record has not moved: a lossy
//   uplink's pause holds back the record and everything behind it alike. Both limits stand with
//   the link's others (LinkWatch), none shorter than the idle one.
// A value on the link's queue; not thread-safe, but for the grant's hand-over (see use()).
class RecordInbox {
 public:
  static constexpr Duration kRoomWait = LinkWatch::kRoomWait;
  static constexpr Duration kStalled = LinkWatch::kRecordStalled;
  // The owner's watchdog ticks this often: a tick much later than it (the host was busy) counts
  // as one interval toward kStalled.
  static constexpr Duration kTick = std::chrono::seconds(1);

  // Hands a grant that came for a waiting record (on whichever thread gave the room back) to the
  // owner, who calls granted() with it on the link's queue, or lets it go when the link is gone.
  using Deliver = std::function<void(ReadBudget::Grant)>;

  // A piece that does not fit (RecordPieces) or that came in too large a frame: a WireError of
  // its own type, so that an owner can tell it from a record that does not open.
  class BadPiece : public WireError {
   public:
    explicit BadPiece(WireError error) : WireError(std::move(error)) {}
  };

  // A whole record, opened: its plaintext, type first. The owner may take its storage along (a
  // file chunk handed on); what is left, when no larger than the kept size, is the storage the
  // next record opens into once this goes. Lives on the link's queue, within its inbox's life.
  class Record {
   public:
    Record(Record&& other) noexcept;
    Record& operator=(Record&& other) noexcept;
    ~Record() { giveBack(); }
    Bytes& plain() { return plain_; }

   private:
    friend class RecordInbox;
    Record(Bytes plain, RecordInbox& home) : plain_(std::move(plain)), home_(&home) {}
    void giveBack();
    Bytes plain_;
    RecordInbox* home_;
  };

  // The budget records in pieces take their room from (none: they take none), as `holder`'s.
  void use(std::shared_ptr<ReadBudget> budget, std::string holder, Deliver deliver);
  // The peer's records open with `key` (its direction of SessionKeys) from now on.
  void useKey(ByteView key);
  // Whether records open: a key was given and the link has not gone since.
  bool keyed() const { return cipher_.has_value(); }
  // The owner's storage rule: a record of a frame over `bytes` opens where it lies (a second
  // buffer of its size would only double what it costs), and storage over `bytes` is not kept
  // for the next record; `supply` gives the buffer a record opens into when the kept one went
  // along with a record. Unset, every record opens into the one kept buffer.
  void keepBuffers(std::size_t bytes, std::function<Bytes()> supply);

  // Opens `frame`, a frame of `link` (keyed() holds), and takes its record in: the whole record
  // to handle (the record itself, or the record its last piece completed), or nothing while a
  // record in pieces is under way. A frame opened where it lies is left empty. Throws as
  // RecordCipher::open (CryptoError, WireError) for a record that does not open, and BadPiece.
  std::optional<Record> open(Bytes& frame, FrameTransport& link);
  // Whether reading must stay held: a record in pieces waits for its room.
  bool awaitsRoom() const { return awaiting_; }
  // The room a waiting record asked for, on the link's queue.
  void granted(ReadBudget::Grant room);
  // The work handed on for the records is done: the room of a record no longer under way goes.
  void settle();
  // At a tick of the watchdog: why the link ends now, or nothing.
  std::optional<std::string> tick(MonoTime now, const FrameTransport& link);
  // The link is gone: its key, what is under way, its room and its place in the queue go with
  // it (the kept storage stays, for the next link).
  void clear();

  // Bytes of the record in pieces under way so far.
  std::size_t holding() const { return pieces_.holding(); }

 private:
  // Takes in a record's plaintext, opened from a frame of `frameSize` bytes: true when `plain`
  // now holds a whole record. Throws BadPiece.
  bool add(Bytes& plain, std::size_t frameSize, FrameTransport& link);
  void roomForPieces();

  std::optional<RecordCipher> cipher_;
  // The storage the next record opens into, and the rule for it (keepBuffers).
  Bytes kept_;
  std::size_t keptBytes_ = SIZE_MAX;
  std::function<Bytes()> supply_;
  std::shared_ptr<ReadBudget> budget_;
  std::string holder_;
  Deliver deliver_;
  RecordPieces pieces_;
  std::optional<ReadBudget::Grant> room_;
  ReadBudget::Place place_;
  bool awaiting_ = false;
  // The waits for room of records in pieces begun so far, the wait seen at the last tick (whose
  // and which), and since when.
  std::uint64_t roomWaits_ = 0;
  struct SeenWait {
    bool pieces;
    std::uint64_t serial;
    MonoTime since;
  };
  std::optional<SeenWait> wait_;
  // Whether a record holding room arrives: what it watches (the pieces' bytes, the frame still
  // arriving included, or the transport's bytes while it reads a frame's body).
  enum class Watched { none, pieces, frame };
  Watched watched_ = Watched::none;
  // Of the link's bytes (framing included): those of the piece frames opened, how many had come
  // when the last frame was opened, and the most the pieces were seen to have made.
  static constexpr std::uint64_t kFrameHeader = 4;
  std::uint64_t pieceBytes_ = 0;
  std::uint64_t receivedAtOpen_ = 0;
  std::uint64_t piecesProgress_ = 0;
  // At the last tick: the record's count, the link's arrived bytes, the read hold and when; and
  // the time since the record last moved in which the link sent other bytes.
  std::uint64_t recordSeen_ = 0;
  std::uint64_t linkSeen_ = 0;
  ReadHoldState holdSeen_{};
  MonoTime tickSeen_{};
  Duration stalled_{};
};

}  // namespace tessaranth
