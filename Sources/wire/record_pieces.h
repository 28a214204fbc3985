#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wire/bytes.h"

namespace tessaranth {

// A large record sent in pieces, so that the link's control records (pings, pongs, frame
// acknowledgements) pass it instead of waiting behind all of it. Each piece is a record of its
// own, sealed in turn, of type kType, whose payload is: the whole record's type (u8), the whole
// payload's length (u32, 1 to FrameTransport::kMaxFrameLength), this piece's offset in it (u32)
// and then at least one byte of it. The pieces of one record come in order, one record at a time;
// records of other types may come between them. Only a peer that said it takes pieces is sent
// them (the host's "pieces" capability).
//
// RecordPieces puts the pieces that arrive back together: a value on the link's queue; not
// thread-safe. It holds at most one record's payload, and never more than has arrived of it.
class RecordPieces {
 public:
  // The type byte of a piece: outside every run of MsgType and of the file operations.
  static constexpr std::uint8_t kType = 0xF0;
  // What comes before a piece's bytes in its payload.
  static constexpr std::size_t kHeaderSize = 9;

  // A record put back together: its type, then its payload, as a whole record's plaintext.
  struct Whole {
    Bytes plain;
  };

  // Writes into `into` (its storage reused) the payload of the piece of a record of type `type`
  // and payload `whole` that starts at `offset` and holds `count` of its bytes.
  static void writePiece(Bytes& into, std::uint8_t type, ByteView whole, std::size_t offset,
                         std::size_t count);

  // The payload of one piece (after its type byte). Returns the whole record once its last piece
  // is in. Throws WireError for a piece that does not fit (a bad header, a piece of another
  // record while one is under way, bytes past the whole, a piece of a piece); the record under
  // way is dropped then.
  std::optional<Whole> add(ByteView piece);

  // Bytes of the record under way held so far.
  std::size_t holding() const { return held_.size(); }
  // The whole payload's length of the record under way; 0 when none is.
  std::size_t length() const { return length_; }
  // Room for the whole record under way at once, once its room is granted: grown piece by piece
  // its storage would end at up to twice its size.
  void reserveWhole() { held_.reserve(1 + length_); }

 private:
  // The record under way: its plaintext so far (type byte first) and its whole payload's length.
  Bytes held_;
  std::size_t length_ = 0;
};

}  // namespace tessaranth
