// A peer's record pieces: any run of piece payloads (each preceded by its length in one byte)
// either puts records back together, each no longer than the frame limit and of a type that is no
// piece, or is refused with a WireError; what is held never exceeds what arrived. The same run,
// sealed, through a link's receive side (RecordInbox) with a read budget opens, holds at most one
// record's room, and none once the record is handled or refused.

#include "wire/record_pieces.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/fuzz_check.h"
#include "wire/frame_transport.h"
#include "wire/read_budget.h"
#include "wire/record_cipher.h"
#include "wire/record_inbox.h"
#include "wire/wire_error.h"

using namespace tessaranth;

namespace {

// A link that only takes its frame limit: all the receive side asks of one.
class LimitOnly final : public FrameTransport {
 public:
  std::size_t pendingSendBytes() const override { return 0; }
  std::string remoteDescription() const override { return "fuzz"; }
  bool isRelayed() const override { return false; }
  void start() override {}
  void send(Bytes) override {}
  void close(std::optional<LinkError>) override {}
  using FrameTransport::close;
  void setMaxFrameLength(std::size_t length) override { limit = length; }
  std::size_t limit = kMaxFrameLength;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecordPieces pieces;
  auto budget = ReadBudget::make(std::size_t{48} << 20);
  LimitOnly link;
  RecordInbox inbox;
  inbox.use(budget, "fuzz", [](ReadBudget::Grant) {});
  const Bytes key(32, 7);
  std::optional<RecordCipher> sealer;
  const auto keyed = [&] {
    inbox.useKey(key);
    sealer.emplace(key);
  };
  keyed();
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
    Bytes plain(1 + piece.size());
    plain[0] = RecordPieces::kType;
    std::copy(piece.begin(), piece.end(), plain.begin() + 1);
    Bytes frame = sealer->seal(plain);
    try {
      auto whole = inbox.open(frame, link);
      FUZZ_CHECK(budget->used() <= ReadBudget::kHolderBytes);
      if (whole) {
        FUZZ_CHECK(whole->plain().front() != RecordPieces::kType);
        FUZZ_CHECK(link.limit == FrameTransport::kMaxFrameLength);
        inbox.settle();
        FUZZ_CHECK(budget->used() == 0);
      }
    } catch (const RecordInbox::BadPiece&) {
      // The link ends on a refused piece: its room goes with it, and the next link has keys of
      // its own.
      inbox.clear();
      link.limit = FrameTransport::kMaxFrameLength;
      FUZZ_CHECK(budget->used() == 0);
      keyed();
    }
  }
  return 0;
}
