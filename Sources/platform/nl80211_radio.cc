/*
 * Fills a WifiLink through a series of netlink exchanges, each run by ask(), which numbers the
 * request, sends it and collects the answer under one deadline. read() finds the interface index
 * and, when not yet known, the family id, since the later requests are addressed with both. The
 * interface reply then gives the band that phyMode() needs, the station dump gives signal and
 * rate, and the survey only adds noise. A failure before the survey ends the read with nothing.
 * The socket, sequence number and family id are kept between reads.
 */
#include "platform/nl80211_radio.h"

#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <net/if.h>

#include <utility>

#include "platform/generic_netlink_socket.h"
#include "platform/nl80211_messages.h"

namespace tessaranth {

Nl80211Radio::Nl80211Radio() : Nl80211Radio(Dependencies{}) {}

// Defaults fill only the members left empty, so a caller can replace one dependency and keep the
// rest.
Nl80211Radio::Nl80211Radio(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.open) {
    deps_.open = []() -> std::unique_ptr<NetlinkTransport> { return GenericNetlinkSocket::open(); };
  }
  if (!deps_.interfaceIndex) {
    deps_.interfaceIndex = [](const std::string& name) { return ::if_nametoindex(name.c_str()); };
  }
  if (!deps_.clock) deps_.clock = Clock::system();
}

std::optional<std::vector<NetlinkAnswer::Reply>> Nl80211Radio::ask(
    const std::function<std::vector<std::uint8_t>(std::uint32_t)>& request) {
  if (!transport_) transport_ = deps_.open();
  if (!transport_) return std::nullopt;
  // Notifications carry 0, so no request does.
  if (++sequence_ == 0) ++sequence_;
  // After 4294967295 the counter wraps to 0 and is stepped on to 1. The request and the
  // NetlinkAnswer must get the same number, as the reply is matched by it.
  const std::uint32_t sequence = sequence_;
  if (!transport_->send(request(sequence))) {
    // A socket that cannot send is replaced at the next request.
    transport_.reset();
    return std::nullopt;
  }
  // One deadline covers the whole answer, not each datagram: if the first takes 200 ms, the next
  // receive may wait 50 ms at most.
  const MonoTime deadline = deps_.clock->now() + kReplyTimeout;
  NetlinkAnswer answer(sequence);
  while (answer.state() == NetlinkAnswer::State::waiting) {
    const Duration left = deadline - deps_.clock->now();
    if (left <= Duration::zero()) return std::nullopt;
    // The late answer to an earlier request that timed out carries that request's sequence
    // number and is passed over.
    const auto datagram = transport_->receive(left);
    if (!datagram) return std::nullopt;
    answer.feed(*datagram);
  }
  if (answer.state() != NetlinkAnswer::State::complete) return std::nullopt;
  return answer.messages();
}

bool Nl80211Radio::lookUpFamily() {
  // Any failed lookup starts this wait, a timeout included: after a failure at 10 s, calls before
  // 14 s return false without using the socket.
  if (familyMissingAt_ && deps_.clock->now() - *familyMissingAt_ < kFamilyRetry) return false;
  if (const auto replies = ask(&Nl80211Messages::familyRequest)) {
    for (const auto& reply : *replies) {
      if (reply.type == GENL_ID_CTRL) family_ = Nl80211Messages::familyId(reply.body);
      if (family_) break;
    }
  }
  if (!family_) familyMissingAt_ = deps_.clock->now();
  return family_.has_value();
}

std::optional<WifiLink> Nl80211Radio::read(const std::string& interface) {
  const unsigned index = deps_.interfaceIndex(interface);
  if (index == 0) return std::nullopt;
  if (!family_ && !lookUpFamily()) return std::nullopt;
  const std::uint16_t family = *family_;
  // The replies of the family's messages; anything else on the socket is passed over.
  auto bodies = [family](const std::vector<NetlinkAnswer::Reply>& replies) {
    // The spans only view the reply bodies, so the replies passed in must outlive the returned
    // list.
    std::vector<std::span<const std::uint8_t>> out;
    for (const auto& reply : replies) {
      if (reply.type == family) out.emplace_back(reply.body);
    }
    return out;
  };

  const auto interfaceReplies = ask([&](std::uint32_t sequence) {
    return Nl80211Messages::interfaceRequest(family, sequence, index);
  });
  if (!interfaceReplies) return std::nullopt;
  std::optional<Nl80211Messages::Interface> details;
  for (const auto body : bodies(*interfaceReplies)) {
    if ((details = Nl80211Messages::interface(body))) break;
  }
  if (!details) return std::nullopt;
  // In access-point or monitor mode the stations are clients, not this machine's link.
  if (details->type && *details->type != NL80211_IFTYPE_STATION &&
      *details->type != NL80211_IFTYPE_P2P_CLIENT) {
    return std::nullopt;
  }

  const auto stationReplies = ask([&](std::uint32_t sequence) {
    return Nl80211Messages::stationRequest(family, sequence, index);
  });
  if (!stationReplies) return std::nullopt;
  std::optional<Nl80211Messages::Station> station;
  for (const auto body : bodies(*stationReplies)) {
    station = Nl80211Messages::station(body);
    if (station && station->associated) break;
    // Without the reset, a dump that ends with a direct-link peer would leave that peer as the
    // result.
    station.reset();
  }
  // No association: a radio that is off or not connected, which reports nothing.
  if (!station) return std::nullopt;

  WifiLink link;
  link.rssi = station->signal.value_or(0);
  // From units of 100 kbit/s to Mbit/s: 8667 becomes 866.7. A missing rate or signal is reported
  // as 0.
  link.transmitRate = station->bitrate.value_or(0) / 10.0;
  // Stays 0 when the frequency is missing, and phyMode() is then given 0 as the band.
  int band = 0;
  if (details->frequency) {
    band = Nl80211Messages::band(*details->frequency);
    if (const auto number = Nl80211Messages::channel(*details->frequency)) {
      const int width = details->width ? Nl80211Messages::widthCode(*details->width) : 0;
      link.channel = WifiLink::Channel{*number, band, width};
    }
  }
  link.phyMode = Nl80211Messages::phyMode(*station, band);

  // Many drivers keep no survey: the figures stand without the noise.
  if (const auto surveyReplies = ask([&](std::uint32_t sequence) {
        return Nl80211Messages::surveyRequest(family, sequence, index);
      })) {
    for (const auto body : bodies(*surveyReplies)) {
      const auto entry = Nl80211Messages::survey(body);
      if (entry && entry->inUse) {
        link.noise = entry->noise.value_or(0);
        break;
      }
    }
  }
  return link;
}

}  // namespace tessaranth
