#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network_path_monitor.h"

namespace tessaranth::test {

// A path with these interfaces: satisfied when there is at least one.
NetworkPath networkPath(std::vector<std::string> interfaces);

// Network paths decided by the test. Monitors made by factory() report, on the test's thread,
// whatever report() is given, as long as they are started and alive.
class FakeNetworkPaths {
 public:
  FakeNetworkPaths();

  std::function<std::unique_ptr<NetworkPathMonitor>()> factory();

  // Tells every live, started monitor; false when there is none.
  bool report(const NetworkPath& path);
  // Live, started monitors.
  int monitoring() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth::test
