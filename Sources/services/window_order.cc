/*
 * Builds one sortable key per window, sorts the keys alone, then moves the windows out in key
 * order. The key ends with the input position, so no two keys are equal and the unstable std::sort
 * still gives a repeatable result.
 */
#include "services/window_order.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <unordered_map>

namespace tessaranth {

namespace {

// Lowest first: focused, in view, on another desktop, minimized, hidden (hidden wins over
// minimized).
int groupOf(const WindowInfo& w) {
  if (w.focused) return 0;
  if (w.hidden) return 4;
  if (w.minimized) return 3;
  return w.onScreen ? 1 : 2;
}

}  // namespace

std::vector<WindowInfo> WindowOrder::sorted(std::vector<WindowInfo> windows,
                                            const std::vector<std::uint32_t>& zOrder) {
  std::unordered_map<std::uint32_t, std::size_t> ranks;
  // emplace keeps the first rank of a repeated id: for 7, 9, 7 the id 7 stays at rank 0.
  for (std::size_t i = 0; i < zOrder.size(); ++i) ranks.emplace(zOrder[i], i);
  struct Keyed {
    int group;
    std::uint64_t space;  // only within group 2
    bool unranked;
    std::size_t rank;
    std::size_t input;
  };
  std::vector<std::pair<Keyed, std::size_t>> keys;
  keys.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const int group = groupOf(windows[i]);
    const auto found = ranks.find(windows[i].id);
    const bool unranked = found == ranks.end();
    // The space is 0 outside group 2, so there the stacking order decides directly. A window
    // without a rank goes last through the flag, not through its placeholder rank of 0.
    keys.push_back({{group, group == 2 ? windows[i].space : 0, unranked,
                     unranked ? std::size_t{0} : found->second, i},
                    i});
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const Keyed& x = a.first;
    const Keyed& y = b.first;
    return std::tie(x.group, x.space, x.unranked, x.rank, x.input) <
           std::tie(y.group, y.space, y.unranked, y.rank, y.input);
  });
  std::vector<WindowInfo> result;
  result.reserve(windows.size());
  for (const auto& key : keys) result.push_back(std::move(windows[key.second]));
  return result;
}

}  // namespace tessaranth
