/*
 * Keeps a set for lookup and a queue of iterators into it for age; both change together, so every
 * queued iterator points at a live key.
 */
#include "services/known_icon_keys.h"

#include <utility>

namespace tessaranth {

KnownIconKeys::KnownIconKeys(std::initializer_list<std::string> keys) {
  for (const auto& key : keys) insert(key);
}

bool KnownIconKeys::insert(std::string key) {
  const auto [at, added] = keys_.insert(std::move(key));
  if (!added) return false;
  order_.push_back(at);
  if (order_.size() > kLimit) {
    // The set entry goes first, while the queue still holds its iterator.
    keys_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

void KnownIconKeys::replace(std::set<std::string> keys) {
  keys_.clear();
  // Keys enter in sorted order, so beyond kLimit the smallest are dropped first.
  order_.clear();
  while (!keys.empty()) insert(std::move(keys.extract(keys.begin()).value()));
}

}  // namespace tessaranth
