#include "session/input_backlog.h"

#include <utility>

#include "session/input_injector.h"

namespace tessaranth {

std::shared_ptr<InputBacklog> InputBacklog::make(std::shared_ptr<InputInjector> injector) {
  return std::make_shared<InputBacklog>(std::move(injector));
}

InputBacklog::InputBacklog(std::shared_ptr<InputInjector> injector)
    : injector_(std::move(injector)) {}

void InputBacklog::post(std::function<void(InputInjector&)> work, std::shared_ptr<void> token) {
  std::lock_guard lock(mutex_);
  push(Entry{std::nullopt, std::move(work), std::move(token)});
}

void InputBacklog::move(Move move, std::shared_ptr<void> token) {
  std::lock_guard lock(mutex_);
  if (!entries_.empty() && entries_.back().move) {
    Move& waiting = *entries_.back().move;
    const auto* by = std::get_if<Relative>(&move);
    auto* sum = std::get_if<Relative>(&waiting);
    if (!by) {
      // An absolute position makes whatever moved the pointer before it moot.
      waiting = move;
      return;
    }
    if (sum) {
      sum->dx += by->dx;
      sum->dy += by->dy;
      return;
    }
    // A relative move after an absolute one starts from where that one lands: it waits.
  }
  push(Entry{move, {}, std::move(token)});
}

std::size_t InputBacklog::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void InputBacklog::push(Entry entry) {
  auto injector = injector_.lock();
  if (!injector) return;
  entries_.push_back(std::move(entry));
  injector->queue().async([self = shared_from_this()] { self->runNext(); });
}

void InputBacklog::runNext() {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return;
    entry = std::move(entries_.front());
    entries_.pop_front();
  }
  auto injector = injector_.lock();
  if (!injector) return;
  if (!entry.move) {
    entry.work(*injector);
  } else if (const auto* to = std::get_if<Absolute>(&*entry.move)) {
    injector->moveAbsolute(to->x, to->y);
  } else {
    const auto& by = std::get<Relative>(*entry.move);
    injector->moveRelative(by.dx, by.dy);
  }
}

}  // namespace tessaranth
