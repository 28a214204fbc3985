#include "wire/record_outbox.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "wire/record_pieces.h"

namespace tessaranth {

void RecordOutbox::send(std::uint8_t type, ByteView payload, Lane lane, Handed handed) {
  if (lane == Lane::control) {
    const bool ok = hand_(type, payload);
    if (handed) handed(ok);
    if (!ok) dropAll();
    return;
  }
  // Nothing waits and the transport has room: the record goes now, without a copy of it here
  // (the steady state of a stream, a frame at a time).
  const bool whole = lane == Lane::stream || !inPieces(payload.size());
  if (whole && !pumping_ && stream_.empty() && ordered_.empty() && pending_() < ahead_) {
    const bool ok = hand_(type, payload);
    if (handed) handed(ok);
    if (!ok) dropAll();
    return;
  }
  auto& queue = lane == Lane::stream ? stream_ : ordered_;
  queue.push_back({type, Bytes(payload.begin(), payload.end()), std::move(handed)});
  pump();
}

std::deque<RecordOutbox::Waiting>* RecordOutbox::nextLane() {
  if (stream_.empty() || ordered_.empty()) {
    // A turn counts only while both wait.
    streamTurn_ = orderedTurn_ = 0;
    if (!stream_.empty()) return &stream_;
    if (!ordered_.empty()) return &ordered_;
    return nullptr;
  }
  return streamTurn_ <= orderedTurn_ ? &stream_ : &ordered_;
}

bool RecordOutbox::handNext(std::deque<Waiting>& lane, bool pieces) {
  Waiting& front = lane.front();
  std::size_t& turn = &lane == &stream_ ? streamTurn_ : orderedTurn_;
  // One that began in pieces goes on in pieces, whatever the bound is now.
  if (!pieces || (front.offset == 0 && !inPieces(front.payload.size()))) {
    Waiting whole = std::move(front);
    lane.pop_front();
    turn += whole.payload.size() + kRecordOverhead;
    const bool ok = hand_(whole.type, whole.payload);
    if (whole.handed) whole.handed(ok);
    return ok;
  }
  const std::size_t count = std::min(pieceSize(), front.payload.size() - front.offset);
  RecordPieces::writePiece(piece_, front.type, front.payload, front.offset, count);
  front.offset += count;
  turn += piece_.size() + kRecordOverhead;
  Handed handed;
  if (front.offset == front.payload.size()) {
    handed = std::move(front.handed);
    lane.pop_front();
  }
  const bool ok = hand_(RecordPieces::kType, piece_);
  if (handed) handed(ok);
  return ok;
}

void RecordOutbox::pump() {
  // Handing over may write at once and tell of it (onWritten) from inside: the loop below looks
  // again anyway.
  if (pumping_) return;
  pumping_ = true;
  while (pending_() < ahead_) {
    auto* lane = nextLane();
    if (!lane) break;
    // Only the ordered lane goes in pieces: the pieces of one record come one record at a time.
    if (!handNext(*lane, lane == &ordered_)) {
      dropAll();
      break;
    }
  }
  pumping_ = false;
}

void RecordOutbox::dropWaiting(const std::function<bool(std::uint8_t type)>& which) {
  std::vector<Handed> dropped;
  std::erase_if(ordered_, [&](Waiting& record) {
    if (record.offset != 0 || !which(record.type)) return false;
    if (record.handed) dropped.push_back(std::move(record.handed));
    return true;
  });
  for (auto& handed : dropped) handed(false);
}

bool RecordOutbox::holds(const std::function<bool(std::uint8_t type)>& which) const {
  return std::any_of(ordered_.begin(), ordered_.end(),
                     [&](const Waiting& record) { return which(record.type); });
}

void RecordOutbox::dropAll() {
  // Told once the lanes are empty: a callback may send again.
  std::vector<Handed> dropped;
  for (auto* lane : {&stream_, &ordered_}) {
    for (auto& record : *lane) {
      if (record.handed) dropped.push_back(std::move(record.handed));
    }
    lane->clear();
  }
  streamTurn_ = orderedTurn_ = 0;
  for (auto& handed : dropped) handed(false);
}

void RecordOutbox::clear() { dropAll(); }

std::size_t RecordOutbox::wireBytes(const Waiting& record, bool pieces) const {
  const std::size_t rest = record.payload.size() - record.offset;
  if (!pieces || (record.offset == 0 && !inPieces(record.payload.size())))
    return rest + kRecordOverhead;
  const std::size_t count = (rest + pieceSize() - 1) / pieceSize();
  return rest + count * (kRecordOverhead + RecordPieces::kHeaderSize);
}

std::size_t RecordOutbox::waitingBytes(Lane lane) const {
  std::size_t total = 0;
  if (lane == Lane::stream) {
    for (const Waiting& record : stream_) total += wireBytes(record, false);
  } else if (lane == Lane::ordered) {
    for (const Waiting& record : ordered_) total += wireBytes(record, true);
  }
  return total;
}

std::size_t RecordOutbox::waitingBytes() const {
  return waitingBytes(Lane::stream) + waitingBytes(Lane::ordered);
}

}  // namespace tessaranth
