#pragma once

#include <string>

#include "viewer/direct_endpoint.h"
#include "viewer/host_system.h"

namespace tessaranth {

// A computer that browsing finds on the local network: another computer running this program
// or a Linux host, as its service record describes it. Pure value; any thread.
struct NearbyComputer {
  std::string id;           // the record's "id", lower case, 32 characters
  std::string name;         // its "n", else the service's instance name
  DirectEndpoint endpoint;  // the service's resolved address and port
  HostSystem system;        // from its "os" and "desktop"

  bool operator==(const NearbyComputer&) const = default;
};

}  // namespace tessaranth
