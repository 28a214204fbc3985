#pragma once

#include <memory>

#include "platform/network_path_monitor.h"

namespace tessaranth {

// The network path monitor on rtnetlink: a NETLINK_ROUTE socket subscribed to the link, IPv4
// address and IPv6 address groups, first dumped (links, then addresses) for the starting picture,
// then kept current from notifications. A lost notification (receive buffer overrun) triggers a
// fresh dump. Runs one small thread of its own that blocks in poll(2); reports run there.
class NetlinkPathMonitor final : public NetworkPathMonitor {
 public:
  NetlinkPathMonitor();
  ~NetlinkPathMonitor() override;
  NetlinkPathMonitor(const NetlinkPathMonitor&) = delete;
  NetlinkPathMonitor& operator=(const NetlinkPathMonitor&) = delete;

  // Opens the socket in the calling thread's network namespace and starts the thread.
  void start(Handler onPath) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaranth
