/*
 * Connects a test's report() to the monitors it handed out through one shared table of handlers. A
 * monitor enters the table when it is started and leaves it when destroyed, so the table's size is
 * the number of live, started monitors. Factory and monitors share ownership of the table, so they
 * stay usable even after the FakeNetworkPaths object is gone.
 */
#include "support/fake_network_path_monitor.h"

#include <map>
#include <optional>

namespace tessaranth::test {

struct FakeNetworkPaths::State {
  mutable std::mutex mutex;
  std::map<int, NetworkPathMonitor::Handler> handlers;
  int nextId = 0;
};

namespace {

class FakeMonitor final : public NetworkPathMonitor {
 public:
  explicit FakeMonitor(std::shared_ptr<FakeNetworkPaths::State> state) : state_(std::move(state)) {}
  ~FakeMonitor() override {
    std::lock_guard lock(state_->mutex);
    if (id_) state_->handlers.erase(*id_);
  }
  void start(Handler onPath) override {
    std::lock_guard lock(state_->mutex);
    // A second start() keeps the first handler and id, so one monitor holds at most one entry.
    if (id_) return;
    id_ = state_->nextId++;
    state_->handlers[*id_] = std::move(onPath);
  }

 private:
  std::shared_ptr<FakeNetworkPaths::State> state_;
  std::optional<int> id_;
};

}  // namespace

NetworkPath networkPath(std::vector<std::string> interfaces) {
  NetworkPath path;
  path.status =
      interfaces.empty() ? NetworkPath::Status::unsatisfied : NetworkPath::Status::satisfied;
  path.interfaces = std::move(interfaces);
  return path;
}

FakeNetworkPaths::FakeNetworkPaths() : state_(std::make_shared<State>()) {}

std::function<std::unique_ptr<NetworkPathMonitor>()> FakeNetworkPaths::factory() {
  return [state = state_]() -> std::unique_ptr<NetworkPathMonitor> {
    return std::make_unique<FakeMonitor>(state);
  };
}

bool FakeNetworkPaths::report(const NetworkPath& path) {
  std::vector<NetworkPathMonitor::Handler> handlers;
  {
    std::lock_guard lock(state_->mutex);
    // Handlers are copied out and called after the lock is released. One that starts or destroys a
    // monitor takes the same mutex, and would deadlock if it were still held here.
    for (const auto& [id, handler] : state_->handlers) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler(path);
  return !handlers.empty();
}

int FakeNetworkPaths::monitoring() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->handlers.size());
}

}  // namespace tessaranth::test
