#include "session/input_backlog.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "session/input_injector.h"
#include "session/input_messages.h"
#include "wire/log.h"

namespace tessaranth {

class InputBacklog::Finish {
 public:
  explicit Finish(std::function<void(bool)> finished) : finished_(std::move(finished)) {}
  ~Finish() {
    if (finished_) finished_(false);
  }
  Finish(const Finish&) = delete;
  Finish& operator=(const Finish&) = delete;
  void typed() {
    if (auto finished = std::exchange(finished_, {})) finished(true);
  }

 private:
  std::function<void(bool)> finished_;
};

std::shared_ptr<InputBacklog> InputBacklog::make(
    std::shared_ptr<InputInjector> injector, std::optional<std::string> owner,
    std::shared_ptr<const ClipboardWrites> clipboardWrites) {
  return std::make_shared<InputBacklog>(std::move(injector), std::move(owner),
                                        std::move(clipboardWrites));
}

InputBacklog::InputBacklog(std::shared_ptr<InputInjector> injector,
                           std::optional<std::string> owner,
                           std::shared_ptr<const ClipboardWrites> clipboardWrites)
    : injector_(std::move(injector)),
      owner_(std::move(owner)),
      clipboardWrites_(std::move(clipboardWrites)) {}

void InputBacklog::post(std::function<void(InputInjector&)> work, std::shared_ptr<void> token,
                        std::size_t keyEvents, bool pasteChord) {
  std::lock_guard lock(mutex_);
  push(Entry{std::nullopt, std::move(work), nullptr, nullptr, std::move(token), keyEvents,
             pasteChord});
}

bool InputBacklog::merge(const Move& move) {
  std::lock_guard lock(mutex_);
  if (entries_.empty() || !entries_.back().move) return false;
  Move& waiting = *entries_.back().move;
  const auto* by = std::get_if<Relative>(&move);
  auto* sum = std::get_if<Relative>(&waiting);
  if (!by) {
    // An absolute position makes whatever moved the pointer before it moot.
    waiting = move;
    return true;
  }
  if (sum) {
    sum->dx += by->dx;
    sum->dy += by->dy;
    return true;
  }
  // A relative move after an absolute one starts from where that one lands: it waits.
  return false;
}

void InputBacklog::move(Move move, std::shared_ptr<void> token) {
  if (merge(move)) return;
  std::lock_guard lock(mutex_);
  push(Entry{move, {}, nullptr, nullptr, std::move(token)});
}

void InputBacklog::type(std::string utf8, std::shared_ptr<void> token) {
  std::lock_guard lock(mutex_);
  push(Entry{
      std::nullopt, {}, std::make_shared<TextTyping>(std::move(utf8)), nullptr, std::move(token)});
}

void InputBacklog::typePassword(std::string utf8, std::shared_ptr<void> token,
                                std::function<void(bool typed)> finished) {
  // A carriage return of its own is the Return that ends it (TextTyping types one CR as Return,
  // and a CR after the password's own last character never pairs with it).
  utf8 += '\r';
  std::lock_guard lock(mutex_);
  push(Entry{std::nullopt,
             {},
             std::make_shared<TextTyping>(std::move(utf8)),
             std::make_shared<Finish>(std::move(finished)),
             std::move(token)});
}

void InputBacklog::drop() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
  // The tokens go here, outside the lock: their counts' drain may post work of their own.
}

std::size_t InputBacklog::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void InputBacklog::push(Entry entry) {
  auto injector = injector_.lock();
  if (!injector) return;
  entries_.push_back(std::move(entry));
  if (turnPosted_) return;
  turnPosted_ = true;
  injector->queue().async([self = shared_from_this()] { self->turn(); });
}

void InputBacklog::turn() {
  auto injector = injector_.lock();
  // What the turn posts leaves in one write as it ends.
  struct Run {
    InputInjector* injector;
    explicit Run(InputInjector* held) : injector(held) {
      if (injector) injector->holdFlushes(true);
    }
    ~Run() {
      if (injector) injector->holdFlushes(false);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
  } run(injector.get());
  std::deque<Entry> dropped;
  for (std::size_t applied = 0; applied < kSliceRecords; ++applied) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      // Input of a link that no longer owns the input is never applied: a take-over or the
      // link's end drops what waited, whatever it was.
      if (!injector || (owner_ && !injector->ownedBy(*owner_))) dropped.swap(entries_);
      if (entries_.empty()) {
        turnPosted_ = false;
        keysCaughtUp();
        return;
      }
      if (entries_.front().password && passwordDue_) {
        const MonoTime now = injector->queue().clock().now();
        if (now < *passwordDue_) {
          injector->queue().after(*passwordDue_ - now,
                                  [self = shared_from_this()] { self->turn(); });
          return;
        }
      }
      // A paste chord waits in its place for the peer's clipboard record before it to land.
      if (entries_.front().pasteChord && clipboardWrites_) {
        const MonoTime now = injector->queue().clock().now();
        if (!clipboardWrites_->underWay()) {
          pasteWaitSince_.reset();
        } else {
          if (!pasteWaitSince_) pasteWaitSince_ = now;
          if (now - *pasteWaitSince_ < kPasteWait) {
            injector->queue().after(kPasteCheck, [self = shared_from_this()] { self->turn(); });
            return;
          }
          pasteWaitSince_.reset();
          Log::info(
              "input: a paste chord waited 5 s for the peer's clipboard to land; pressed "
              "without it");
        }
      }
      // A key event past the pace waits for its time in its place, and so does what is behind
      // it: a character of a text, or a record's own key events.
      const Entry& front = entries_.front();
      const std::size_t keys = front.text ? 2 : front.keyEvents;
      if (keys > 0) {
        const MonoTime now = injector->queue().clock().now();
        if (keysAllowed(now, keys) < keys) {
          if (!front.text) {
            if (!keysWaitSince_) keysWaitSince_ = now;
            if (now - *keysWaitSince_ >= kKeyOverflow) keysOverflowing_.store(true);
          }
          injector->queue().after(keysDue(now, keys) - now,
                                  [self = shared_from_this()] { self->turn(); });
          return;
        }
      }
      if (entries_.front().move && lastMoveAt_ && lastWasMove_) {
        const MonoTime due = *lastMoveAt_ + kMoveInterval;
        const MonoTime now = injector->queue().clock().now();
        if (now < due) {
          // The move keeps its place (later moves merge into it) and the turn comes back then.
          injector->queue().after(due - now, [self = shared_from_this()] { self->turn(); });
          return;
        }
      }
      entry = std::move(entries_.front());
      entries_.pop_front();
    }
    if (entry.password) {
      lastWasMove_ = false;
      keysPosted(injector->queue().clock().now(), 2);
      if (entry.text->typeSome(*injector, 1)) {
        passwordDue_.reset();
        entry.password->typed();
        break;
      }
      passwordDue_ = injector->queue().clock().now() + kPasswordPause;
      std::lock_guard lock(mutex_);
      entries_.push_front(std::move(entry));
      break;
    }
    if (entry.text) {
      // A slice of the text is the turn's share, as many characters as the key pace lets go
      // now; the rest keeps its place at the front.
      const MonoTime now = injector->queue().clock().now();
      const std::size_t before = entry.text->typed();
      const bool done = entry.text->typeSome(*injector, keysAllowed(now, 2 * kSliceCharacters) / 2);
      keysPosted(now, 2 * (entry.text->typed() - before));
      if (done) break;
      std::lock_guard lock(mutex_);
      entries_.push_front(std::move(entry));
      break;
    }
    if (!entry.move) {
      if (entry.keyEvents > 0) keysPosted(injector->queue().clock().now(), entry.keyEvents);
      entry.work(*injector);
      lastWasMove_ = false;
      continue;
    }
    if (const auto* to = std::get_if<Absolute>(&*entry.move)) {
      injector->moveAbsolute(to->x, to->y);
    } else {
      const auto& by = std::get<Relative>(*entry.move);
      injector->moveRelative(by.dx, by.dy);
    }
    lastMoveAt_ = injector->queue().clock().now();
    lastWasMove_ = true;
  }
  // The next turn waits behind what others posted on the queue meanwhile.
  std::lock_guard lock(mutex_);
  if (entries_.empty()) {
    turnPosted_ = false;
    keysCaughtUp();
    return;
  }
  injector->queue().async([self = shared_from_this()] { self->turn(); });
}

std::size_t InputBacklog::keysAllowed(MonoTime now, std::size_t wanted) const {
  const MonoTime paid = std::max(keysPaidUntil_.value_or(now), now);
  const MonoTime limit = now + static_cast<std::int64_t>(kKeyBurst) * kKeyInterval;
  if (paid >= limit) return 0;
  return std::min(wanted, static_cast<std::size_t>((limit - paid) / kKeyInterval));
}

MonoTime InputBacklog::keysDue(MonoTime now, std::size_t events) const {
  const MonoTime paid = std::max(keysPaidUntil_.value_or(now), now);
  return paid + static_cast<std::int64_t>(events) * kKeyInterval -
         static_cast<std::int64_t>(kKeyBurst) * kKeyInterval;
}

void InputBacklog::keysCaughtUp() {
  keysWaitSince_.reset();
  pasteWaitSince_.reset();
  keysOverflowing_.store(false);
}

void InputBacklog::keysPosted(MonoTime now, std::size_t events) {
  keysPaidUntil_ = std::max(keysPaidUntil_.value_or(now), now) +
                   static_cast<std::int64_t>(events) * kKeyInterval;
}

}  // namespace tessaranth
