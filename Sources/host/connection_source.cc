#include "host/connection_source.h"

#include <algorithm>

namespace tessaranth {

std::string connectionSource(const boost::asio::ip::address& address,
                             const std::vector<Ipv6Prefix>& onLink) {
  if (address.is_v4()) return address.to_v4().to_string();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  if (v6.is_link_local()) return v6.to_string();
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  if (std::any_of(onLink.begin(), onLink.end(),
                  [&bytes](const Ipv6Prefix& prefix) { return prefix.contains(bytes); })) {
    return v6.to_string();
  }
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace tessaranth
