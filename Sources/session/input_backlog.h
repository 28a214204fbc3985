#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace tessaranth {

class InputInjector;

// One session's input on its way to the injector's queue: each record is a task of its own there,
// posted in the order the records came, so that work others post on that queue (a release when
// the link ends or another takes the input over) keeps its place among them. A pointer move that
// arrives while the record before it is a move that still waits is merged into that one and
// posts nothing: the later position wins (absolute), or the deltas add up (relative). Buttons,
// keys and everything else wait in their order, and a move after one of them waits behind it. A
// peer that moves the pointer faster than the display takes the moves then costs one waiting
// move, not a queue of them, and the pointer is where the peer last put it as soon as the queue
// comes to it.
// Thread-safe: records come from the session's queue, tasks run on the injector's.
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

  static std::shared_ptr<InputBacklog> make(std::shared_ptr<InputInjector> injector);
  // Use make(); public for std::make_shared.
  explicit InputBacklog(std::shared_ptr<InputInjector> injector);

  // `work` runs on the injector's queue behind what waits; `token` (HandOffCount) goes once it
  // has run.
  void post(std::function<void(InputInjector&)> work, std::shared_ptr<void> token);
  // A pointer move; merged into a waiting move before it, whose token it then does not need.
  void move(Move move, std::shared_ptr<void> token);

  // Records posted and not run yet.
  std::size_t waiting() const;

 private:
  struct Entry {
    std::optional<Move> move;
    std::function<void(InputInjector&)> work;
    std::shared_ptr<void> token;
  };
  // With `mutex_` held: the entry waits, and its task goes to the queue.
  void push(Entry entry);
  // On the injector's queue: the oldest entry.
  void runNext();

  // Weak: the backlog (which a session holds) never keeps the injector, or its queue, past the
  // host's end; work for an injector that has gone is dropped.
  const std::weak_ptr<InputInjector> injector_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace tessaranth
