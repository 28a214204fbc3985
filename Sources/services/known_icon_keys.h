#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>

#include "services/apps_msg.h"

namespace tessaranth {

// The icon keys whose icons one subscribed peer holds or has been sent, so that the pushes skip
// them: what its latest subscription announced, plus every key queued for it since, by a push or
// on its request. At most kLimit keys, as many as one subscription may announce: a peer that keeps
// asking for fresh keys pushes the oldest added out first, so its bookkeeping never outgrows what
// one subscription costs. Forgetting a key costs at most one more push of that icon. A plain
// value, used on its owner's queue.
class KnownIconKeys {
 public:
  static constexpr std::size_t kLimit = AppsSubscription::kHaveLimit;

  KnownIconKeys() = default;
  KnownIconKeys(std::initializer_list<std::string> keys);

  // Adds `key` as the newest; whether it was not known yet.
  bool insert(std::string key);
  bool contains(const std::string& key) const { return keys_.contains(key); }
  std::size_t size() const { return keys_.size(); }
  // What a new subscription announced, in place of everything known before.
  void replace(std::set<std::string> keys);

  const std::set<std::string>& keys() const { return keys_; }

 private:
  std::set<std::string> keys_;
  // The keys in the order they were added, oldest first.
  std::deque<std::set<std::string>::const_iterator> order_;
};

}  // namespace tessaranth
