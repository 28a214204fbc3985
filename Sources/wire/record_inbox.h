#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "wire/bytes.h"
#include "wire/read_budget.h"
#include "wire/record_pieces.h"
#include "wire/silence_watch.h"

namespace tessaranth {

class FrameTransport;

// The receive side of a link, the same at both ends (the host's session, the viewer's link): the
// records its owner has opened come in here and leave whole, and the room they take in the link's
// read budget (ReadBudget) is taken, waited for and given back here. Its rules:
// - a record holds one share of the budget at a time and never holds one while it waits for
//   another: a whole frame's share is the record's (the transport took it for the frame), and a
//   record in pieces comes in frames that take none: a piece in a frame over
//   ReadBudget::kUngrantedBytes ends the link, and between two pieces the link takes no frame
//   over that size either;
// - a record in pieces over ReadBudget::kUngrantedBytes takes its room with its first piece, or
//   waits for it with reading held (the host's own hold, no silence of the peer's); the room goes
//   back once the record and the work it handed on are done (settle), or with the link;
// - at each tick of the owner's watchdog: a wait for room (the record's, or the transport's for a
//   frame) that has lasted kRoomWait ends the link, before the peer's own silence limit (6 s at a
//   viewer) could find the host silent; a record holding room of which nothing arrived for
//   kStalled, over time in which the host was reading it, gives its room back and ends its link.
// A value on the link's queue; not thread-safe, but for the grant's hand-over (see use()).
class RecordInbox {
 public:
  static constexpr Duration kRoomWait = std::chrono::seconds(4);
  static constexpr Duration kStalled = std::chrono::seconds(3);

  // Hands a grant that came for a waiting record (on whichever thread gave the room back) to the
  // owner, who calls granted() with it on the link's queue, or lets it go when the link is gone.
  using Deliver = std::function<void(ReadBudget::Grant)>;

  // The budget records in pieces take their room from (none: they take none), as `holder`'s.
  void use(std::shared_ptr<ReadBudget> budget, std::string holder, Deliver deliver);

  // Takes a record's plaintext (its type first), opened from a frame of `frameSize` bytes of
  // `link`. True when `plain` now holds a whole record to handle: the record itself, or the
  // record its last piece completed; false while a record in pieces is under way. Throws
  // WireError for a piece that does not fit (RecordPieces) or that came in too large a frame.
  bool add(Bytes& plain, std::size_t frameSize, FrameTransport& link);
  // Whether reading must stay held: a record in pieces waits for its room.
  bool awaitsRoom() const { return awaiting_; }
  // The room a waiting record asked for, on the link's queue.
  void granted(ReadBudget::Grant room);
  // The work handed on for the records is done: the room of a record no longer under way goes.
  void settle();
  // At a tick of the watchdog: why the link ends now, or nothing.
  std::optional<std::string> tick(MonoTime now, const FrameTransport& link);
  // The link is gone: what is under way, its room and its place in the queue go with it.
  void clear();

  // Bytes of the record in pieces under way so far.
  std::size_t holding() const { return pieces_.holding(); }

 private:
  void roomForPieces();

  std::shared_ptr<ReadBudget> budget_;
  std::string holder_;
  Deliver deliver_;
  RecordPieces pieces_;
  std::optional<ReadBudget::Grant> room_;
  ReadBudget::Place place_;
  bool awaiting_ = false;
  // Since when a wait for room was seen at a tick.
  std::optional<MonoTime> waitingSince_;
  // Whether a record holding room arrives: what it watches (the pieces held, or the transport's
  // bytes while it reads a frame's body) and since when.
  enum class Watched { none, pieces, frame };
  Watched watched_ = Watched::none;
  SilenceWatch arriving_{std::chrono::seconds(1)};
};

}  // namespace tessaranth
