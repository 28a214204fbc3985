#include "platform/netlink_route_state.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tessaranth {
namespace {

using Span = std::span<const std::uint8_t>;

// Reads a fixed struct from the front of `bytes`; the buffer carries no alignment promise.
template <typename T>
std::optional<T> readStruct(Span bytes) {
  if (bytes.size() < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Calls `visit(type, payload)` for each well-formed attribute; stops at the first malformed one.
template <typename Visit>
void forEachAttribute(Span attributes, Visit visit) {
  while (attributes.size() >= sizeof(rtattr)) {
    auto attribute = *readStruct<rtattr>(attributes);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > attributes.size()) return;
    visit(attribute.rta_type, attributes.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)));
    auto step = RTA_ALIGN(attribute.rta_len);
    if (step >= attributes.size()) return;
    attributes = attributes.subspan(step);
  }
}

std::string addressKey(const ifaddrmsg& message, Span address) {
  std::string key =
      std::to_string(message.ifa_family) + "/" + std::to_string(message.ifa_prefixlen) + "/";
  key.append(address.begin(), address.end());
  return key;
}

}  // namespace

NetlinkRouteState::Result NetlinkRouteState::apply(Span datagram) {
  Result result;
  while (datagram.size() >= sizeof(nlmsghdr)) {
    auto header = *readStruct<nlmsghdr>(datagram);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) break;
    auto body = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    // A dump that changed under the kernel's feet is not a consistent picture.
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) result.overrun = true;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        result.dumpDone = true;
        break;
      case NLMSG_ERROR:
        // An acknowledgement carries 0; anything else refuses our dump request, which ends it.
        if (auto error = readStruct<nlmsgerr>(body); error && error->error != 0) {
          result.dumpDone = true;
        }
        break;
      case NLMSG_OVERRUN:
        result.overrun = true;
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        applyLink(header.nlmsg_type, body);
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        applyAddress(header.nlmsg_type, body);
        break;
      default:
        break;
    }
    auto step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= datagram.size()) break;
    datagram = datagram.subspan(step);
  }
  return result;
}

void NetlinkRouteState::applyLink(std::uint16_t type, Span body) {
  auto info = readStruct<ifinfomsg>(body);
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
  auto offset = NLMSG_ALIGN(sizeof(ifinfomsg));
  if (body.size() < offset) return;
  forEachAttribute(body.subspan(offset), [&](unsigned short attribute, Span value) {
    if (attribute != IFLA_IFNAME) return;
    std::string name(value.begin(), value.end());
    if (auto end = name.find('\0'); end != std::string::npos) name.resize(end);
    interface.name = std::move(name);
  });
}

void NetlinkRouteState::applyAddress(std::uint16_t type, Span body) {
  auto message = readStruct<ifaddrmsg>(body);
  if (!message) return;
  auto offset = NLMSG_ALIGN(sizeof(ifaddrmsg));
  if (body.size() < offset) return;
  Span address;
  Span local;
  std::uint32_t flags = message->ifa_flags;
  forEachAttribute(body.subspan(offset), [&](unsigned short attribute, Span value) {
    if (attribute == IFA_ADDRESS) address = value;
    if (attribute == IFA_LOCAL) local = value;
    if (attribute == IFA_FLAGS && value.size() >= sizeof(std::uint32_t)) {
      std::memcpy(&flags, value.data(), sizeof flags);
    }
  });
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
