#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/latest_slot.h"
#include "base/timer_handle.h"
#include "session/clipboard_content.h"
#include "session/clipboard_writes.h"
#include "session/input_injector.h"
#include "session/paste_ticket.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// Keeps this computer's clipboard and the live peer's clipboard following each other: every new
// copy here goes to the live peer (text, always valid UTF-8, or a picture checked to be a PNG
// when the peer takes images), the peer's copies land here, and text the peer pastes is put on
// the clipboard, pasted with Control+V once the clipboard is ours, and the user's own clipboard
// put back afterwards. Two change counts keep what we write ourselves from travelling back.
// Private content (concealed or transient markers) never leaves this computer.
//
// The counts, the paste restoration and every decision live on the main queue; the entries a
// session calls from its own queue hop there first. The pasteboard is read and written on the
// clipboard queue of its own, since another application's content may take seconds to arrive
// (a big picture) and a write waits for the clipboard to be ours: its results come back to main
// with `async`, and main never waits for it (it reads only the change count, which never waits).
// A read whose copy was superseded meanwhile (a take-over, our own write) is dropped. Keys go out
// on the input injector's queue.
// The peer's writes (its copies, the phone's requests) go to the clipboard queue one at a time:
// one waits while another is under way, and a later one takes its place, so that a peer sending
// large copies back to back holds at most two of them here, and the clipboard ends with its last.
// A copy that went to the live peer is kept until the peer's TCP has acknowledged it; when its
// link dropped first, it goes again once the same device links again and has introduced itself
// (a newer copy, here or of the peer's, replaces it).
// The host controller owns one and calls it as each member says.
class ClipboardExchange : public std::enable_shared_from_this<ClipboardExchange> {
 public:
  // The live link as far as the clipboard cares.
  struct LivePeer {
    bool takesImages = false;  // HostController::Link::takesImages
    // The live link's paired device (empty for none) and its session's id.
    std::string device{};
    std::string link{};
  };
  // Whether a record sent reached the peer (Session::sendWatched); on any thread.
  using Settled = std::function<void(bool reached)>;
  // What the controller provides; both are called on the main queue.
  struct Wiring {
    // The live link now; nothing while no session is live.
    std::function<std::optional<LivePeer>()> livePeer;
    // Sends one record to the live session and tells `settled` whether it reached the peer
    // (Session::sendWatched); without a live session, settles it as not reached.
    std::function<void(MsgType, Bytes, Settled)> sendToLive;
    // TESSARANTH_NO_INPUT (Session::inputDisabled()): the peer's clipboard is logged, not applied.
    bool inputDisabled = false;
  };

  static constexpr std::size_t kMaxTextOut = 1'000'000;  // sent only when shorter
  static constexpr Duration kRestoreDelay = seconds(1.2);
  static constexpr Duration kReturnDelay = seconds(0.18);
  static constexpr Duration kPhonePasteDelay = seconds(0.12);
  // Mac virtual key codes and the Command flag as the injector takes them (Command posts as
  // Control, so the paste chord is Control+V).
  static constexpr std::uint16_t kKeyV = 9;
  static constexpr std::uint16_t kKeyReturn = 36;

  // `main` is the main queue and outlives the exchange and the clipboard queue's work;
  // `clipboardQueue` ("tessaranth.clipboard") is the exchange's own, with a thread of its own
  // since its work may wait. Reads the pasteboard's change count as the one already seen.
  static std::shared_ptr<ClipboardExchange> make(Executor& main,
                                                 std::shared_ptr<Executor> clipboardQueue,
                                                 std::shared_ptr<Pasteboard> pasteboard,
                                                 std::shared_ptr<InputInjector> injector,
                                                 Wiring wiring);
  ClipboardExchange(Executor& main, std::shared_ptr<Executor> clipboardQueue,
                    std::shared_ptr<Pasteboard> pasteboard, std::shared_ptr<InputInjector> injector,
                    Wiring wiring);
  ClipboardExchange(const ClipboardExchange&) = delete;
  ClipboardExchange& operator=(const ClipboardExchange&) = delete;

  // HostController::pollClipboard(): main queue, every 0.75 s on the controller's clipboard timer.
  // Reads a new copy on the clipboard queue and sends it from main; while a read is under way,
  // later polls wait for it.
  void pollClipboard();

  // HostServices::setClipboard, setClipboardImage and paste(_:thenReturn:): from a session's
  // queue (or any); return at once and do their work on the main queue. A copy that has not
  // started when a later copy of the peer's comes is dropped for it. A paste holds its ticket
  // until Control+V has gone to the injector's queue (or the paste was dropped), so that the
  // pastes a peer has waiting stay within its session's input bound; it is dropped when its
  // session no longer owns the input as main comes to it, or once its text is on the clipboard.
  void setClipboard(std::string text);
  void setClipboardImage(Bytes image);
  // The peer's writes under way, from the call above until each is on the clipboard (or was
  // refused or superseded): a paste chord of the peer's waits for them (InputBacklog).
  std::shared_ptr<ClipboardWrites> writes() const { return writes_; }
  void paste(std::string text, bool thenReturn, PasteTicket ticket);

  // The host file centre's clipboard callback (FileCenter::setClipboard), on the main queue (or
  // any): the phone's clipboard request, pasted 0.12 s after the clipboard is ours when asked;
  // superseded as the peer's copies are.
  void clipboardFromPhone(const std::string& text, bool paste);

  // For every other writer on the host's behalf (the main window copying the pairing link):
  // called on the main queue right after the write, so that content never reaches the peer.
  void ignoreCurrentChange();
  // The take-over's step "clipboardChangeCount = the pasteboard's current change count": a new
  // live link gets only later copies. Main queue.
  void linkTookOver();
  // The live link has introduced itself (its client information): a copy that did not reach its
  // device on an earlier link goes again now, unless a newer one came since. Main queue.
  void liveIntroduced();

  // The controller's fields, for tests and the window; main queue.
  std::int64_t clipboardChangeCount() const { return clipboardChangeCount_; }
  std::int64_t ignoreClipboardChange() const { return ignoreClipboardChange_; }
  // From a paste until the user's clipboard has been put back.
  bool restorePending() const { return pasteRun_; }
  // For a writer on main (ignoreCurrentChange): writes are cheap; reads are not.
  Pasteboard& pasteboard() const { return *pasteboard_; }

 private:
  // One pasteboard item's data by type, as a paste found it.
  using Snapshot = std::vector<std::pair<std::string, Bytes>>;
  // What a poll's read found: the record to send, if any.
  using Outgoing = std::optional<std::pair<MsgType, Bytes>>;

  // The clipboard queue's side: the copy at change count `count` as the rules let it go.
  static Outgoing readCopy(Pasteboard& pasteboard, std::int64_t count, bool takesImages);
  static Snapshot takeSnapshot(Pasteboard& pasteboard);
  // Clears the pasteboard and puts the text on it; the new change count.
  static std::int64_t writeText(Pasteboard& pasteboard, const std::string& text);

  // One of the peer's writes.
  struct Write {
    enum class Kind { text, image, phoneText, phonePaste };
    Kind kind;
    std::string text;
    Bytes image;
    std::uint64_t number = 0;  // ClipboardWrites::asked()
  };
  // Any thread: `write` waits in place of one that waited, and main hears of it.
  void write(Write write);
  // Main queue: the waiting write goes to the clipboard queue, unless one is under way there.
  void startWrite();

  // A copy sent to the live peer and not yet known to have reached it.
  struct OnItsWay {
    MsgType type;
    Bytes payload;
    // The pasteboard's change count it was read at, and where it went.
    std::int64_t count;
    std::string device{};
    std::string link{};
    std::uint64_t serial;
  };

  // Main queue.
  void readDone(Outgoing outgoing, std::uint64_t epoch, std::int64_t count);
  // Sends `copy` to the live peer and keeps it until it is known to have got there.
  void sendCopy(OnItsWay copy);
  void copySettled(std::uint64_t serial, bool reached);
  void rememberOwnWrite(std::int64_t count);
  void pasteNow(const std::string& text, bool thenReturn, const PasteTicket& ticket);
  // Whether the paste's session still owns the input; logs the drop when not.
  bool mayPaste(const PasteTicket& ticket) const;
  void restore(std::int64_t written);
  // Control+V on the injector's queue, `delay` from now there; each key only while `owner` (a
  // session's paste) owns the input when it is pressed. None: the phone's own paste.
  void pressPaste(Duration delay, bool thenReturn, std::optional<std::string> owner = std::nullopt);
  // Runs `work` on the clipboard queue and `done` with its result on main, while the exchange
  // lives.
  template <typename Result>
  void onClipboardQueue(std::function<Result(Pasteboard&)> work,
                        std::function<void(ClipboardExchange&, Result)> done);

  Executor& main_;
  const std::shared_ptr<Executor> clipboardQueue_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<InputInjector> injector_;
  const Wiring wiring_;

  std::int64_t clipboardChangeCount_ = 0;
  std::int64_t ignoreClipboardChange_ = -1;
  // Moves with every own write and take-over: a read begun before is stale when it comes back.
  std::uint64_t epoch_ = 0;
  bool reading_ = false;
  // A peer's write is on the clipboard queue (main queue).
  bool writing_ = false;
  // The peer's write that waits for the one under way.
  LatestSlot<Write> waitingWrite_;
  const std::shared_ptr<ClipboardWrites> writes_ = std::make_shared<ClipboardWrites>();
  bool pasteRun_ = false;
  std::optional<Snapshot> pasteSnapshot_;
  ScopedTimer pasteRestore_;
  std::optional<OnItsWay> onItsWay_;
  std::uint64_t copySerial_ = 0;
};

}  // namespace tessaranth
