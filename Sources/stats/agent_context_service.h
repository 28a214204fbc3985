#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/monitor.h"
#include "platform/workspace.h"
#include "session/agent_context_client.h"
#include "session/input_injector.h"
#include "stats/agent_context.h"
#include "stats/agent_detection.h"
#include "stream/geometry.h"
#include "wire/bytes.h"

namespace tessaranth {

// Tells the peers that watch it which coding agent runs in the terminal in front. While at least
// one client watches, it works out the context every second and whenever another app becomes
// active, encodes it once for everybody, and sends each client the agentContext message (0x38)
// only when the bytes differ from what that client last received, so the link stays quiet while
// nothing changes. The frame of the focused terminal is measured against the display that the
// peers' input goes to (the latest injector's target display, else the main display). One log
// line per change of the summary, never per tick. When the last watcher leaves, the timer and the
// activation observer go, and with the detection state everything it learned.
//
// Queues: all state lives on its own queue ("tessaranth.agents"), where detection runs; the front
// app is read, and the activation observer added and removed, on the main queue. client() and
// remove() only queue work, so any thread may call them. Clients are held weakly: one that goes
// away without remove() is dropped at the next check.
class AgentContextService final : public AgentContextPort,
                                  public std::enable_shared_from_this<AgentContextService> {
 public:
  struct Dependencies {
    std::shared_ptr<Executor> main;
    std::shared_ptr<Executor> queue;
    // The running apps: the app in front and the activation events. Null: nothing is in front.
    std::shared_ptr<Workspace> workspace;
    // The X monitors now, asked on the queue.
    std::function<std::vector<Monitor>()> monitors;
    // A fresh detection state, made at the start and after the last watcher left.
    std::function<std::unique_ptr<AgentDetection>()> makeDetection;
  };

  static constexpr Duration kInterval = std::chrono::seconds(1);

  static std::shared_ptr<AgentContextService> make(Dependencies dependencies);
  ~AgentContextService() override;

  // AgentContextPort: a session's client information (`wants` from its "agents" key) with the
  // host's injector, and its close.
  void client(std::shared_ptr<AgentContextClient> client, bool wants,
              InputInjector& input) override;
  void remove(const std::string& clientId) override;
  // The same registration with an optional injector: without one, frames are measured against
  // the main display until a client with an injector registers again.
  void watch(std::shared_ptr<AgentContextClient> client, bool wants,
             std::shared_ptr<InputInjector> input);

  // For tests, on the queue.
  std::size_t watcherCount() const { return watchers_.size(); }
  bool running() const { return timer_.isActive(); }

  // Use make(); public for std::make_shared.
  struct Token {};
  AgentContextService(Token, Dependencies dependencies);

 private:
  struct Watcher {
    std::weak_ptr<AgentContextClient> client;
    std::optional<Bytes> sent;
  };

  void watchersChanged();
  void start();
  void adoptObserver(Workspace::Token token);
  void dropObserver(Workspace::Token token);
  void refresh();
  void check(const std::optional<FrontApp>& front);
  std::optional<Rect> display() const;

  const Dependencies dependencies_;

  // On the queue.
  std::map<std::string, Watcher> watchers_;
  std::weak_ptr<InputInjector> input_;
  ScopedTimer timer_;
  std::optional<Workspace::Token> observer_;
  std::unique_ptr<AgentDetection> detection_;
  std::optional<std::string> lastLogged_;
};

}  // namespace tessaranth
