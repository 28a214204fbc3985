#include "viewer/nearby_cache.h"

namespace tessaranth {

void NearbyCache::set(const std::vector<NearbyComputer>& computers) {
  std::map<std::string, DirectEndpoint> fresh;
  for (const auto& computer : computers) fresh.emplace(computer.id, computer.endpoint);
  std::lock_guard lock(lock_);
  endpoints_.swap(fresh);
  // The old map is freed after the lock is given back.
}

std::optional<DirectEndpoint> NearbyCache::endpoint(const std::string& id) const {
  std::lock_guard lock(lock_);
  const auto it = endpoints_.find(id);
  if (it == endpoints_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tessaranth
