#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>

namespace tessaranth {

// The source that the listener counts a direct connection's unfinished handshakes under, as
// text for its counts and its log lines. An IPv4 address is its own source, also when it arrives
// mapped into IPv6 on the dual-stack socket. A global or unique-local IPv6 address counts by its
// /64 ("2001:db8:1:2::/64"): one machine or one subscriber holds the whole block and picks any
// address in it at will. A link-local IPv6 address counts whole: every device on the link shares
// fe80::/64, so that block would lump the paired phone in with a stranger beside it.
std::string connectionSource(const boost::asio::ip::address& address);

}  // namespace tessaranth
