#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessaranth {

// The order in which a peer sees the running apps: the front app first, then the apps in the
// order they were last activated, then the others newest launch first. A phone's short list
// starts with what the user is working with, and a fresh app is never buried below old ones.
// Pure functions; any thread.
class AppOrder {
 public:
  // Orders `items` by the rule above. `pid(item)` gives an item's process id and
  // `launched(item)` an optional, comparable launch date (nothing counts as the most distant
  // past); `recent` is the activation order, newest first, where only the first occurrence of a
  // pid counts. Items that tie keep their input order.
  template <typename T, typename Pid, typename Launched>
  static std::vector<T> sorted(std::vector<T> items, Pid pid, Launched launched,
                               std::optional<std::int32_t> front,
                               const std::vector<std::int32_t>& recent) {
    std::unordered_map<std::int32_t, std::size_t> positions;
    for (std::size_t i = 0; i < recent.size(); ++i) positions.emplace(recent[i], i);
    auto position = [&](const T& item) -> std::optional<std::size_t> {
      auto found = positions.find(pid(item));
      if (found == positions.end()) return std::nullopt;
      return found->second;
    };
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
      if (front) {
        const bool aFront = pid(a) == *front;
        const bool bFront = pid(b) == *front;
        if (aFront != bFront) return aFront;
      }
      const auto pa = position(a);
      const auto pb = position(b);
      if (pa || pb) {
        if (pa && pb) return *pa < *pb;
        return pa.has_value();
      }
      // std::optional orders nothing below every value: the most distant past.
      return launched(a) > launched(b);
    });
    return items;
  }

  // `pid` first, then `list` without it, cut to `max` entries.
  static std::vector<std::int32_t> touched(const std::vector<std::int32_t>& list, std::int32_t pid,
                                           std::size_t max);
};

}  // namespace tessaranth
