#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "platform/network_path_monitor.h"

namespace tessaranth {

// The interfaces and addresses of the machine as rtnetlink describes them: fed with the datagrams
// of a link dump, an address dump and the multicast notifications that follow, it answers which
// path the machine has. Pure (no sockets), so it is tested with canned messages. One thread.
class NetlinkRouteState {
 public:
  struct Result {
    // A dump finished (NLMSG_DONE, or an error answer to the dump request).
    bool dumpDone = false;
    // The kernel dropped notifications: the state is stale and needs a fresh dump.
    bool overrun = false;
  };

  // Applies every message in one datagram. Malformed or truncated messages end the datagram's
  // processing; what came before them is kept.
  Result apply(std::span<const std::uint8_t> datagram);
  // Forgets everything, before a fresh dump.
  void clear();

  NetworkPath path() const;

 private:
  struct Interface {
    std::string name;
    unsigned flags = 0;  // IFF_*
    // Address key (family, prefix, bytes) → usable beyond the link.
    std::map<std::string, bool> addresses;
  };

  void applyLink(std::uint16_t type, std::span<const std::uint8_t> body);
  void applyAddress(std::uint16_t type, std::span<const std::uint8_t> body);

  std::map<int, Interface> interfaces_;
};

}  // namespace tessaranth
