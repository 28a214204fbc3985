#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "session/clipboard_writes.h"

namespace tessaranth {

class InputInjector;
class TextTyping;

// One session's input on its way to the injector's queue, applied in the order the records came
// and only while the session owns the input.
//
// What waits is small whatever the peer sends: a pointer move that arrives while the record before
// it is a move that still waits is merged into that one and costs nothing more: the later position
// wins (absolute), or the deltas add up (relative). Buttons, keys and everything else wait in
// their order (the session counts them, HandOffCount, and stops reading its peer past a bound), and
// a move after one of them waits behind it.
//
// The injector's queue is shared (other links' input, a take-over's release, a quit), so the
// backlog never holds it for long: one task of it at most is on that queue, and each turn applies
// at most kSliceRecords records, or kSliceCharacters characters of a text, before it posts its next
// turn behind whatever else waits there. Work others post on the queue meanwhile (a release as the
// link ends or another takes the input over) runs between two turns. Two pointer moves in a row
// are posted kMoveInterval apart at least: the second waits, merging the moves that follow it,
// and the turn comes back when its time has come. Key events go out at a keyboard's pace at most:
// kKeyBurst of them at once, then one each kKeyInterval; what comes faster waits its time in
// order, so the records behind it wait too, count, and stop the link being read.
//
// A paste chord (a key down of V with Control or Command, of Insert with Shift) waits while a
// clipboard write of the peer's is under way (ClipboardWrites), and so does what is behind it: the
// peer's clipboard record came before it, and the chord pastes that clipboard, not the one before.
// The turn looks again each kPasteCheck; after kPasteWait the chord goes anyway, with a log line,
// so that a clipboard that never lands cannot hold the keyboard.
//
// The moment the session no longer owns the input (another link took it over, the link closed),
// nothing of what waits is applied: the next turn drops it all, a text half typed included, and
// drop() lets it go at once.
// Thread-safe: records come from the session's queue, turns run on the injector's.
class InputBacklog : public std::enable_shared_from_this<InputBacklog> {
 public:
  struct Absolute {
    float x = 0;
    float y = 0;
  };
  struct Relative {
    float dx = 0;
    float dy = 0;
  };
  using Move = std::variant<Absolute, Relative>;

  // Records applied per turn of the injector's queue at most, and characters of a text typed per
  // turn at most (a character is a press and a release, and a spare key's mapping for one the
  // keyboard lacks): a turn stays well under a millisecond on a live display.
  static constexpr std::size_t kSliceRecords = 32;
  static constexpr std::size_t kSliceCharacters = 32;
  // A pointer move right after another is posted at least this long after it: the moves that
  // come meanwhile merge into the one that waits. Every client of the display (the host's own
  // windows among them) handles each motion event it gets; a peer sending moves as fast as its
  // socket takes them would otherwise cost every one of them that many events. 250 moves a second
  // is above what any pointing device sends, and the pointer still reaches the peer's last
  // position at once. A move after any other record (a key, a button) goes out at once: it cannot
  // merge across that record, and waiting would only hold what comes behind it.
  static constexpr Duration kMoveInterval = std::chrono::milliseconds(4);
  // An unlock password goes a character a turn, this long apart, as a lock screen's field takes
  // typing: the pause is a timer, so the queue serves others meanwhile.
  static constexpr Duration kPasswordPause = std::chrono::milliseconds(12);
  // Key events (a key record, a named action; a typed character is two, its press and its
  // release) go out at most one per kKeyInterval on average, with up to kKeyBurst at once after
  // a pause. Every client of the display takes each key event the focused window gets, the
  // host's own window among them, and does its work for it (an input method, a text field, a
  // keyboard map reloaded for a spare key): a peer sending keys as fast as its socket takes them
  // would hand them tens of thousands a second, more than they read. 500 key events a second
  // (250 keys pressed and let go) is many times the fastest typist (about 15 keys a second) and
  // above any key's own repeat (at most 50 a second), so typing never waits for it; a burst
  // (a word, a shortcut with its modifiers) goes at once, and a text types at 250 characters a
  // second.
  static constexpr Duration kKeyInterval = std::chrono::milliseconds(2);
  static constexpr std::size_t kKeyBurst = 32;
  // Key records that have waited for the key pace this long without the backlog once emptying
  // come faster than any keyboard types, for longer than any burst of typing lasts: from then
  // on keysOverflowing() says so (KeyFloodGate), until the backlog has emptied.
  static constexpr Duration kKeyOverflow = std::chrono::seconds(2);
  // A paste chord waits this long at most for the peer's clipboard write (a big picture decodes
  // and lands in well under a second), looking again each kPasteCheck.
  static constexpr Duration kPasteWait = std::chrono::seconds(5);
  static constexpr Duration kPasteCheck = std::chrono::milliseconds(5);

  // `owner`: the session whose input this is (InputInjector::owner); nothing applies it
  // whoever owns the input (tools that drive the injector themselves). `clipboardWrites`: the
  // peer's clipboard writes a paste chord waits for (HostServices::clipboardWrites); nothing: it
  // never waits.
  static std::shared_ptr<InputBacklog> make(
      std::shared_ptr<InputInjector> injector, std::optional<std::string> owner = std::nullopt,
      std::shared_ptr<const ClipboardWrites> clipboardWrites = nullptr);
  // Use make(); public for std::make_shared.
  InputBacklog(std::shared_ptr<InputInjector> injector, std::optional<std::string> owner,
               std::shared_ptr<const ClipboardWrites> clipboardWrites);

  // `work` runs on the injector's queue behind what waits; `token` (HandOffCount) goes once it
  // has run, or has been dropped. `keyEvents`: the key events it posts, paced as kKeyInterval
  // says. `pasteChord`: it presses a paste chord (isPasteChord), which waits for the peer's
  // clipboard writes.
  void post(std::function<void(InputInjector&)> work, std::shared_ptr<void> token,
            std::size_t keyEvents = 0, bool pasteChord = false);
  // A pointer move. Merged into a waiting move before it: true, and the caller needs no token
  // for it. Otherwise false: the caller hands it on with move().
  bool merge(const Move& move);
  // A pointer move, merged as merge() does, else waiting with its `token`.
  void move(Move move, std::shared_ptr<void> token);
  // Text typed a slice of characters at a turn (TextTyping).
  void type(std::string utf8, std::shared_ptr<void> token);
  // A password typed into the lock screen a character at a time, kPasswordPause after each, then
  // Return. `finished` runs on the injector's queue with true once Return is typed, or with false
  // where the password is dropped unfinished (the link lost the input or ended, the injector
  // went): a password half typed is never finished later.
  void typePassword(std::string utf8, std::shared_ptr<void> token,
                    std::function<void(bool typed)> finished);
  // Lets go of everything that waits, unapplied (the link lost the input, or ended).
  void drop();

  // Records waiting, a text being typed included.
  std::size_t waiting() const;
  // Whether key records have waited for the key pace for kKeyOverflow; from any thread.
  bool keysOverflowing() const { return keysOverflowing_.load(); }

 private:
  // Tells a password's `finished` once: typed, or (when it goes unfinished) not.
  class Finish;
  struct Entry {
    std::optional<Move> move;
    std::function<void(InputInjector&)> work;
    std::shared_ptr<TextTyping> text;
    std::shared_ptr<Finish> password;  // set for a password: `text`, a character a turn
    std::shared_ptr<void> token;
    std::size_t keyEvents = 0;  // of `work`
    bool pasteChord = false;    // of `work`
  };
  // With `mutex_` held: the entry waits, and a turn is posted unless one is on the queue.
  void push(Entry entry);
  // On the injector's queue: one turn.
  void turn();
  // On the injector's queue: how many key events may go now (at most `wanted`), by kKeyInterval
  // and kKeyBurst.
  std::size_t keysAllowed(MonoTime now, std::size_t wanted) const;
  // When `events` key events may go, where keysAllowed() says not now.
  MonoTime keysDue(MonoTime now, std::size_t events) const;
  void keysPosted(MonoTime now, std::size_t events);
  // With `mutex_` held, the backlog empty: no key waits for the pace any more, nor a paste chord
  // for the clipboard.
  void keysCaughtUp();

  // Weak: the backlog (which a session holds) never keeps the injector, or its queue, past the
  // host's end; work for an injector that has gone is dropped.
  const std::weak_ptr<InputInjector> injector_;
  const std::optional<std::string> owner_;
  const std::shared_ptr<const ClipboardWrites> clipboardWrites_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  // A turn is on the injector's queue, waiting for a move's time, or running.
  bool turnPosted_ = false;
  // When the last move was posted, and whether it was the last record applied; on the injector's
  // queue.
  std::optional<MonoTime> lastMoveAt_;
  bool lastWasMove_ = false;
  // When a password's next character may go; on the injector's queue.
  std::optional<MonoTime> passwordDue_;
  // The key pace's account: the time by which every key event posted so far has had its
  // kKeyInterval; key events may go while it is less than kKeyBurst intervals ahead of now. On
  // the injector's queue.
  std::optional<MonoTime> keysPaidUntil_;
  // Since when key records wait for the pace, the backlog not having emptied since; on the
  // injector's queue.
  std::optional<MonoTime> keysWaitSince_;
  std::atomic<bool> keysOverflowing_{false};
  // Since when the paste chord at the front waits for the peer's clipboard; on the injector's
  // queue.
  std::optional<MonoTime> pasteWaitSince_;
};

}  // namespace tessaranth
