/*
 * Cuts a record into framed pieces and joins arriving pieces back into one record. The writing
 * side keeps no state, while add() carries the record under way from call to call in held_ and
 * length_, an empty held_ meaning that there is none. A piece is taken only when it starts exactly
 * where held_ ends, so pieces must be added in the order of their offsets.
 */
#include "wire/record_pieces.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "wire/byte_reader.h"
#include "wire/frame_transport.h"
#include "wire/wire_error.h"

namespace tessaranth {

void RecordPieces::writePiece(Bytes& into, std::uint8_t type, ByteView whole, std::size_t offset,
                              std::size_t count) {
  into.resize(kHeaderSize + count);
  into[0] = type;
  const auto length = static_cast<std::uint32_t>(whole.size());
  const auto at = static_cast<std::uint32_t>(offset);
  // Both numbers go out with the highest byte first: a length of 0x00012345 is written as 00 01 23
  // 45.
  for (int i = 0; i < 4; ++i) {
    into[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    into[5 + i] = static_cast<std::uint8_t>(at >> (24 - 8 * i));
  }
  std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(offset), count,
              into.begin() + kHeaderSize);
}

std::optional<RecordPieces::Whole> RecordPieces::add(ByteView piece) {
  // Whatever is wrong with a piece, the record under way cannot be finished any more.
  struct DropUnlessKept {
    RecordPieces& pieces;
    bool kept = false;
    ~DropUnlessKept() {
      if (!kept) {
        pieces.held_ = Bytes();
        pieces.length_ = 0;
      }
    }
  } drop{*this};
  if (piece.size() <= kHeaderSize) throw WireError::badMessage("record piece without bytes");
  ByteReader reader(piece);
  const std::uint8_t type = reader.u8();
  const std::size_t length = reader.u32();
  const std::size_t offset = reader.u32();
  const ByteView bytes = reader.rest();
  if (type == kType) throw WireError::badMessage("record piece of a record piece");
  if (length == 0 || length > FrameTransport::kMaxFrameLength) {
    throw WireError::badMessage("record piece of a record of " + std::to_string(length) + " bytes");
  }
  if (held_.empty()) {
    if (offset != 0) {
      throw WireError::badMessage("record piece at " + std::to_string(offset) +
                                  " with no record under way");
    }
    // Room follows the bytes that came, not the announced length, so a header alone cannot claim
    // much memory.
    held_.reserve(1 + std::min(length, bytes.size()));
    held_.push_back(type);
    length_ = length;
  } else if (held_.front() != type || length_ != length || held_.size() - 1 != offset) {
    // The type byte in front is not payload: after 800 payload bytes held_ has 801, and the next
    // offset must be 800.
    throw WireError::badMessage("record piece that does not follow the record under way");
  }
  // The offset cannot exceed length_ here, so the subtraction does not wrap.
  if (bytes.size() > length_ - offset) {
    throw WireError::badMessage("record piece past the end of its record");
  }
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  if (held_.size() - 1 < length_) {
    drop.kept = true;
    return std::nullopt;
  }
  Whole whole{std::exchange(held_, Bytes())};
  length_ = 0;
  drop.kept = true;
  return whole;
}

}  // namespace tessaranth
