/*
 * Delivers made-up system wakes to the sources that have been started. The factory's sources share
 * one table of handlers with the object that made them: starting adds an entry, destruction
 * removes it, and a wake calls what the table holds. Because the table is shared, a source may
 * outlive that object.
 */
#include "support/fake_wake_signal.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaranth::test {

struct FakeWakeSignals::State {
  mutable std::mutex mutex;
  std::map<int, WakeSignal::Handler> handlers;
  int nextId = 0;
};

namespace {

class FakeSource final : public WakeSignal {
 public:
  explicit FakeSource(std::shared_ptr<FakeWakeSignals::State> state) : state_(std::move(state)) {}
  ~FakeSource() override {
    std::lock_guard lock(state_->mutex);
    if (id_) state_->handlers.erase(*id_);
  }
  void start(Handler onWake) override {
    std::lock_guard lock(state_->mutex);
    // A second start keeps the first handler, so a source has at most one entry.
    if (id_) return;
    id_ = state_->nextId++;
    state_->handlers[*id_] = std::move(onWake);
  }

 private:
  std::shared_ptr<FakeWakeSignals::State> state_;
  std::optional<int> id_;
};

}  // namespace

FakeWakeSignals::FakeWakeSignals() : state_(std::make_shared<State>()) {}

std::function<std::unique_ptr<WakeSignal>()> FakeWakeSignals::factory() {
  return [state = state_]() -> std::unique_ptr<WakeSignal> {
    return std::make_unique<FakeSource>(state);
  };
}

bool FakeWakeSignals::wake() {
  // Handlers are copied and then called with the mutex released, since one may start or destroy a
  // source, which locks the same mutex. Ids rise, so they run in the order the sources were
  // started.
  std::vector<WakeSignal::Handler> handlers;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, handler] : state_->handlers) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler();
  return !handlers.empty();
}

int FakeWakeSignals::observing() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->handlers.size());
}

}  // namespace tessaranth::test
