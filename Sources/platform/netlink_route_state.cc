#include "platform/netlink_route_state.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/netlink_attributes.h"
#include "platform/netlink_messages.h"

namespace tessaranth {
namespace {

using Span = std::span<const std::uint8_t>;

std::string addressKey(const ifaddrmsg& message, Span address) {
  std::string key =
      std::to_string(message.ifa_family) + "/" + std::to_string(message.ifa_prefixlen) + "/";
  key.append(address.begin(), address.end());
  return key;
}

}  // namespace

NetlinkRouteState::Result NetlinkRouteState::apply(Span datagram) {
  Result result;
  NetlinkMessages messages(datagram);
  while (const auto message = messages.next()) {
    // A dump that changed under the kernel's feet is not a consistent picture.
    if (message->flags & NLM_F_DUMP_INTR) result.overrun = true;
    switch (message->type) {
      case NLMSG_DONE:
        result.dumpDone = true;
        break;
      case NLMSG_ERROR:
        // An acknowledgement carries 0; anything else refuses our dump request, which ends it.
        if (auto error = NetlinkMessages::fixed<nlmsgerr>(message->body);
            error && error->error != 0) {
          result.dumpDone = true;
        }
        break;
      case NLMSG_OVERRUN:
        result.overrun = true;
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        applyLink(message->type, message->body);
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        applyAddress(message->type, message->body);
        break;
      default:
        break;
    }
  }
  return result;
}

void NetlinkRouteState::applyLink(std::uint16_t type, Span body) {
  auto info = NetlinkMessages::fixed<ifinfomsg>(body);
  if (!info) return;
  // Bridge port notifications share the link group; their "delete" only means that the port
  // left its bridge, not that the interface is gone.
  if (info->ifi_family == AF_BRIDGE) return;
  if (type == RTM_DELLINK) {
    interfaces_.erase(info->ifi_index);
    return;
  }
  auto& interface = interfaces_[info->ifi_index];
  interface.flags = info->ifi_flags;
  const auto attributes = NetlinkMessages::attributesAfter(body, sizeof(ifinfomsg));
  if (!attributes) return;
  NetlinkAttributes walk(*attributes);
  while (const auto attribute = walk.next()) {
    if (attribute->type == IFLA_IFNAME) interface.name = NetlinkAttributes::text(attribute->value);
  }
}

void NetlinkRouteState::applyAddress(std::uint16_t type, Span body) {
  auto message = NetlinkMessages::fixed<ifaddrmsg>(body);
  if (!message) return;
  const auto attributes = NetlinkMessages::attributesAfter(body, sizeof(ifaddrmsg));
  if (!attributes) return;
  Span address;
  Span local;
  std::uint32_t flags = message->ifa_flags;
  NetlinkAttributes walk(*attributes);
  while (const auto attribute = walk.next()) {
    if (attribute->type == IFA_ADDRESS) address = attribute->value;
    if (attribute->type == IFA_LOCAL) local = attribute->value;
    if (attribute->type == IFA_FLAGS)
      flags = NetlinkAttributes::u32(attribute->value).value_or(flags);
  }
  // On point-to-point links IFA_ADDRESS is the far end; IFA_LOCAL is ours when present.
  Span own = local.empty() ? address : local;
  if (own.empty()) return;
  auto key = addressKey(*message, own);
  if (type == RTM_DELADDR) {
    if (auto it = interfaces_.find(static_cast<int>(message->ifa_index)); it != interfaces_.end()) {
      it->second.addresses.erase(key);
    }
    return;
  }
  // Link-local and host addresses reach nothing beyond the cable (every IPv6 interface has one
  // as soon as it is up); an address still in duplicate detection, or refused by it, is unusable.
  bool usable =
      message->ifa_scope < RT_SCOPE_LINK && (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0;
  interfaces_[static_cast<int>(message->ifa_index)].addresses[key] = usable;
}

void NetlinkRouteState::clear() { interfaces_.clear(); }

NetworkPath NetlinkRouteState::path() const {
  NetworkPath path;
  for (const auto& [index, interface] : interfaces_) {
    if (interface.name.empty() || (interface.flags & IFF_LOOPBACK)) continue;
    // Administratively up and with a carrier.
    if ((interface.flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    bool hasAddress = false;
    for (const auto& [key, usable] : interface.addresses) hasAddress = hasAddress || usable;
    if (hasAddress) path.interfaces.push_back(interface.name);
  }
  std::sort(path.interfaces.begin(), path.interfaces.end());
  path.status =
      path.interfaces.empty() ? NetworkPath::Status::unsatisfied : NetworkPath::Status::satisfied;
  return path;
}

}  // namespace tessaranth
