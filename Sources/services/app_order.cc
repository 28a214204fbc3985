/*
 * Builds a bounded, newest-first copy of a pid list: touching 7 in {5, 7, 9} gives {7, 5, 9}, or
 * {7, 5} when max is 2.
 */
#include "services/app_order.h"

namespace tessaranth {

std::vector<std::int32_t> AppOrder::touched(const std::vector<std::int32_t>& list, std::int32_t pid,
                                            std::size_t max) {
  std::vector<std::int32_t> result;
  result.reserve(std::min(list.size() + 1, max));
  if (max == 0) return result;
  result.push_back(pid);
  for (std::int32_t other : list) {
    if (result.size() >= max) break;
    if (other != pid) result.push_back(other);
  }
  return result;
}

}  // namespace tessaranth
