// A peer's record pieces: any run of piece payloads (each preceded by its length in one byte)
// either puts records back together, each no longer than the frame limit and of a type that is no
// piece, or is refused with a WireError; what is held never exceeds what arrived.

#include "wire/record_pieces.h"

#include <cstdint>

#include "support/fuzz_check.h"
#include "wire/frame_transport.h"
#include "wire/wire_error.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecordPieces pieces;
  std::size_t arrived = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t take = length < size - at ? length : size - at;
    const ByteView piece(data + at, take);
    at += take;
    try {
      arrived += piece.size();
      auto whole = pieces.add(piece);
      FUZZ_CHECK(pieces.holding() <= arrived);
      if (whole) {
        FUZZ_CHECK(whole->plain.size() >= 2);
        FUZZ_CHECK(whole->plain.size() - 1 <= FrameTransport::kMaxFrameLength);
        FUZZ_CHECK(whole->plain.front() != RecordPieces::kType);
        FUZZ_CHECK(pieces.holding() == 0);
        arrived = 0;
      }
    } catch (const WireError&) {
      FUZZ_CHECK(pieces.holding() == 0);
      arrived = 0;
    }
  }
  return 0;
}
