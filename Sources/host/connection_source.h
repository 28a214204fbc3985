#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "platform/ipv6_prefix.h"

namespace tessaranth {

// The source that the listener counts a direct connection's unfinished handshakes under, as
// text for its counts and its log lines. An IPv4 address is its own source, also when it arrives
// mapped into IPv6 on the dual-stack socket. A link-local IPv6 address counts whole: every device
// on the link shares fe80::/64, so that block would lump the paired phone in with a stranger
// beside it. The same holds word for word for an address inside a prefix of one of this host's
// own interfaces (`onLink`): the devices of the host's LAN share its /64, so such an address
// counts whole too. Any other global or unique-local IPv6 address counts by its /64
// ("2001:db8:1:2::/64"): one machine or one subscriber beyond the host's links holds the whole
// block and picks any address in it at will.
std::string connectionSource(const boost::asio::ip::address& address,
                             const std::vector<Ipv6Prefix>& onLink = {});

}  // namespace tessaranth
