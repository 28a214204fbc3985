/*
 * Holds workspace state that tests set and code under test reads, all behind one mutex, and passes
 * events to observers as tasks on the executors they registered with.
 */
#include "support/fake_workspace.h"

#include <utility>
#include <vector>

namespace tessaranth::test {

void FakeWorkspace::setSnapshot(WorkspaceSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  // A new object replaces the old one, so a reader still holding the earlier snapshot sees no
  // change.
  snapshot_ = std::make_shared<WorkspaceSnapshot>(std::move(snapshot));
}

void FakeWorkspace::emit(const WorkspaceEvent& event) {
  std::vector<std::pair<Executor*, Observer>> targets;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the tasks are queued with the mutex free: an executor that ran one at once
    // could then call unobserve() without deadlock. An observer removed after this copy still gets
    // the event.
    for (const auto& [token, observer] : observers_) targets.push_back(observer);
  }
  for (const auto& target : targets) {
    target.first->async([observer = target.second, event] { observer(event); });
  }
}

void FakeWorkspace::setUnavailable(std::optional<XUnavailable> why) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(why);
}

void FakeWorkspace::setDesktop(std::shared_ptr<DesktopLayer> desktop) {
  std::lock_guard lock(mutex_);
  desktop_ = std::move(desktop);
}

std::size_t FakeWorkspace::observerCount() const {
  std::lock_guard lock(mutex_);
  return observers_.size();
}

std::optional<XUnavailable> FakeWorkspace::unavailable() const {
  std::lock_guard lock(mutex_);
  return unavailable_;
}

std::shared_ptr<const WorkspaceSnapshot> FakeWorkspace::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

Workspace::Token FakeWorkspace::observe(Executor& queue, Observer observer) {
  std::lock_guard lock(mutex_);
  // Tokens start at 1. The queue is kept as a plain pointer, so it must outlive its registration.
  observers_.emplace(++lastToken_, std::make_pair(&queue, std::move(observer)));
  return lastToken_;
}

void FakeWorkspace::unobserve(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

std::shared_ptr<DesktopLayer> FakeWorkspace::desktop() const {
  std::lock_guard lock(mutex_);
  return desktop_;
}

}  // namespace tessaranth::test
