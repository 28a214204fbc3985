#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

namespace tessaranth {

// State that windows show: a value read and written on the main queue, with change callbacks.
// Setting an equal value notifies nobody. Not thread-safe by design: it lives on one queue.
template <typename T>
class Published {
 public:
  using Observer = std::function<void(const T&)>;
  using Token = std::size_t;

  Published() = default;
  explicit Published(T value) : value_(std::move(value)) {}

  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    // Copy first: an observer may unsubscribe itself or others while being told.
    auto observers = observers_;
    for (auto& [token, observer] : observers) {
      if (observers_.count(token)) observer(value_);
    }
  }
  Published& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  Token observe(Observer observer) {
    observers_.emplace(++lastToken_, std::move(observer));
    return lastToken_;
  }
  void unobserve(Token token) { observers_.erase(token); }

 private:
  T value_{};
  std::map<Token, Observer> observers_;
  Token lastToken_ = 0;
};

}  // namespace tessaranth
