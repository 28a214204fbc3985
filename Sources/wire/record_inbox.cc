#include "wire/record_inbox.h"

#include <algorithm>
#include <string>
#include <utility>

#include "wire/frame_transport.h"
#include "wire/silence_watch.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

long long seconds(Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

RecordInbox::Record::Record(Record&& other) noexcept
    : plain_(std::move(other.plain_)), home_(std::exchange(other.home_, nullptr)) {}

RecordInbox::Record& RecordInbox::Record::operator=(Record&& other) noexcept {
  if (this != &other) {
    giveBack();
    plain_ = std::move(other.plain_);
    home_ = std::exchange(other.home_, nullptr);
  }
  return *this;
}

void RecordInbox::Record::giveBack() {
  if (home_ && plain_.capacity() <= home_->keptBytes_) home_->kept_ = std::move(plain_);
  home_ = nullptr;
}

void RecordInbox::use(std::shared_ptr<ReadBudget> budget, std::string holder, Deliver deliver) {
  budget_ = std::move(budget);
  holder_ = std::move(holder);
  deliver_ = std::move(deliver);
}

void RecordInbox::useKey(ByteView key) { cipher_.emplace(key); }

void RecordInbox::keepBuffers(std::size_t bytes, std::function<Bytes()> supply) {
  keptBytes_ = bytes;
  supply_ = std::move(supply);
}

std::optional<RecordInbox::Record> RecordInbox::open(Bytes& frame, FrameTransport& link) {
  if (!cipher_) return std::nullopt;
  const std::size_t frameSize = frame.size();
  Bytes plain;
  if (frameSize > keptBytes_) {
    // Its plaintext takes the frame's place: a second buffer of its size would double its cost.
    plain = std::move(frame);
    frame = Bytes();
    cipher_->openInPlace(plain);
  } else {
    // Taken, so that a record handled inside this one's handling cannot write into it.
    plain = std::exchange(kept_, Bytes());
    if (plain.capacity() == 0 && supply_) plain = supply_();
    cipher_->open(frame, plain);
  }
  // Its storage comes back as the next record's whichever way this ends.
  Record record(std::move(plain), *this);
  // What of the peer has come so far is in this frame or before it: what comes after is of
  // frames still arriving.
  receivedAtOpen_ = link.receivedBytes();
  const bool isPiece = !record.plain_.empty() && record.plain_.front() == RecordPieces::kType;
  if (isPiece) pieceBytes_ += frameSize + kFrameHeader;
  if (!add(record.plain_, frameSize, link)) return std::nullopt;
  return record;
}

bool RecordInbox::add(Bytes& plain, std::size_t frameSize, FrameTransport& link) {
  if (plain.empty() || plain.front() != RecordPieces::kType) return !plain.empty();
  if (frameSize > ReadBudget::kUngrantedBytes) {
    // Its frame took a share of the budget of its own; the record would ask for another.
    pieces_ = RecordPieces();
    throw BadPiece(WireError::badMessage(
        "record piece in a frame of " + std::to_string(frameSize) + " bytes, over the " +
        std::to_string(ReadBudget::kUngrantedBytes) + " a piece may take"));
  }
  const bool first = pieces_.holding() == 0;
  std::optional<RecordPieces::Whole> whole;
  try {
    whole = pieces_.add(ByteView(plain).subspan(1));
  } catch (const WireError& error) {
    throw BadPiece(error);
  }
  if (first && !whole && budget_) {
    // Between two pieces no frame that would take room of its own beside the record's.
    link.setMaxFrameLength(ReadBudget::kUngrantedBytes);
    roomForPieces();
  }
  if (!whole) return false;
  if (budget_) link.setMaxFrameLength(FrameTransport::kMaxFrameLength);
  plain = std::move(whole->plain);
  return true;
}

void RecordInbox::roomForPieces() {
  const std::size_t bytes = 1 + pieces_.length();
  if (bytes <= ReadBudget::kUngrantedBytes) {
    pieces_.reserveWhole();
    return;
  }
  auto taken = budget_->take(bytes, holder_, deliver_);
  if (!taken.grant) {
    awaiting_ = true;
    ++roomWaits_;
    place_ = std::move(taken.place);
    return;
  }
  room_ = std::move(*taken.grant);
  pieces_.reserveWhole();
}

void RecordInbox::granted(ReadBudget::Grant room) {
  if (!awaiting_) return;
  awaiting_ = false;
  place_ = {};
  room_ = std::move(room);
  pieces_.reserveWhole();
}

void RecordInbox::settle() {
  if (room_ && pieces_.holding() == 0) room_.reset();
}

std::optional<std::string> RecordInbox::tick(MonoTime now, const FrameTransport& link) {
  const ReadRoomState frame = link.readRoomState();
  if (awaiting_ || frame.waiting) {
    // One wait, counted from the tick that first saw it: one that ended and another that began
    // between two ticks are two waits, not one long one.
    const SeenWait seen{awaiting_, awaiting_ ? roomWaits_ : frame.waits, now};
    if (!wait_ || wait_->pieces != seen.pieces || wait_->serial != seen.serial) wait_ = seen;
    if (now - wait_->since >= kRoomWait) {
      const std::size_t bytes = awaiting_ ? 1 + pieces_.length() : frame.bytes;
      return "no room to read a record of " + std::to_string(bytes) + " bytes for " +
             std::to_string(seconds(kRoomWait)) +
             "s: the host's read budget is held by other records";
    }
  } else {
    wait_.reset();
  }
  Watched watched = Watched::none;
  std::uint64_t count = 0;
  std::size_t bytes = 0;
  // The link's bytes in, looked at once a tick and only while a record is watched: on a socket
  // the look is a system call.
  std::uint64_t linkArrived = linkSeen_;
  if (room_ && pieces_.holding() > 0) {
    watched = Watched::pieces;
    // The pieces taken in and the bytes of a frame still arriving: a piece that comes slowly
    // (64 KiB take more than 3 s at 20 kB/s) is arriving. Only growth past the most seen counts,
    // so a frame that turns out not to be a piece (a ping between two) adds nothing once it is in.
    const std::uint64_t arrived = linkArrived = link.arrivedBytes();
    const std::uint64_t arriving = arrived > receivedAtOpen_ ? arrived - receivedAtOpen_ : 0;
    const std::uint64_t made = pieceBytes_ + arriving;
    piecesProgress_ = watched_ == Watched::pieces ? std::max(piecesProgress_, made) : made;
    count = piecesProgress_;
    bytes = 1 + pieces_.length();
  } else if (frame.reading) {
    // A frame's body: nothing else of the link can come before it, so it never stalls while
    // other records come; a peer that stops inside it is silent.
    watched = Watched::frame;
    count = linkArrived = link.arrivedBytes();
    bytes = frame.bytes;
  }
  const ReadHoldState hold = link.readHoldState();
  const bool fresh = watched != watched_;
  const Duration sinceTick = now - tickSeen_;
  // Held at the last look, now or in between: the record could not arrive meanwhile.
  const bool held = hold.held || holdSeen_.held || hold.stops != holdSeen_.stops;
  const bool moved = count != recordSeen_;
  const bool othersCame = linkArrived != linkSeen_;
  watched_ = watched;
  recordSeen_ = count;
  linkSeen_ = linkArrived;
  holdSeen_ = hold;
  tickSeen_ = now;
  if (fresh || moved) {
    stalled_ = Duration::zero();
    return std::nullopt;
  }
  if (watched == Watched::none || held || !othersCame) return std::nullopt;
  // The link sent other records while this one did not move: that interval is the record's
  // stall. A tick the host's own work held up counts as one interval only.
  stalled_ += sinceTick - SilenceWatch::lateness(sinceTick, kTick);
  if (stalled_ >= kStalled) {
    return "a record of " + std::to_string(bytes) + " bytes stopped arriving: nothing of it for " +
           std::to_string(seconds(kStalled)) +
           "s while the link sent other records, given back now";
  }
  return std::nullopt;
}

void RecordInbox::clear() {
  cipher_.reset();
  pieces_ = RecordPieces();
  room_.reset();
  place_ = {};
  awaiting_ = false;
  wait_.reset();
  watched_ = Watched::none;
  pieceBytes_ = 0;
  receivedAtOpen_ = 0;
  piecesProgress_ = 0;
  stalled_ = Duration::zero();
}

}  // namespace tessaranth
