#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/direct_endpoint.h"
#include "viewer/nearby_computer.h"

namespace tessaranth {

// The address of every host that browsing currently sees on the local network, by host
// identity: the viewer controller refreshes it with each new nearby list, viewer links read their
// nearby route from it. Any thread: the map is guarded by one lock, held only to swap in a new
// map or for one lookup.
class NearbyCache {
 public:
  // Replaces the whole map with the list's endpoints by id; for an id listed twice, the first.
  void set(const std::vector<NearbyComputer>& computers);
  // The endpoint stored for `id` (compared exactly, letter case included), or nothing.
  std::optional<DirectEndpoint> endpoint(const std::string& id) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, DirectEndpoint> endpoints_;
};

}  // namespace tessaranth
