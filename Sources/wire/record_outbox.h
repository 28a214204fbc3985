#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "wire/bytes.h"

namespace tessaranth {

// The records a link's owner sends, on their way to its transport, so that its control records
// (pings, pongs, frame acknowledgements) never wait behind a large record. Records are sealed
// as they are handed to the transport, so the cipher's order is the order on the wire.
// - A control record is handed over at once: ahead of everything that waits here.
// - A record larger than kInPieces, to a peer that takes pieces (RecordPieces), waits here and
//   goes in pieces of kPieceSize, each handed over only while the transport holds less than
//   kHandOver, so that what is handed over later passes the rest of it.
// - Any other record is handed over at once when nothing waits here, else waits behind what does:
//   records other than control ones keep their order.
// The owner calls pump() whenever the transport has taken a write (FrameTransport::onWritten).
// A value on the link's queue; not thread-safe.
class RecordOutbox {
 public:
  static constexpr std::size_t kPieceSize = 64 * 1024;
  static constexpr std::size_t kInPieces = 256 * 1024;
  static constexpr std::size_t kHandOver = 64 * 1024;
  // What a sealed record adds to its payload on the wire, about: framing, type byte, tag.
  static constexpr std::size_t kRecordOverhead = 4 + 1 + 16;

  // Seals `type` ‖ `payload` and hands it to the transport; false once the link failed (sealing
  // failed, or it closed), after which nothing more is handed over.
  using Hand = std::function<bool(std::uint8_t type, ByteView payload)>;
  // Bytes the transport holds, not yet taken by the network (FrameTransport::pendingSendBytes).
  using Pending = std::function<std::size_t()>;

  RecordOutbox(Hand hand, Pending pending) : hand_(std::move(hand)), pending_(std::move(pending)) {}

  // Whether the peer takes pieces; a new link starts without.
  void setPieces(bool takes) { pieces_ = takes; }
  bool pieces() const { return pieces_; }

  void send(std::uint8_t type, ByteView payload, bool control);
  // Forgets the records waiting here of the types `which` names that have not started to go: a
  // newer record of theirs replaces them (a later clipboard), so that what waits is bounded by
  // the rule, not by how often the owner sends.
  void dropWaiting(const std::function<bool(std::uint8_t type)>& which);
  // Hands over what may go now.
  void pump();
  // Forgets everything waiting (the link is gone).
  void clear();

  // What waits here, about as many bytes as it will take on the wire.
  std::size_t waitingBytes() const;

 private:
  struct Waiting {
    std::uint8_t type;
    Bytes payload;
    std::size_t offset = 0;
  };
  bool inPieces(std::size_t size) const { return pieces_ && size > kInPieces; }

  Hand hand_;
  Pending pending_;
  bool pieces_ = false;
  bool pumping_ = false;
  std::deque<Waiting> waiting_;
  // The piece being handed over, built here.
  Bytes piece_;
};

}  // namespace tessaranth
