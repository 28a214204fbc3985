#include "files/file_center.h"

#include <algorithm>
#include <cstdio>

#include "base/serial_queue.h"
#include "files/file_center_transfers.h"
#include "files/safe_url.h"
#include "platform/detached_program.h"
#include "platform/downloads_folder.h"
#include "wire/app_paths.h"
#include "wire/byte_reader.h"
#include "wire/log.h"
#include "wire/printable.h"
#include "wire/utf8.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

constexpr std::size_t kOpenURLBytes = 8193;
constexpr std::size_t kClipboardMax = 1'000'001;
constexpr std::uint8_t kOpened = 0;
constexpr std::uint8_t kRefused = 1;
constexpr std::uint8_t kClipboardRefused = 2;
constexpr std::uint8_t kClipboardNoPaste = 3;

std::uint32_t secureRandomId() {
  for (;;) {
    const Bytes bytes = randomBytes(4);
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | bytes[3];
    if (value != 0) return value;
  }
}

// The file id a record's payload starts with; nothing when it is too short to hold one.
std::optional<std::uint32_t> leadingId(ByteView payload) {
  if (payload.size() < 4) return std::nullopt;
  return ByteReader(payload).u32();
}

}  // namespace

FileCenter::Dependencies FileCenter::Dependencies::system(
    std::shared_ptr<Executor> main, std::shared_ptr<ArrivalAnnouncer> announcer,
    std::function<bool()> mayPaste, std::function<bool()> inputDisabled) {
  Dependencies deps;
  deps.queue = SerialQueue::make("tessaranth.files");
  deps.main = std::move(main);
  deps.incoming = AppPaths::support() / "Incoming";
  deps.downloads = DownloadsFolder::path();
  deps.mover = FileMover::system();
  deps.announcer = std::move(announcer);
  deps.hasher = std::make_shared<DigestWorker>();
  deps.openLink = [](const std::string& url) {
    if (!launchDetached({"xdg-open", url})) Log::info("files: couldn't start xdg-open");
  };
  if (mayPaste) deps.mayPaste = std::move(mayPaste);
  if (inputDisabled) deps.inputDisabled = std::move(inputDisabled);
  deps.random = secureRandomId;
  deps.noOpen = noOpenMode();
  return deps;
}

std::shared_ptr<FileCenter> FileCenter::make(Dependencies dependencies) {
  std::shared_ptr<FileCenter> center(new FileCenter(std::move(dependencies)));
  center->placer_ = std::make_shared<FilePlacer>(*center->q_, center->deps_.downloads,
                                                 center->deps_.mover, center->deps_.announcer);
  center->q_->async([weak = center->weak_from_this()] {
    if (auto self = weak.lock()) self->cleanPartials();
  });
  return center;
}

FileCenter::FileCenter(Dependencies dependencies)
    : deps_(std::move(dependencies)), q_(deps_.queue) {
  if (!deps_.random) deps_.random = secureRandomId;
  if (!deps_.mayPaste) deps_.mayPaste = [] { return true; };
  if (!deps_.inputDisabled) deps_.inputDisabled = [] { return false; };
  if (!deps_.volume) deps_.volume = &VolumeSpace::of;
}

FileCenter::~FileCenter() { timer_.cancel(); }

void FileCenter::setCallbacks(Callbacks callbacks) {
  q_->run([weak = weak_from_this(), callbacks = std::move(callbacks)]() mutable {
    if (auto self = weak.lock()) self->callbacks_ = std::move(callbacks);
  });
}

void FileCenter::onMain(std::function<void()> work) {
  if (deps_.main) deps_.main->async(std::move(work));
}

// --- Links --------------------------------------------------------------------------------------

void FileCenter::linked(std::shared_ptr<FileLink> link, std::string name, std::string deviceId) {
  q_->run([weak = weak_from_this(), link = std::move(link), name = std::move(name),
           deviceId = std::move(deviceId)]() mutable {
    auto self = weak.lock();
    if (!self || !link) return;
    self->forgetBeside(link);
    self->live_ = link;
    self->livePassed_.reset();
    self->liveName_ = printable(name);
    self->liveDeviceId_ = deviceId;
    self->takeTurn({link, std::move(name), std::move(deviceId)});
    self->bindToLive();
  });
}

void FileCenter::linkedBeside(std::shared_ptr<FileLink> link, std::string name,
                              std::string deviceId) {
  q_->run([weak = weak_from_this(), link = std::move(link), name = std::move(name),
           deviceId = std::move(deviceId)]() mutable {
    auto self = weak.lock();
    if (!self || !link || self->live_.lock() == link) return;
    self->forgetBeside(link);
    self->beside_.push_back(
        {.link = link, .name = printable(name), .deviceId = std::move(deviceId)});
    self->comeFreeSoon();
  });
}

void FileCenter::unlinked(std::shared_ptr<FileLink> link) {
  q_->run([weak = weak_from_this(), link = std::move(link)] {
    auto self = weak.lock();
    if (!self) return;
    self->forgetBeside(link);
    self->kept_.forget(link);
    if (self->live_.lock() == link) {
      self->live_.reset();
      self->livePassed_.reset();
    }
    const bool dropped = self->dropIncomingOf(link);
    const auto current = self->link();
    if (current && current != link) {
      if (dropped) self->comeFreeSoon();
      return;
    }
    self->leave();
    self->session_.reset();
    self->hasSession_ = false;
    self->comeFreeSoon();
  });
}

void FileCenter::forgetBeside(const std::shared_ptr<FileLink>& link) {
  std::erase_if(beside_, [&](const Beside& each) {
    const auto held = each.link.lock();
    return !held || held == link;
  });
  // A link that is gone takes its kept offers along; one that moves (beside to live) keeps them.
  kept_.forget(nullptr);
}

void FileCenter::renamed(std::string name) {
  q_->run([weak = weak_from_this(), name = std::move(name)] {
    auto self = weak.lock();
    if (!self) return;
    const auto live = self->live_.lock();
    const std::string shown = printable(name);
    if (!live || self->link() == live) self->phoneName_ = shown;
    if (!live) return;
    // Files that wait for the live peer say its new name.
    self->liveName_ = shown;
    bool changed = false;
    for (const auto& file : self->outgoing_) {
      if (!file->to || !file->to->reaches(live, self->liveDeviceId_) || file->to->name == shown) {
        continue;
      }
      file->to->name = shown;
      self->setItem(file->itemId(), [&](Item& item) { item.to = shown; });
      changed = true;
    }
    if (changed) self->publish();
  });
}

void FileCenter::adopt(const std::shared_ptr<FileLink>& link, std::string name,
                       std::string deviceId) {
  if (!link) return;
  if (hasSession_ && this->link() == link) return;
  if (hasSession_) {
    // A device left with its work unfinished has had its turn, whichever device takes the
    // centre from it: it waits until the others with work have had theirs.
    if (waiting()) {
      if (auto* mark = passedMark(this->link()); mark && !*mark) {
        *mark = Passed{.at = q_->clock().now(), .silent = !turns_.steppedThisTurn()};
        // A slice that ran out says so itself (passTurn); only the live device cuts one short.
        if (link == live_.lock() && deviceId != deviceId_) {
          Log::info(TurnScheduler::passLine(phoneName_, printable(name), TurnScheduler::Why::live));
        }
      }
    }
    leave();
  }
  session_ = link;
  hasSession_ = true;
  const std::uint64_t generation = ++linkGeneration_;
  phoneName_ = printable(name);
  deviceId_ = std::move(deviceId);
  phoneTakesFiles_ = link->filesHello();
  sendRecord(FileOp::hello, Bytes{1});
  // This device's slice begins with its turn.
  turns_.begin(q_->clock().now());
  if (auto* mark = passedMark(link)) mark->reset();
  startTimer();
  pumpQueue();
  q_->after(kHelloReport, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self || self->linkGeneration_ != generation || !self->hasSession_ || !self->link()) {
      return;
    }
    const bool takes = self->phoneTakesFiles_;
    if (auto report = self->callbacks_.onPhoneTakesFiles) {
      self->onMain([report, takes] { report(takes); });
    }
  });
}

void FileCenter::leave() {
  phoneTakesFiles_ = false;
  stopTimer();
  for (const auto& file : outgoing_) {
    if (file->state == Outgoing::State::queued) continue;
    file->state = Outgoing::State::queued;
    file->handle.reset();
    dropReadAhead(*file);
    setItem(file->itemId(), [](Item& item) { item.state = Item::State::waiting(); });
  }
  publish();
}

bool FileCenter::dropIncomingOf(const std::shared_ptr<FileLink>& link) {
  // Partial files and their records stay on disk for the next link.
  const auto gone = [&](const std::weak_ptr<FileLink>& of) {
    const auto over = of.lock();
    return !over || over == link;
  };
  const bool proofs =
      std::erase_if(proofs_, [&](const Proof& each) { return gone(each.link); }) > 0;
  return std::erase_if(incoming_, [&](const auto& each) { return gone(each.second->link); }) > 0 ||
         proofs;
}

bool FileCenter::waiting() const {
  const auto current = link();
  if (!current) return false;
  const auto held = head();
  if (held && held->state != Outgoing::State::queued) return true;
  if (std::any_of(proofs_.begin(), proofs_.end(),
                  [&](const Proof& each) { return each.link.lock() == current; })) {
    return true;
  }
  return std::any_of(incoming_.begin(), incoming_.end(),
                     [&](const auto& each) { return each.second->link.lock() == current; });
}

void FileCenter::workBegins() {
  turns_.workBegins(q_->clock().now(), nextTurn().has_value());
  startTimer();
}

void FileCenter::progressed() {
  turns_.stepped();
  startTimer();
}

bool FileCenter::ownWork(FileOp op, ByteView payload, const std::shared_ptr<FileLink>& from,
                         const std::string& device) const {
  const auto leading = leadingId(payload);
  if (!leading) return false;
  const std::uint32_t id = *leading;
  const std::string& of = from == link() ? deviceId_ : device;
  const auto offeredToIt = [&] {
    const auto file = findOutgoing(id, from, of);
    return file && file->offeredAt.has_value();
  };
  switch (op) {
    case FileOp::chunk: {
      const auto found = incoming_.find(id);
      if (found == incoming_.end() || found->second->link.lock() != from) return false;
      // Only bytes written move the file on: repeats, strays and empty chunks do not.
      if (payload.size() <= FileMsg::kChunkHeader) return false;
      const Incoming& transfer = *found->second;
      const std::uint64_t length = payload.size() - FileMsg::kChunkHeader;
      return FileMsg::readIdOffset(payload).offset == transfer.received &&
             length <= transfer.offer.size - transfer.received;
    }
    case FileOp::done:
      return arrivesOver(id, from) || proofOver(id, from);
    case FileOp::cancel:
      return arrivesOver(id, from) || proofOver(id, from) || offeredToIt();
    case FileOp::accept: {
      const auto file = findOutgoing(id, from, of);
      if (!file || !file->offeredAt || payload.size() < FileMsg::kChunkHeader) return false;
      // The first answer to an offer that went out before the file waited again: kept for the
      // device's next turn (keepAnswer).
      if (file->state == Outgoing::State::queued) return file->answerDue;
      if (from != link() || file != head()) return false;
      if (file->state != Outgoing::State::offered && file->state != Outgoing::State::sending) {
        return false;
      }
      return acceptMovesOn(*file, FileMsg::readIdOffset(payload).offset);
    }
    case FileOp::reject:
      return offeredToIt();
    case FileOp::saved: {
      // A saved ends only a file whose done went out (answered).
      const auto file = findOutgoing(id, from, of);
      return file && file->doneSent;
    }
    default:
      // An ack counts where it moves the file on (acked); an offer is new work, not an answer.
      return false;
  }
}

std::optional<FileCenter::Passed>* FileCenter::passedMark(const std::shared_ptr<FileLink>& link) {
  if (!link) return nullptr;
  if (link == live_.lock()) return &livePassed_;
  for (auto& each : beside_) {
    if (each.link.lock() == link) return &each.passed;
  }
  return nullptr;
}

std::optional<FileCenter::Turn> FileCenter::nextTurn() const {
  const auto current = link();
  std::optional<Turn> next;
  std::optional<MonoTime> nextSince;
  // `first`: the live device, whose turn comes before the others' while it answers.
  auto consider = [&](const std::shared_ptr<FileLink>& other, const std::string& name,
                      const std::string& device, const std::optional<Passed>& passed, bool first) {
    if (!other || other == current) return;
    // Kept offers that would find no room on the device's turn are no work yet: they wait for
    // room. One that every place held keeps out is work: its turn makes it room.
    std::optional<MonoTime> came = kept_.oldest(other, [&](const KeptOffers::Kept& kept) {
      return roomFor(kept.offer, kept.device, other, true);
    });
    // The queue is oldest first: the first file for this link is its oldest.
    const auto file = std::find_if(outgoing_.begin(), outgoing_.end(),
                                   [&](const auto& each) { return reaches(*each, other, device); });
    if (file != outgoing_.end() && other->filesHello() && (!came || (*file)->queued < *came)) {
      came = (*file)->queued;
    }
    if (!came) return;
    const MonoTime since = passed ? passed->at : first ? MonoTime::min() : *came;
    if (nextSince && since >= *nextSince) return;
    next = Turn{other, name, device};
    nextSince = since;
  };
  consider(live_.lock(), liveName_, liveDeviceId_, livePassed_, true);
  for (const auto& each : beside_) {
    consider(each.link.lock(), each.name, each.deviceId, each.passed, false);
  }
  return next;
}

void FileCenter::takeTurn(const Turn& turn) {
  adopt(turn.link, turn.name, turn.deviceId);
  answerKept(turn.link);
  // Who the files wait for may have changed; the list itself changed only where it said so.
  if (noteWaits()) publish();
}

void FileCenter::passTurn(const Turn& next) {
  const auto held = head();
  const bool answerOwed = held && (held->state == Outgoing::State::offered ||
                                   held->state == Outgoing::State::finishing);
  const auto why = turns_.whyOver(answerOwed);
  Log::info(TurnScheduler::passLine(phoneName_, printable(next.name), why));
  if (auto* mark = passedMark(link())) {
    *mark = Passed{.at = q_->clock().now(), .silent = why == TurnScheduler::Why::silent};
  }
  takeTurn(next);
}

void FileCenter::keepOffer(const std::shared_ptr<FileLink>& from, const std::string& device,
                           ByteView payload) {
  // Only what the centre reads of the record is kept: the record may be as large as a frame.
  FileOffer offer;
  try {
    offer = FileOffer::fromPayload(payload);
  } catch (const WireError& error) {
    Log::info("files: bad offer message: " + error.describe());
    return;
  }
  // A repeated offer keeps its place: the work came with the first, and so does its line.
  if (!kept_.has(from, offer.id)) {
    Log::info("files: " + printable(offer.name) + " from " + printable(from->fileLinkName()) +
              " waits for its turn: " + phoneName_ + " has the centre");
  }
  kept_.keep(from, device, std::move(offer), q_->clock().now());
}

void FileCenter::answerKept(const std::shared_ptr<FileLink>& link) {
  // Offers beyond the room wait for room (or their sender's repeat), never refused for it. A link
  // keeps at most kPerLink offers: each round answers one.
  for (std::size_t round = 0; round < KeptOffers::kPerLink; ++round) {
    auto kept = kept_.takeFirst(
        link, [&](const KeptOffers::Kept& each) { return roomFor(each.offer, each.device, link); });
    if (!kept) return;
    offered(kept->offer, link, kept->device);
  }
}

bool FileCenter::roomFor(const FileOffer& offer, const std::string& device,
                         const std::shared_ptr<FileLink>& from, bool onTurn) const {
  return placeFree(from) || incoming_.count(offer.id) > 0 || placedOf(offer, device) != nullptr ||
         (incoming_.size() >= kMaxIncoming && yielder(device, from, onTurn).has_value());
}

bool FileCenter::placeFree(const std::shared_ptr<FileLink>& from) const {
  if (incoming_.size() >= kMaxIncoming) return false;
  const auto live = live_.lock();
  if (!live || from != live) return true;
  // The last place is kept for a device beside whose offer waits: the live device's stream of
  // new files never keeps a file beside out of every place.
  const bool besideWaits = kept_.anyBut(live);
  return TurnScheduler::liveMayTake(kMaxIncoming - incoming_.size(), besideWaits);
}

std::size_t FileCenter::liveArrivals() const {
  const auto live = live_.lock();
  if (!live) return 0;
  return static_cast<std::size_t>(
      std::count_if(incoming_.begin(), incoming_.end(),
                    [&](const auto& each) { return each.second->link.lock() == live; }));
}

std::optional<FileCenter::Yielding> FileCenter::yielder(const std::string& device,
                                                        const std::shared_ptr<FileLink>& from,
                                                        bool onTurn) const {
  const auto live = live_.lock();
  const bool forLive = live && from == live;
  const std::size_t liveHolds = liveArrivals();
  // The live device comes first, but leaves one place to the devices beside.
  const bool liveDisplaces = forLive && TurnScheduler::liveMayDisplace(liveHolds, kMaxIncoming);
  const bool keptPlaceBack = !forLive && TurnScheduler::liveHoldsKeptPlace(liveHolds, kMaxIncoming);
  // A device's own arrivals wait for it: they are its work, which its turn bounds.
  const auto own = [&](const Incoming& transfer) {
    return device.empty() ? transfer.link.lock() == from : transfer.device == device;
  };
  // The places each device's arrivals hold: on a turn of a device beside, the device beside
  // holding the most gives one up while that evens the shares out.
  std::map<std::string, std::size_t> holds;
  std::size_t mine = 0;
  for (const auto& [id, transfer] : incoming_) {
    if (own(*transfer)) {
      ++mine;
    } else {
      ++holds[transfer->device];
    }
  }
  std::size_t most = 0;
  if (!forLive && (onTurn || from == link())) {
    for (const auto& [id, transfer] : incoming_) {
      if (!own(*transfer) && transfer->link.lock() != live) {
        most = std::max(most, holds[transfer->device]);
      }
    }
  }
  const bool fromMost = TurnScheduler::takesFromMost(mine, most);
  const MonoTime now = q_->clock().now();
  std::optional<Yielding> found;
  MonoTime since{};
  for (const auto& [id, transfer] : incoming_) {
    if (own(*transfer)) continue;
    const bool beside = transfer->link.lock() != live;
    // An arrival that stopped moving gives way to any other device. The live device also takes
    // one beside it that moves while it leaves one place to them; a device beside also takes the
    // kept place the live device holds, and on its turn one of the device beside with the most.
    std::optional<TurnScheduler::Yield> why;
    if (TurnScheduler::still(transfer->moved, now)) {
      why = TurnScheduler::Yield::still;
    } else if (forLive ? liveDisplaces && beside : keptPlaceBack && !beside) {
      why = forLive ? TurnScheduler::Yield::live : TurnScheduler::Yield::keptPlace;
    } else if (fromMost && beside && holds.at(transfer->device) == most) {
      why = TurnScheduler::Yield::most;
    }
    if (!why) continue;
    if (!found || transfer->moved < since) {
      found = Yielding{.id = id, .why = *why, .holds = holds.at(transfer->device)};
      since = transfer->moved;
    }
  }
  return found;
}

void FileCenter::giveRoomBack(const Yielding& yielding, const std::string& to) {
  const auto found = incoming_.find(yielding.id);
  if (found == incoming_.end()) return;
  const Incoming& transfer = *found->second;
  Log::info(TurnScheduler::yieldLine(transfer.from, to, yielding.why, yielding.holds, kMaxIncoming,
                                     printable(transfer.name), transfer.received,
                                     transfer.offer.size));
  // Its partial file and record stay on disk, as on a lost link; its sender, hearing no ack,
  // offers it again and resumes at the bytes kept. Its row goes on saying it arrives.
  incoming_.erase(found);
}

void FileCenter::armRoomCheck() {
  if (kept_.size() == 0 || incoming_.size() < kMaxIncoming) return;
  // The next arrival to have been still for a turn; those still already give way, or wait for
  // their own device, and need no look.
  const MonoTime now = q_->clock().now();
  std::optional<MonoTime> next;
  for (const auto& [id, transfer] : incoming_) {
    const MonoTime at = TurnScheduler::stillAt(transfer->moved);
    if (at > now && (!next || at < *next)) next = at;
  }
  if (!next || (roomCheck_ && *roomCheck_ > now && *roomCheck_ <= *next)) return;
  roomCheck_ = *next;
  q_->after(*next - now, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->roomCheck_.reset();
    self->comeFreeSoon();
  });
}

bool FileCenter::mayLeave() const {
  // A working receiver answers a whole file at once; leaving first would offer it again while
  // the receiver may still be saving it.
  const auto held = head();
  return !held || held->state != Outgoing::State::finishing ||
         !TurnScheduler::awaitsAnswer(held->lastProgress, q_->clock().now());
}

void FileCenter::comeFreeSoon() {
  if (freePending_) return;
  freePending_ = true;
  q_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->freePending_ = false;
    self->comeFree();
    // Links, hellos and turns change why files wait.
    if (self->noteWaits()) self->publish();
    self->armRoomCheck();
  });
}

void FileCenter::comeFree() {
  forgetBeside(nullptr);  // links that are gone
  const auto current = link();
  const auto live = live_.lock();
  // Offers the current link kept beyond the room are answered as room comes.
  if (current) answerKept(current);
  // The live device comes first while it answers: a file for it that the current link cannot
  // carry, or an offer it kept, takes the centre home as soon as the live link takes files,
  // whatever moves beside.
  if (live && live != current && !livePassed_ && mayLeave() &&
      (kept_.oldest(
           live,
           [&](const KeptOffers::Kept& kept) { return roomFor(kept.offer, kept.device, live); }) ||
       (live->filesHello() &&
        std::any_of(outgoing_.begin(), outgoing_.end(), [&](const auto& file) {
          return reaches(*file, live, liveDeviceId_) &&
                 !(phoneTakesFiles_ && forLink(*file, current));
        })))) {
    takeTurn({live, liveName_, liveDeviceId_});
    return;
  }
  if (waiting()) return;
  // The current link's own files go before the centre moves on.
  if (phoneTakesFiles_ && head()) {
    pumpQueue();
    return;
  }
  if (const auto next = nextTurn()) {
    takeTurn(*next);
    return;
  }
  // Nothing can be offered now. The centre's place is the live link: it goes back there when the
  // link it held is gone, or when a file waits for the live device (whose hello may come).
  if (!live || live == current) return;
  const bool forLive = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const auto& file) {
    return reaches(*file, live, liveDeviceId_);
  });
  if (!current || forLive) adopt(live, liveName_, liveDeviceId_);
}

// --- Records ------------------------------------------------------------------------------------

void FileCenter::received(std::shared_ptr<FileLink> link, std::string device, std::uint8_t op,
                          FilePayload payload) {
  const auto fileOp = fileOpFromRaw(op);
  if (!fileOp || !link) return;
  // These need nothing of a transfer: the link that asked is answered, whoever holds the centre.
  if (*fileOp == FileOp::openURL || *fileOp == FileOp::clipboardSet || *fileOp == FileOp::result) {
    handle(*fileOp, std::move(payload), link, device);
    return;
  }
  const bool held = hasSession_ && this->link() == link;
  // Only a step of the device's own work shows it answers again; a record about an id it does
  // not have is none.
  const bool own = ownWork(*fileOp, payload.view(), link, device);
  // A device left silent that answers again comes in the order of its work; one whose slice ran
  // out while it moved waits until the others have had theirs, whatever it sends meanwhile.
  if (own) {
    if (auto* mark = passedMark(link); mark && *mark && (*mark)->silent) mark->reset();
  }
  // An answer about a file of this device that went back to waiting after its offer went out
  // (another device took the centre meanwhile) is never lost: the file resumes there on this
  // link's turn.
  if (*fileOp == FileOp::accept && keepAnswer(payload.view(), link, device)) {
    comeFreeSoon();
    return;
  }
  if (!held && !ofTransferBeside(*fileOp, payload.view(), link, device)) {
    const bool live = link == live_.lock();
    // The live device's offer takes the centre home, whatever moves beside, unless its slice
    // ran out and a device beside has the turn it gave way to.
    if (waiting() && !(live && *fileOp == FileOp::offer && !livePassed_ && mayLeave())) {
      // The offer waits for the device's turn; other records are dropped. The live link's hello
      // may still take the centre home for a file waiting for it.
      if (*fileOp == FileOp::offer) keepOffer(link, device, payload.view());
      comeFreeSoon();
      return;
    }
    // An offer kept earlier and repeated now is answered once, as this record.
    if (const auto id = leadingId(payload.view()); id && *fileOp == FileOp::offer) {
      kept_.drop(link, *id);
    }
    if (live) {
      takeTurn({link, liveName_, liveDeviceId_});
    } else {
      takeTurn({link, link->fileLinkName(), device});
    }
  }
  const bool wasWaiting = waiting();
  handle(*fileOp, std::move(payload), link, device);
  // The held device moves its work on with a step of its own work (an ack counts in acked, where
  // it moves the file on); its offer taken gives it work again, but never a longer slice while
  // another device waits.
  if (held && own) {
    progressed();
  } else if (held && !wasWaiting && waiting()) {
    workBegins();
  }
  // The record may have ended what was under way.
  comeFreeSoon();
}

bool FileCenter::ofTransferBeside(FileOp op, ByteView payload,
                                  const std::shared_ptr<FileLink>& from,
                                  const std::string& device) const {
  const auto leading = leadingId(payload);
  if (!leading) return false;
  const std::uint32_t id = *leading;
  switch (op) {
    case FileOp::chunk:
      return arrivesOver(id, from);
    case FileOp::done:
      return arrivesOver(id, from) || proofOver(id, from);
    case FileOp::cancel:
      return arrivesOver(id, from) || proofOver(id, from) ||
             findOutgoing(id, from, device) != nullptr;
    case FileOp::reject:
    case FileOp::saved:
      return findOutgoing(id, from, device) != nullptr;
    default:
      return false;
  }
}

void FileCenter::handle(FileOp op, FilePayload record, const std::shared_ptr<FileLink>& from,
                        const std::string& device) {
  const ByteView payload = record.view();
  try {
    switch (op) {
      case FileOp::offer:
        offered(FileOffer::fromPayload(payload), from, device);
        break;
      case FileOp::accept: {
        const auto fields = FileMsg::readIdOffset(payload);
        accepted(fields.id, fields.offset);
        break;
      }
      case FileOp::ack: {
        const auto fields = FileMsg::readIdOffset(payload);
        acked(fields.id, fields.offset);
        break;
      }
      case FileOp::chunk: {
        const auto fields = FileMsg::readChunk(payload);
        record.skip(FileMsg::kChunkHeader);
        chunk(from, fields.id, fields.offset, std::move(record));
        break;
      }
      case FileOp::done: {
        const auto fields = FileMsg::readDone(payload);
        finish(from, fields.id, fields.sha256);
        break;
      }
      case FileOp::cancel: {
        const auto fields = FileMsg::readIdByte(payload);
        if (arrivesOver(fields.id, from)) {
          peerCancelledIncoming(fields.id);
        } else if (proofOver(fields.id, from)) {
          // The sender takes back the offer of a file placed already: nothing was made for it.
          std::erase_if(proofs_, [&](const Proof& each) {
            return each.placed.id == fields.id && each.link.lock() == from;
          });
        } else {
          answered(op, payload, from, device);
        }
        break;
      }
      case FileOp::reject:
      case FileOp::saved:
        answered(op, payload, from, device);
        break;
      case FileOp::openURL:
        openURL(payload, from);
        break;
      case FileOp::clipboardSet:
        clipboardSet(payload, from);
        break;
      case FileOp::hello:
        if (!phoneTakesFiles_) Log::info("files: " + phoneName_ + " takes files");
        phoneTakesFiles_ = true;
        if (auto report = callbacks_.onPhoneTakesFiles) onMain([report] { report(true); });
        pumpQueue();
        break;
      case FileOp::result:
        break;
    }
  } catch (const WireError& error) {
    Log::info("files: bad " + std::string(fileOpName(op)) + " message: " + error.describe());
  }
}

void FileCenter::sendRecord(FileOp op, Bytes payload) { sendOn(link(), op, std::move(payload)); }

void FileCenter::sendOn(const std::shared_ptr<FileLink>& link, FileOp op, Bytes payload) {
  if (link) link->send(static_cast<std::uint8_t>(op), std::move(payload));
}

void FileCenter::result(const std::shared_ptr<FileLink>& to, std::uint8_t request,
                        std::uint8_t status) {
  sendOn(to, FileOp::result, Bytes{request, status});
}

void FileCenter::openURL(ByteView payload, const std::shared_ptr<FileLink>& from) {
  const auto text = utf8::lenientText(payload.subspan(0, std::min(payload.size(), kOpenURLBytes)));
  const auto url = SafeURL::openable(text);
  if (!url) {
    Log::info("files: refused a link that isn't http(s)");
    result(from, kResultOpenURL, kRefused);
    return;
  }
  result(from, kResultOpenURL, kOpened);
  if (deps_.noOpen) {
    Log::info("files: would open " + url->text + " (TESSARANTH_NO_OPEN)");
    return;
  }
  if (auto open = deps_.openLink) onMain([open, link = url->text] { open(link); });
}

void FileCenter::clipboardSet(ByteView payload, const std::shared_ptr<FileLink>& from) {
  if (payload.empty() || payload.size() > kClipboardMax) {
    result(from, kResultClipboardSet, kClipboardRefused);
    return;
  }
  bool paste = (payload[0] & 0x01) != 0;
  std::string text = utf8::lenientText(payload.subspan(1));
  // With input switched off nothing will be set: the peer hears the refusal, not a success. The
  // owner is still told, and logs what it did not apply.
  std::uint8_t status = 0;
  if (deps_.inputDisabled()) {
    status = kClipboardRefused;
  } else if (paste && !from->fileLinkDrivesInput()) {
    // Only the input owner's peer types into the front window: this one's text is set, unpasted.
    Log::debug("files: " + from->fileLinkName() +
               "'s clipboard request is not pasted: another link owns the input");
    status = kClipboardNoPaste;
    paste = false;
  } else if (paste && !deps_.mayPaste()) {
    status = kClipboardNoPaste;
  }
  result(from, kResultClipboardSet, status);
  auto set = callbacks_.setClipboard;
  if (!set) return;
  // A request already on its way to main takes this one along.
  if (!waitingClipboard_->put({std::move(text), paste})) return;
  onMain([set, waiting = waitingClipboard_] {
    if (auto request = waiting->take()) set(std::move(request->first), request->second);
  });
}

// --- The list -----------------------------------------------------------------------------------

FileCenter::Item* FileCenter::findItem(const std::string& id) {
  const auto found =
      std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
  return found == items_.end() ? nullptr : &*found;
}

void FileCenter::setItem(const std::string& id, const std::function<void(Item&)>& change) {
  if (Item* item = findItem(id)) change(*item);
}

void FileCenter::upsert(Item item) {
  if (Item* existing = findItem(item.id)) {
    *existing = std::move(item);
  } else {
    items_.insert(items_.begin(), std::move(item));
  }
  std::size_t finished = 0;
  std::erase_if(items_, [&](const Item& each) {
    if (!each.state.finished()) return false;
    return ++finished > kFinishedKept;
  });
  publish();
}

bool FileCenter::noteWaits() {
  bool changed = false;
  const auto current = link();
  const auto live = live_.lock();
  for (const auto& file : outgoing_) {
    Item* item = findItem(file->itemId());
    if (!item) continue;
    std::string after;
    bool unanswered = false;
    auto look = [&](const std::shared_ptr<FileLink>& other, const std::string& device,
                    const std::optional<Passed>& passed) {
      if (!other || !reaches(*file, other, device)) return;
      if (passed && passed->silent) {
        unanswered = true;
      } else if (current && other != current && other->filesHello()) {
        after = phoneName_;
      }
    };
    if (file->state == Outgoing::State::queued) {
      look(live, liveDeviceId_, livePassed_);
      for (const auto& each : beside_) look(each.link.lock(), each.deviceId, each.passed);
    }
    if (unanswered) after.clear();
    if (item->unanswered == unanswered && item->after == after) continue;
    item->unanswered = unanswered;
    item->after = std::move(after);
    changed = true;
  }
  return changed;
}

void FileCenter::publish() {
  noteWaits();
  lastPublish_ = q_->clock().now();
  if (auto change = callbacks_.onChange) {
    onMain([change, items = items_]() mutable { change(std::move(items)); });
  }
}

void FileCenter::publishSoon() {
  if (publishPending_) return;
  Duration delay{0};
  if (lastPublish_) {
    delay = std::max(Duration{0}, kPublishEvery - (q_->clock().now() - *lastPublish_));
  }
  publishPending_ = true;
  q_->after(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->publishPending_ = false;
      self->publish();
    }
  });
}

void FileCenter::clearFinished() {
  q_->run([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::erase_if(self->items_, [](const Item& item) { return item.state.finished(); });
    self->publish();
  });
}

void FileCenter::reveal(const std::vector<std::filesystem::path>& paths) const {
  if (placer_) placer_->reveal(paths);
}

// --- The sender's timer -------------------------------------------------------------------------

void FileCenter::startTimer() {
  if (timer_.isActive()) return;
  timer_ = q_->every(kTick, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->tick();
  });
}

void FileCenter::stopTimer() { timer_.cancel(); }

std::string FileCenter::rate(std::uint64_t bytes, Duration elapsed) {
  const double t = std::max(0.001, toSeconds(elapsed));
  char text[96];
  std::snprintf(text, sizeof text, "in %.1f s (%.1f MB/s)", t,
                static_cast<double>(bytes) / t / 1'000'000);
  return text;
}

}  // namespace tessaranth
