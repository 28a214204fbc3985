#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "wire/bytes.h"

namespace tessaranth {

// The records a link's owner sends, on their way to its transport, so that control records and
// the video stream never wait behind more than a short share of a large record. Records are
// sealed as they are handed to the transport, so the cipher's order is the order on the wire.
// Three lanes:
// - control (pings, pongs, acknowledgements): handed over at once, ahead of everything waiting.
// - stream (video and audio): records go whole, in their order, as the transport has room.
// - ordered (everything else): records go in their order; one larger than four pieces (at most
//   kInPieces), to a peer that takes pieces (RecordPieces), goes in pieces.
// The stream and ordered lanes are handed over only while the transport holds less than the
// outbox's ahead bound (setAhead: a fraction of a second of what the link takes, at most
// kHandOver), and a piece is no larger than it, so that what is sent later (a control record,
// the next video frame) waits behind at most that and one piece, whether the link takes 2 kB or
// 20 MB a second. While both lanes wait they take turns by bytes: each gets at least half of what
// the link takes, as a multiplexed protocol gives each stream its share.
// The owner calls pump() whenever the transport has taken a write (FrameTransport::onWritten).
// A value on the link's queue; not thread-safe.
class RecordOutbox {
 public:
  enum class Lane : std::uint8_t { control, stream, ordered };

  // The largest piece, and the bound of what the transport holds, on a fast link (the default).
  static constexpr std::size_t kPieceSize = 64 * 1024;
  static constexpr std::size_t kInPieces = 256 * 1024;
  static constexpr std::size_t kHandOver = 64 * 1024;
  // The smallest ahead bound: a piece still carries a good share of payload.
  static constexpr std::size_t kMinAhead = 2 * 1024;
  // What a sealed record adds to its payload on the wire, about: framing, type byte, tag.
  static constexpr std::size_t kRecordOverhead = 4 + 1 + 16;

  // Seals `type` ‖ `payload` and hands it to the transport; false once the link failed (sealing
  // failed, or it closed), after which nothing more is handed over.
  using Hand = std::function<bool(std::uint8_t type, ByteView payload)>;
  // Bytes the transport holds, not yet taken by the network (FrameTransport::pendingSendBytes).
  using Pending = std::function<std::size_t()>;
  // Told once per record: true once its last byte is handed to the transport, false when it is
  // dropped before (replaced, the link gone, a failed hand-over).
  using Handed = std::function<void(bool handed)>;

  RecordOutbox(Hand hand, Pending pending) : hand_(std::move(hand)), pending_(std::move(pending)) {}

  // Whether the peer takes pieces; a new link starts without.
  void setPieces(bool takes) { pieces_ = takes; }
  bool pieces() const { return pieces_; }
  // Whether a record of `size` would go in pieces on the ordered lane.
  bool inPieces(std::size_t size) const {
    return pieces_ && size > std::min(kInPieces, 4 * ahead_);
  }
  // What the transport may hold before the stream and ordered lanes wait, and the size of a
  // piece: `bytes` within kMinAhead and kHandOver. A record already going in pieces goes on in
  // pieces of the new size.
  void setAhead(std::size_t bytes) { ahead_ = std::clamp(bytes, kMinAhead, kHandOver); }
  std::size_t ahead() const { return ahead_; }
  std::size_t pieceSize() const { return std::min(kPieceSize, ahead_); }

  void send(std::uint8_t type, ByteView payload, Lane lane, Handed handed = {});
  // Forgets the records of the ordered lane of the types `which` names that have not started to
  // go: a newer record of theirs replaces them (a later clipboard), so that what waits is bounded
  // by the rule, not by how often the owner sends.
  void dropWaiting(const std::function<bool(std::uint8_t type)>& which);
  // Whether a record of the ordered lane of a type `which` names has not been wholly handed over
  // yet (waiting, or going in pieces).
  bool holds(const std::function<bool(std::uint8_t type)>& which) const;
  // Hands over what may go now.
  void pump();
  // Forgets everything waiting (the link is gone).
  void clear();

  // What waits here, about as many bytes as it will take on the wire: in both lanes, or in one.
  std::size_t waitingBytes() const;
  std::size_t waitingBytes(Lane lane) const;

 private:
  struct Waiting {
    std::uint8_t type;
    Bytes payload;
    Handed handed;
    std::size_t offset = 0;
  };
  std::size_t wireBytes(const Waiting& record, bool pieces) const;
  // The lane whose turn it is, or none when both are empty.
  std::deque<Waiting>* nextLane();
  // Hands over the next record or piece of `lane`; false once the link failed.
  bool handNext(std::deque<Waiting>& lane, bool pieces);
  void dropAll();

  Hand hand_;
  Pending pending_;
  bool pieces_ = false;
  bool pumping_ = false;
  std::size_t ahead_ = kHandOver;
  std::deque<Waiting> stream_;
  std::deque<Waiting> ordered_;
  // Bytes each lane handed over since both began to wait: the one behind goes next.
  std::size_t streamTurn_ = 0;
  std::size_t orderedTurn_ = 0;
  // The piece being handed over, built here.
  Bytes piece_;
};

}  // namespace tessaranth
