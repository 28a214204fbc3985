#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/latest_slot.h"
#include "base/timer_handle.h"
#include "files/arrival_announcer.h"
#include "files/digest_worker.h"
#include "files/file_destination.h"
#include "files/file_item.h"
#include "files/file_msg.h"
#include "files/file_placer.h"
#include "files/kept_offers.h"
#include "files/send_window.h"
#include "files/turn_scheduler.h"
#include "files/volume_space.h"
#include "platform/file_mover.h"
#include "session/file_link.h"

namespace tessaranth {

// Moves files both ways between this computer and one peer at a time, over whatever link carries
// that peer now (the host's live session, or a viewer's link), and answers the peer's two small
// requests (open a web link, set the clipboard). Sending: one file at a time, offered, streamed in
// chunks inside a window of unacknowledged bytes, paced beside video, ended with its SHA-256, and
// offered again after a stall or a lost link so that it resumes where the receiver stands.
// Receiving: partial files with a JSON record in the support folder's "Incoming", so that a file
// offered again by the same device resumes; checked by SHA-256 and placed in the downloads folder.
//
// Everything runs on the centre's queue ("tessaranth.files"); every public operation hops onto it
// and returns at once, except send(), whose checks run on the caller's thread. Callbacks run on
// the main queue with copies. Hashing of outgoing files runs on the hasher's own thread, that of
// incoming ones on each transfer's RunningDigest, beside the writes.
//
// What the owner calls, and when (the host controller; a viewer session does the same with its
// link):
// - make() once, when the owner is created; keep the shared pointer for the owner's life, and
//   hand `this` (a FileReceiver) to the sessions through HostServices::files().
// - setCallbacks() right after make().
// - linked(session, name, deviceId) when a session becomes the live link (also on takeover by a
//   newer link of the same device: the centre runs the link-loss steps for the old one itself).
// - linkedBeside(session, name, deviceId) when a session is established beside the live link
//   without taking it over, so that files waiting for its device reach it (below).
// - unlinked(session) when any session closes, live or beside (a link the centre does not hold
//   changes nothing but is forgotten).
// - renamed(name) when the live peer's name changes.
// - send(paths, destination) for the user's send action on the host, naming the live link's
//   device (or no one, while nothing is linked); a viewer, with its one host, calls send(paths).
//   Show the returned note when it is not empty.
// - cancel(itemId) and clearFinished() from the transfer list; reveal(paths) from its show
//   button and from a click on the arrival notification.
// Records arrive through FileReceiver::received(), queued onto queue() by the session. A record
// of a link beside the live one moves a centre that waits on no device to that link, so that a
// second device can send a file; a busy centre keeps that device's offer for its turn and drops
// its other records (the sender offers again). The live device comes first: the centre goes home
// from a link beside as soon as the live link offers a file or a file waits for the live device,
// whatever moves beside. A file it was sending there goes back to waiting and resumes later with
// the same id (one whose last byte is out is given 20 s for its answer first); a file arriving
// from there goes on, its records heard whichever link the centre holds, as are a device's
// answers about its own files. A live device whose slice ran out while a device beside waited
// waits for that device's turn like any other.
//
// Turns go round as in a round-robin scheduler with a time slice (TurnScheduler): the device the
// centre holds keeps it at most one slice (20 s) from the start of its turn, whatever it sends and
// however fast, while another device has work; then that device's turn comes (one log line says
// who gives way to whom, and why). The device left keeps its files: they go back to waiting, keep
// their ids and are offered again on its next turn, where the receiver's accept says where each
// resumes. A device the centre leaves with its work unfinished, for whichever device (the live one
// included), has had its turn: it waits until every other device with work has had one, unless it
// was left silent (no step of its work in its turn) and moves its work on meanwhile. The next
// turn is the live device's whenever it has work and was not left so, then the other
// devices' in the order their work came (a device left counts from when it was left). Work is a
// file waiting for a link that takes files, or an offer a device made while the centre was busy
// with another (kept as read, and answered on its turn while the centre has room to receive it;
// otherwise it waits for a later turn, never refused for want of room; what a device's arrivals
// hold is bounded by the slice too, see kMaxIncoming; an offer waiting for a place is work when its
// device's turn would give it one). A device's accept that comes while another device holds the
// centre is kept, and its next turn sends the file from there without offering it again.
// Whenever the centre comes free it takes a file waiting for the link it holds, else the next
// turn, and otherwise goes home to the live link when the link it held is gone or a file waits
// for the live device. Requests to open a web link or set the clipboard need no transfer: they are
// answered on the link that asked, whatever the centre is doing.
class FileCenter final : public FileReceiver, public std::enable_shared_from_this<FileCenter> {
 public:
  using Item = FileItem;

  // Offers above this size are refused; exactly this size passes.
  static constexpr std::uint64_t kSizeLimit = 4'294'967'296;
  // Free space kept on the volumes beyond the offered size.
  static constexpr std::uint64_t kSpaceMargin = 200'000'000;
  // Transfers received at once. A further new offer is never refused for it: it waits,
  // unanswered (its sender repeats it), until a place comes free. An arrival that has not moved
  // for a slice gives its place to another device's offer, and an arrival of a device beside to
  // the live device's while the live device holds fewer than kMaxIncoming - 1; the last place is
  // kept for the devices beside; on the turn of a device beside whose offer waits, the device
  // beside holding the most places gives one up (TurnScheduler). One that gives way is kept as a
  // partial file and resumes when its sender offers it again.
  static constexpr std::size_t kMaxIncoming = 8;
  // Files in one batch (the offer's 16-bit count); longer lists are split into batches.
  static constexpr std::size_t kMaxBatch = 65'535;
  // Files that wait for a peer while nothing is linked; more are not queued (one log line), so
  // sends to a phone that is not there cannot pile up without end.
  static constexpr std::size_t kMaxWaitingUnlinked = 64;
  static constexpr std::size_t kFinishedKept = 6;
  static constexpr Duration kTick = std::chrono::milliseconds(10);
  static constexpr Duration kReoffer = std::chrono::seconds(20);
  static constexpr Duration kStall = std::chrono::seconds(20);
  // Files received lately whose sender may offer them again: answered with an accept at the
  // whole size, and with their saved when the sender's done proves the same digest.
  static constexpr std::size_t kPlacedKept = 256;
  static constexpr Duration kHelloReport = std::chrono::seconds(5);
  static constexpr Duration kPublishEvery = std::chrono::milliseconds(100);
  static constexpr Duration kPartialAge = std::chrono::hours(24);

  struct Dependencies {
    std::shared_ptr<Executor> queue;  // serial; "tessaranth.files" in the product
    std::shared_ptr<Executor> main;   // where callbacks and opening links run
    std::filesystem::path incoming;   // AppPaths::support() / "Incoming"
    std::filesystem::path downloads;  // DownloadsFolder::path()
    std::shared_ptr<FileMover> mover;
    std::shared_ptr<ArrivalAnnouncer> announcer;  // may be null: nothing is announced
    std::shared_ptr<FileHasher> hasher;
    // Opens an accepted http(s) link with the desktop's handler; on the main queue.
    std::function<void(const std::string& url)> openLink;
    // Whether this computer may paste for the peer (the input injector works); on the queue.
    std::function<bool()> mayPaste = [] { return true; };
    // Whether peer input is switched off (TESSARANTH_NO_INPUT): the clipboard is then never set,
    // and a clipboard request is answered as refused; on the queue.
    std::function<bool()> inputDisabled = [] { return false; };
    VolumeProbe volume = &VolumeSpace::of;
    // Offer and batch numbers, 1 to 2^32 - 1.
    std::function<std::uint32_t()> random;
    bool noOpen = false;

    // The product's: a new "tessaranth.files" queue, the support and downloads folders, the
    // system mover, a DigestWorker, xdg-open, secure random numbers, TESSARANTH_NO_OPEN.
    static Dependencies system(std::shared_ptr<Executor> main,
                               std::shared_ptr<ArrivalAnnouncer> announcer,
                               std::function<bool()> mayPaste, std::function<bool()> inputDisabled);
  };

  // Set once by the owner; each runs on the main queue.
  struct Callbacks {
    std::function<void(std::vector<Item>)> onChange;
    std::function<void(std::string text, bool paste)> setClipboard;
    std::function<void(bool)> onPhoneTakesFiles;
  };

  // Creates the centre and queues the removal of partial files older than a day.
  static std::shared_ptr<FileCenter> make(Dependencies dependencies);
  ~FileCenter() override;
  FileCenter(const FileCenter&) = delete;
  FileCenter& operator=(const FileCenter&) = delete;

  void setCallbacks(Callbacks callbacks);

  // FileReceiver: records of a link, on queue(). A record from a link other than the current
  // one adopts that link while the centre waits on no device (the live link's offer: also while
  // something moves beside); otherwise an offer, and an accept of a file offered to that device,
  // are kept for that device's turn and any other record dropped, unless it belongs to a transfer
  // of that link or is a request that needs none.
  Executor& queue() override { return *q_; }
  void received(std::shared_ptr<FileLink> link, std::string device, std::uint8_t op,
                FilePayload payload) override;

  void linked(std::shared_ptr<FileLink> link, std::string name, std::string deviceId);
  // A link of `deviceId` established beside the live one: files waiting for that device go to it
  // once the centre is free and the device has said hello on it. Forgotten with unlinked().
  void linkedBeside(std::shared_ptr<FileLink> link, std::string name, std::string deviceId);
  void unlinked(std::shared_ptr<FileLink> link);
  void renamed(std::string name);

  // Checks the files on the caller's thread (regular, readable, at most 4 GiB) and queues the
  // others as one batch (split every 65,535 files). Nothing when all were queued, else
  // "Not sent: " and the refused names with their reasons. Without a destination the files go to
  // whatever link the centre holds (a viewer's one host); with one, only to that device.
  std::optional<std::string> send(const std::vector<std::filesystem::path>& files);
  std::optional<std::string> send(const std::vector<std::filesystem::path>& files,
                                  FileDestination to);
  // The user's cancel of a sent or received transfer, by item id.
  void cancel(std::string itemId);
  // Removes done, failed and cancelled items and publishes the list.
  void clearFinished();
  // Shows saved files in the file manager (a log line in the no-open mode). Any thread.
  void reveal(const std::vector<std::filesystem::path>& paths) const;

  // The batches a list of `count` files is sent in, as [begin, end) ranges of at most kMaxBatch.
  static std::vector<std::pair<std::size_t, std::size_t>> batchRanges(std::size_t count);

  // "in 4.0 s (2.5 MB/s)": the elapsed time (at least 1 ms) and the rate of `bytes` over it.
  static std::string rate(std::uint64_t bytes, Duration elapsed);

 private:
  struct Outgoing;
  struct Incoming;
  // A file received and placed: a sender that offers it again (it had not heard the saved yet)
  // is accepted at the whole size and answered with the saved when its done carries the same
  // digest, not sent the file twice; another digest is received anew.
  struct Placed {
    std::string device;  // the sending device's id
    std::uint32_t id = 0;
    std::string name;  // as offered, sanitised
    std::uint64_t size = 0;
    std::string savedAs;  // the final file's name
    Bytes sha;            // the placed bytes' SHA-256
  };
  // A placed file offered again and accepted at its whole size: the sender's done says whether
  // it is the same file. Held while its link lasts, like a file arriving over it.
  struct Proof {
    std::weak_ptr<FileLink> link;
    std::string device;
    std::string from;  // the sending device's name
    Placed placed;
  };

  explicit FileCenter(Dependencies dependencies);

  // Link state (file_center.cc).
  std::shared_ptr<FileLink> link() const { return session_.lock(); }
  void adopt(const std::shared_ptr<FileLink>& link, std::string name, std::string deviceId);
  // The centre lets go of the current link: what it was sending there goes back to waiting.
  void leave();
  // Forgets the files arriving over `link`, and over links that are gone; their partial files
  // stay for the next offer. Whether there were any.
  bool dropIncomingOf(const std::shared_ptr<FileLink>& link);
  // Drops `link` from the links beside the live one, and any that are gone with their kept offers.
  void forgetBeside(const std::shared_ptr<FileLink>& link);
  // The centre waits on the device it holds: a file sent to it has left the queue, or one
  // arrives over its link. Files arriving over other links go on by themselves.
  bool waiting() const;
  // The centre may leave the current link for the live one: unless the file it sends there has
  // all gone out and waits for its answer (TurnScheduler::awaitsAnswer).
  bool mayLeave() const;
  // The device the centre holds has work again after it had none: its slice runs afresh unless
  // another device waits.
  void workBegins();
  // The device the centre holds moved its own work on.
  void progressed();
  // Whether a record of `from`, a link of `device`, is a step of that device's own work: an
  // answer about a file it was offered, or a chunk, done or cancel of a file arriving over it.
  bool ownWork(FileOp op, ByteView payload, const std::shared_ptr<FileLink>& from,
               const std::string& device) const;
  // A device that has had its turn with its work unfinished: when, and whether it was silent
  // throughout (its files then wait for it "to answer").
  struct Passed {
    MonoTime at;
    bool silent = true;
  };
  // The mark of a device passed over, by its link; null for a link unknown.
  std::optional<Passed>* passedMark(const std::shared_ptr<FileLink>& link);
  // A link other than the current one, with its device, whose turn comes next; none when no
  // other link has work.
  struct Turn {
    std::shared_ptr<FileLink> link;
    std::string name;
    std::string deviceId;
  };
  std::optional<Turn> nextTurn() const;
  // Adopts the turn's link and answers the offers it kept.
  void takeTurn(const Turn& turn);
  // The held device's slice is over and `next` has work: the held one is passed over.
  void passTurn(const Turn& next);
  // Keeps an offer of `from` for its turn, as read, in place of an earlier one with the same id.
  void keepOffer(const std::shared_ptr<FileLink>& from, const std::string& device,
                 ByteView payload);
  // Answers the offers `link` (the current link) kept, while there is room to take them.
  void answerKept(const std::shared_ptr<FileLink>& link);
  // Whether an offer of `device` over `from` can be answered now (`onTurn`: on that device's
  // turn, which the current link has): a place is free for it, or one an arrival of another
  // device gives back (yielder), or the offer needs none.
  bool roomFor(const FileOffer& offer, const std::string& device,
               const std::shared_ptr<FileLink>& from, bool onTurn = false) const;
  // Whether a place is free for a new arrival over `from`: for the live device, not the last one
  // while a device beside has an offer waiting.
  bool placeFree(const std::shared_ptr<FileLink>& from) const;
  // The places the live device's arrivals hold.
  std::size_t liveArrivals() const;
  // An arrival that gives its place to another device's offer, why, and how many places its
  // device's arrivals hold.
  struct Yielding {
    std::uint32_t id = 0;
    TurnScheduler::Yield why = TurnScheduler::Yield::still;
    std::size_t holds = 0;
  };
  // The arrival that gives its place to an offer of `device` over `from`, every place held: of
  // another device, and still for a slice; or beside the live device when the offer is the live
  // device's (while it holds fewer than all but one place); or, for an offer beside, the live
  // device's when it holds them all, or, on the offering device's turn (`onTurn`, or `from` is
  // the current link), one of the device beside holding the most places (takesFromMost). The
  // one that moved longest ago; none when no arrival gives way.
  std::optional<Yielding> yielder(const std::string& device, const std::shared_ptr<FileLink>& from,
                                  bool onTurn = false) const;
  // The arrival `yielding` names gives its place to an offer of the device `to`: closed and
  // forgotten, its partial file kept for its sender's next offer.
  void giveRoomBack(const Yielding& yielding, const std::string& to);
  // While an offer waits for room, the centre looks again when the next arrival will have been
  // still for a slice.
  void armRoomCheck();
  // Soon, on the queue: the live link takes the centre back for its files; once it waits on no
  // device, the centre gives the next turn to a device with work, or goes home to the live link
  // (comeFree).
  void comeFreeSoon();
  void comeFree();
  // Whether a record of `from`, a link the centre does not hold, belongs to a transfer that is not
  // the current link's: a file arriving over `from`, or one sent to its device.
  bool ofTransferBeside(FileOp op, ByteView payload, const std::shared_ptr<FileLink>& from,
                        const std::string& device) const;
  void handle(FileOp op, FilePayload record, const std::shared_ptr<FileLink>& from,
              const std::string& device);
  void openURL(ByteView payload, const std::shared_ptr<FileLink>& from);
  void clipboardSet(ByteView payload, const std::shared_ptr<FileLink>& from);
  void sendRecord(FileOp op, Bytes payload);
  static void sendOn(const std::shared_ptr<FileLink>& link, FileOp op, Bytes payload);
  void result(const std::shared_ptr<FileLink>& to, std::uint8_t request, std::uint8_t status);
  void upsert(Item item);
  Item* findItem(const std::string& id);
  void setItem(const std::string& id, const std::function<void(Item&)>& change);
  void publish();
  void publishSoon();
  // Why each waiting file waits, for the list: its device passed over, or another's turn.
  // Whether any item changed.
  bool noteWaits();
  void startTimer();
  void stopTimer();
  void onMain(std::function<void()> work);

  // Sending (file_center_sending.cc).
  std::optional<std::string> sendTo(const std::vector<std::filesystem::path>& files,
                                    std::optional<FileDestination> to);
  void enqueue(std::vector<std::pair<std::filesystem::path, std::uint64_t>> files,
               std::uint32_t batch, std::optional<FileDestination> to);
  // Whether `file` may go over `current`, the current link (none: no).
  bool forLink(const Outgoing& file, const std::shared_ptr<FileLink>& current) const;
  // Whether `file` may go over `link`, a link of the device `device`.
  static bool reaches(const Outgoing& file, const std::shared_ptr<FileLink>& link,
                      const std::string& device);
  // The first file that may go over the current link: the only one ever offered or sent, the
  // others wait, queued. None without a link.
  std::shared_ptr<Outgoing> head() const;
  // Files sent while nothing was linked go to the device of the live link now.
  void bindToLive();
  std::uint32_t drawId();
  void hashed(const std::shared_ptr<Outgoing>& file, std::optional<Bytes> digest);
  void pumpQueue();
  void accepted(std::uint32_t id, std::uint64_t offset);
  // Whether an accept at `offset` for `file` moves it on: the first answer to its offer, or a
  // place past what the receiver showed before.
  static bool acceptMovesOn(const Outgoing& file, std::uint64_t offset);
  // An accept over `from`, a link of `device`, for a file of that device waiting for its turn
  // again after its offer went out: kept, and applied on that link's next turn. Whether it was.
  bool keepAnswer(ByteView payload, const std::shared_ptr<FileLink>& from,
                  const std::string& device);
  void acked(std::uint32_t id, std::uint64_t offset);
  void pump();
  // The record of the chunk of `length` bytes at the file's sent offset: the one read ahead when
  // it is that chunk, else read now. None when the file comes up short.
  std::optional<Bytes> chunkRecord(Outgoing& file, std::uint64_t length);
  // Reads that chunk ahead unless it already is; false when the file comes up short.
  bool readAhead(Outgoing& file, std::uint64_t length);
  void dropReadAhead(Outgoing& file);
  // The receiver's answer about a whole file, from `from`, a link of `device`.
  void answered(FileOp op, ByteView payload, const std::shared_ptr<FileLink>& from,
                const std::string& device);
  void finishOutgoing(const std::shared_ptr<Outgoing>& file, Item::State state);
  // The file with offer id `id` among those `link`, a link of `device`, may carry.
  std::shared_ptr<Outgoing> findOutgoing(std::uint32_t id, const std::shared_ptr<FileLink>& link,
                                         const std::string& device) const;
  void tick();

  // Receiving (file_center_receiving.cc).
  void offered(const FileOffer& offer, const std::shared_ptr<FileLink>& from,
               const std::string& device);
  bool enoughSpace(const FileOffer& offer) const;
  // The file `offer` names if `device` sent it before and it was placed here.
  const Placed* placedOf(const FileOffer& offer, const std::string& device) const;
  // Whether the file `id` arrives over `from`.
  bool arrivesOver(std::uint32_t id, const std::shared_ptr<FileLink>& from) const;
  // The proof of a placed file offered again over `from`, by id; null when there is none.
  const Proof* proofOver(std::uint32_t id, const std::shared_ptr<FileLink>& from) const;
  // The sender's done for a proof: the same digest is the file placed already.
  void proved(std::uint32_t id, ByteView digest, const std::shared_ptr<FileLink>& from);
  // `data` is the chunk's bytes; they go on to the digest without a copy. A chunk, done or cancel
  // counts only from the link its file arrives over.
  void chunk(const std::shared_ptr<FileLink>& from, std::uint32_t id, std::uint64_t offset,
             FilePayload data);
  void finish(const std::shared_ptr<FileLink>& from, std::uint32_t id, ByteView digest);
  void peerCancelledIncoming(std::uint32_t id);
  void dropIncoming(std::uint32_t id, Item::State state);
  void writeFailed(std::uint32_t id, const std::string& error);
  void dropPartial(const std::filesystem::path& part);
  void cleanPartials();

  Dependencies deps_;
  std::shared_ptr<Executor> q_;
  std::shared_ptr<FilePlacer> placer_;
  Callbacks callbacks_;
  // The clipboard request on its way to the main queue: one at a time, a later one taking the
  // place of one that has not reached it (each was answered already), so that a peer's stream of
  // large requests holds one text there, not a queue of them.
  using ClipboardRequest = std::pair<std::string, bool>;  // the text, and whether to paste it
  std::shared_ptr<LatestSlot<ClipboardRequest>> waitingClipboard_ =
      std::make_shared<LatestSlot<ClipboardRequest>>();

  std::weak_ptr<FileLink> session_;
  bool hasSession_ = false;
  // The live link as the owner named it (linked()), which the current link leaves while a
  // device beside it sends a file.
  std::weak_ptr<FileLink> live_;
  std::string liveName_;
  std::string liveDeviceId_;
  // Links established beside the live one, in the order they linked.
  struct Beside {
    std::weak_ptr<FileLink> link;
    std::string name;
    std::string deviceId;
    std::optional<Passed> passed = std::nullopt;  // had its turn; no step of its work since
  };
  std::vector<Beside> beside_;
  std::optional<Passed> livePassed_;
  // The turn of the device the centre holds: its slice, and whether it moved its work on.
  TurnScheduler turns_;
  // Offers of devices the centre did not hold while it was busy, answered on their turn.
  KeptOffers kept_;
  bool freePending_ = false;
  std::uint64_t linkGeneration_ = 0;
  std::string phoneName_ = "your phone";
  std::string deviceId_;
  bool phoneTakesFiles_ = false;
  std::deque<std::shared_ptr<Outgoing>> outgoing_;
  std::map<std::uint32_t, std::unique_ptr<Incoming>> incoming_;
  // Files received and placed lately, newest last (at most kPlacedKept).
  std::deque<Placed> placed_;
  // Placed files offered again, waiting for their sender's done (at most kPlacedKept).
  std::vector<Proof> proofs_;
  // When the centre next looks for a place coming free for an offer waiting for one.
  std::optional<MonoTime> roomCheck_;
  // Ids of files sent lately: a new offer id never repeats one a receiver may still hold.
  std::deque<std::uint32_t> recentIds_;
  std::vector<Item> items_;
  ScopedTimer timer_;
  Pacer pacer_;
  bool publishPending_ = false;
  std::optional<MonoTime> lastPublish_;
};

}  // namespace tessaranth
