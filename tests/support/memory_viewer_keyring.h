#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/executor.h"
#include "viewer/viewer_keyring.h"

namespace tessaranth::test {

// The viewer's keyring in memory: items by account with their label and secret, answers
// queued on the caller's executor in the order of the calls. Switches for a keyring that
// refuses writes (with the reason given) and for one that holds its answers until release()
// (a slow keyring) and for one that cannot be read (not running or locked), and a count of reads.
// Thread-safe; its fields are read through the getters.
class MemoryViewerKeyring final : public ViewerKeyring {
 public:
  struct Item {
    std::string label;
    std::string secret;
  };

  void read(const std::string& account, Executor& to, std::function<void(Found)> done) override {
    answer([this, account, &to, done = std::move(done)]() mutable {
      Found found;
      {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (unreachable_) {
          found.unreachable = unreachable_;
        } else if (auto it = items_.find(account); it != items_.end()) {
          found.secret = it->second.secret;
        }
      }
      to.async([done = std::move(done), found] { done(found); });
    });
  }

  void write(const std::string& account, const std::string& label, const std::string& secret,
             Executor& to, std::function<void(std::optional<std::string>)> done) override {
    answer([this, account, label, secret, &to, done = std::move(done)]() mutable {
      std::optional<std::string> refusal;
      {
        std::lock_guard lock(mutex_);
        refusal = refusal_;
        if (!refusal) items_[account] = {label, secret};
      }
      to.async([done = std::move(done), refusal] { done(refusal); });
    });
  }

  void erase(const std::string& account, Executor& to, std::function<void()> done) override {
    answer([this, account, &to, done = std::move(done)]() mutable {
      {
        std::lock_guard lock(mutex_);
        items_.erase(account);
      }
      to.async(std::move(done));
    });
  }

  // Writes are refused with `reason` from now on (nothing: accepted again).
  void refuseWrites(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
  }
  // Reads find the keyring unreachable for `reason` from now on, whatever it holds (nothing:
  // readable again).
  void makeUnreachable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unreachable_ = std::move(reason);
  }
  // Calls wait until release() from now on.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Answers the held calls in their order and stops holding.
  void release() {
    std::deque<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (auto& call : held) call();
  }
  void put(const std::string& account, Item item) {
    std::lock_guard lock(mutex_);
    items_[account] = std::move(item);
  }
  std::optional<Item> item(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  void answer(std::function<void()> call) {
    {
      std::lock_guard lock(mutex_);
      if (holding_) {
        held_.push_back(std::move(call));
        return;
      }
    }
    call();
  }

  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::optional<std::string> refusal_;
  std::optional<std::string> unreachable_;
  bool holding_ = false;
  std::deque<std::function<void()>> held_;
  int reads_ = 0;
};

}  // namespace tessaranth::test
