/*
 * Keeps a desktop model, a table of window places and a list of observers behind one mutex.
 * Setting a model schedules the observers on their own queues, and each request is checked against
 * the current model before it is recorded.
 */
#include "support/fake_desktop_layer.h"

#include <utility>

namespace tessaranth::test {

void FakeDesktopLayer::setModel(DesktopModel model) {
  std::vector<std::pair<Executor*, std::function<void()>>> targets;
  {
    std::lock_guard lock(mutex_);
    // A new object replaces the old one, so a model handed out earlier by model() stays unchanged
    // for its holder.
    model_ = std::make_shared<DesktopModel>(std::move(model));
    for (const auto& [token, observer] : observers_) targets.push_back(observer);
  }
  // Queued after the lock is released, so a callback can call model() or places() even if its
  // executor runs it at once.
  for (auto& [queue, changed] : targets) queue->async(changed);
}

void FakeDesktopLayer::setPlace(std::uint32_t window, std::optional<WindowPlace> place) {
  std::lock_guard lock(mutex_);
  if (place) {
    places_[window] = *place;
  } else {
    places_.erase(window);
  }
}

std::vector<FakeDesktopLayer::Request> FakeDesktopLayer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::shared_ptr<const DesktopModel> FakeDesktopLayer::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

DesktopLayer::Token FakeDesktopLayer::observe(Executor& queue, std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  // Incremented before use, so the first token is 1 and 0 is never handed out.
  observers_.emplace(++lastToken_, std::make_pair(&queue, std::move(changed)));
  return lastToken_;
}

void FakeDesktopLayer::unobserve(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

std::vector<std::optional<WindowPlace>> FakeDesktopLayer::places(
    const std::vector<std::uint32_t>& windows) {
  std::lock_guard lock(mutex_);
  std::vector<std::optional<WindowPlace>> result;
  for (auto window : windows) {
    auto it = places_.find(window);
    // One answer per requested window, in the same order; an unknown window gives an empty entry,
    // not a shorter list.
    result.push_back(it == places_.end() ? std::nullopt : std::optional(it->second));
  }
  return result;
}

// `takes` is the model's own rule for this kind of request. Checking and recording share one lock,
// so setModel() cannot swap the model in between.
bool FakeDesktopLayer::ask(Request request, bool (DesktopModel::*takes)(std::uint32_t) const) {
  std::lock_guard lock(mutex_);
  if (!((*model_).*takes)(request.value)) return false;
  requests_.push_back(request);
  return true;
}

bool FakeDesktopLayer::activate(std::uint32_t window) {
  return ask({Request::Kind::activate, window}, &DesktopModel::takesActivate);
}

bool FakeDesktopLayer::showDesktop(std::uint32_t index) {
  return ask({Request::Kind::showDesktop, index}, &DesktopModel::takesShowDesktop);
}

bool FakeDesktopLayer::iconify(std::uint32_t window) {
  return ask({Request::Kind::iconify, window}, &DesktopModel::takesIconify);
}

bool FakeDesktopLayer::close(std::uint32_t window) {
  return ask({Request::Kind::close, window}, &DesktopModel::takesClose);
}

}  // namespace tessaranth::test
