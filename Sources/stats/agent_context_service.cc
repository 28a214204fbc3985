/*
 * Keeps a set of watching clients up to date by passing work between two queues. Registrations and
 * removals are posted to the service's queue and end in watchersChanged(), which starts or stops
 * the timer and the activation observer. Both of these call refresh(), which reads the front app
 * on the main queue and returns to the service's queue for check(), where the context is detected,
 * encoded and sent. Posted registrations hold the service strongly, while the timer, the observer
 * and refreshes hold it weakly, so they cannot keep it alive.
 */
#include "stats/agent_context_service.h"

#include <utility>

#include "wire/log.h"
#include "wire/msg_type.h"

namespace tessaranth {

// The object must be owned by a shared_ptr from the start, since its methods rely on
// shared_from_this() and weak_from_this().
std::shared_ptr<AgentContextService> AgentContextService::make(Dependencies dependencies) {
  return std::make_shared<AgentContextService>(Token{}, std::move(dependencies));
}

AgentContextService::AgentContextService(Token, Dependencies dependencies)
    : dependencies_(std::move(dependencies)), detection_(dependencies_.makeDetection()) {}

AgentContextService::~AgentContextService() {
  if (observer_ && dependencies_.workspace) dependencies_.workspace->unobserve(*observer_);
}

void AgentContextService::client(std::shared_ptr<AgentContextClient> client, bool wants,
                                 InputInjector& input) {
  // weak_from_this().lock() yields null for an injector that no shared_ptr owns, where
  // shared_from_this() would throw.
  watch(std::move(client), wants, input.weak_from_this().lock());
}

void AgentContextService::watch(std::shared_ptr<AgentContextClient> client, bool wants,
                                std::shared_ptr<InputInjector> input) {
  // Copied out before `client` is moved into the task below.
  std::string id = client->clientId();
  dependencies_.queue->async([self = shared_from_this(), client = std::move(client),
                              id = std::move(id), wants, input = std::move(input)] {
    if (wants) {
      // A new watcher, also in place of one under the same id: it has received nothing yet, so
      // the next check sends it the context even when nothing changed.
      self->watchers_[id] = Watcher{client, std::nullopt};
      // The newest registration decides the injector, even when it brings none. A client that
      // leaves does not change it.
      self->input_ = input;
    } else {
      self->watchers_.erase(id);
    }
    self->watchersChanged();
  });
}

void AgentContextService::remove(const std::string& clientId) {
  dependencies_.queue->async([self = shared_from_this(), id = clientId] {
    self->watchers_.erase(id);
    self->watchersChanged();
  });
}

void AgentContextService::watchersChanged() {
  if (!watchers_.empty()) {
    // The active timer doubles as the running flag, so a second watcher adds neither another timer
    // nor another observer.
    if (!timer_.isActive()) start();
    // A new or returning watcher gets the context now, not at the next tick.
    refresh();
    return;
  }
  // Cancelling also settles a registration still under way on the main queue: when its token
  // arrives, adoptObserver() finds the timer inactive and gives it back.
  timer_.cancel();
  if (observer_) {
    dropObserver(*observer_);
    observer_.reset();
  }
  // The next watcher starts from a new scan and a cold commands cache.
  detection_ = dependencies_.makeDetection();
}

void AgentContextService::start() {
  std::weak_ptr<AgentContextService> weak = weak_from_this();
  if (dependencies_.workspace) {
    // The workspace and both queues are captured by value, so the token can still be returned if
    // the service is gone by the time it exists.
    dependencies_.main->async([weak, workspace = dependencies_.workspace, main = dependencies_.main,
                               queue = dependencies_.queue] {
      const Workspace::Token token = workspace->observe(*main, [weak](const WorkspaceEvent& event) {
        if (event.kind != WorkspaceEvent::Kind::activated) return;
        if (auto self = weak.lock()) self->refresh();
      });
      queue->async([weak, workspace, main, token] {
        if (auto self = weak.lock()) {
          self->adoptObserver(token);
        } else {
          // The destructor ran before it could learn of this token, so the observer is removed
          // here.
          main->async([workspace, token] { workspace->unobserve(token); });
        }
      });
    });
  }
  // The token is adopted by a later task on this same queue, so the timer is already set when
  // adoptObserver() tests it.
  timer_ = dependencies_.queue->every(kInterval, [weak] {
    if (auto self = weak.lock()) self->refresh();
  });
}

void AgentContextService::adoptObserver(Workspace::Token token) {
  // The watch may have ended while the main queue registered the observer.
  if (!timer_.isActive()) {
    dropObserver(token);
    return;
  }
  // If the last watcher leaves and another joins before the main queue catches up, two tokens can
  // arrive while the timer is active. The later one replaces the earlier, which is removed, so one
  // activation does not cause two refreshes.
  if (observer_) dropObserver(*observer_);
  observer_ = token;
}

// Needs a workspace, which holds because tokens come only from start() when there is one. The task
// captures no service, so it runs even after the service is gone.
void AgentContextService::dropObserver(Workspace::Token token) {
  dependencies_.main->async(
      [workspace = dependencies_.workspace, token] { workspace->unobserve(token); });
}

void AgentContextService::refresh() {
  std::weak_ptr<AgentContextService> weak = weak_from_this();
  dependencies_.main->async(
      [weak, workspace = dependencies_.workspace, queue = dependencies_.queue] {
        std::optional<FrontApp> front;
        // Without a workspace `front` stays empty, but check() still runs and watchers receive a
        // context with nothing in front.
        if (workspace) front = AgentDetection::frontApp(*workspace);
        queue->async([weak, front = std::move(front)] {
          if (auto self = weak.lock()) self->check(front);
        });
      });
}

void AgentContextService::check(const std::optional<FrontApp>& front) {
  // The last watcher may have left while the front app was being read on the main queue; then no
  // scan is made.
  if (watchers_.empty()) return;
  const AgentContext context = detection_->update(front, dependencies_.queue->clock().now());
  const Bytes payload = context.encoded(display());
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    auto client = it->second.client.lock();
    if (!client) {
      it = watchers_.erase(it);
      continue;
    }
    // Compared per watcher: if A already has these bytes and B has just joined, only B is sent
    // them. Overlapping refreshes with equal results thus send nothing twice.
    if (!it->second.sent || *it->second.sent != payload) {
      client->sendAsync(MsgType::agentContext, payload);
      it->second.sent = payload;
    }
    ++it;
  }
  std::string summary = AgentDetection::summary(context);
  // The summary leaves the title out, so a new title can be sent without a log line. The last
  // summary outlives a stop, so a restart with the same one logs nothing.
  if (summary != lastLogged_) {
    Log::info("agents: " + summary);
    lastLogged_ = std::move(summary);
  }
}

// Asked anew at each check, so a changed monitor layout or target counts from the next one. With
// no monitor found the result is empty, and encoded() leaves the frame out.
std::optional<Rect> AgentContextService::display() const {
  const std::vector<Monitor> monitors =
      dependencies_.monitors ? dependencies_.monitors() : std::vector<Monitor>{};
  // The target display is an atomic of the injector: read here without a hop to its queue.
  const auto input = input_.lock();
  const Monitor* monitor =
      input ? monitorOrMain(monitors, input->targetDisplay()) : mainMonitor(monitors);
  if (!monitor) return std::nullopt;
  return Rect{static_cast<double>(monitor->x), static_cast<double>(monitor->y),
              static_cast<double>(monitor->width), static_cast<double>(monitor->height)};
}

}  // namespace tessaranth
