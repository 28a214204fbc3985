#include "wire/record_outbox.h"

#include <algorithm>

#include "wire/record_pieces.h"

namespace tessaranth {

void RecordOutbox::send(std::uint8_t type, ByteView payload, bool control) {
  if (control || (waiting_.empty() && !inPieces(payload.size()))) {
    hand_(type, payload);
    return;
  }
  waiting_.push_back({type, Bytes(payload.begin(), payload.end())});
  pump();
}

void RecordOutbox::pump() {
  // Handing over may write at once and tell of it (onWritten) from inside: the loop below looks
  // again anyway.
  if (pumping_) return;
  pumping_ = true;
  while (!waiting_.empty() && pending_() < kHandOver) {
    Waiting& front = waiting_.front();
    if (!inPieces(front.payload.size())) {
      Waiting whole = std::move(front);
      waiting_.pop_front();
      if (!hand_(whole.type, whole.payload)) {
        waiting_.clear();
        break;
      }
      continue;
    }
    const std::size_t count = std::min(kPieceSize, front.payload.size() - front.offset);
    RecordPieces::writePiece(piece_, front.type, front.payload, front.offset, count);
    front.offset += count;
    if (front.offset == front.payload.size()) waiting_.pop_front();
    if (!hand_(RecordPieces::kType, piece_)) {
      waiting_.clear();
      break;
    }
  }
  pumping_ = false;
}

void RecordOutbox::dropWaiting(const std::function<bool(std::uint8_t type)>& which) {
  std::erase_if(waiting_,
                [&](const Waiting& record) { return record.offset == 0 && which(record.type); });
}

void RecordOutbox::clear() { waiting_.clear(); }

std::size_t RecordOutbox::waitingBytes() const {
  std::size_t total = 0;
  for (const Waiting& record : waiting_) {
    const std::size_t rest = record.payload.size() - record.offset;
    if (!inPieces(record.payload.size())) {
      total += rest + kRecordOverhead;
      continue;
    }
    const std::size_t pieces = (rest + kPieceSize - 1) / kPieceSize;
    total += rest + pieces * (kRecordOverhead + RecordPieces::kHeaderSize);
  }
  return total;
}

}  // namespace tessaranth
