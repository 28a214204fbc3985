/*
 * Publishes the host's service record through Avahi and turns the publisher's events into log
 * lines and HostAdvertisement reports. The publisher is made at the first enabled advertise() and
 * kept, so later calls and withdraw() act on the same one. Until it exists, the name queries fall
 * back to the system host name or an empty string.
 */
#include "host/service_advertisement.h"

#include <cstdlib>
#include <optional>

#include "host/pairing_link.h"
#include "wire/log.h"

namespace tessaranth {

ServiceAdvertisement::ServiceAdvertisement(Executor& main, Identity identity, bool enabled)
    : main_(main), identity_(std::move(identity)), enabled_(enabled) {}

ServiceAdvertisement::~ServiceAdvertisement() = default;

bool ServiceAdvertisement::enabledByEnvironment() {
  return enabledFrom(std::getenv("TESSARANTH_HOME"));
}

std::vector<std::pair<std::string, std::string>> ServiceAdvertisement::txtRecord(
    const Identity& identity) {
  std::vector<std::pair<std::string, std::string>> txt{
      {"id", PairingLink::hex(identity.hostId)},
      {"v", "1"},
      {"n", identity.hostName},
      {"os", "linux"},
  };
  // Left out altogether rather than sent empty, so a reader can tell that no desktop was named.
  if (identity.desktop) txt.emplace_back("desktop", *identity.desktop);
  return txt;
}

void ServiceAdvertisement::advertise(std::uint16_t port) {
  if (!enabled_) {
    // Reported on each call while disabled. No publisher is ever made then, so withdraw() has
    // nothing to do.
    if (onStatus) onStatus({HostAdvertisement::Kind::off, {}});
    return;
  }
  // Only the first call sets up the publisher and its handler, which holds `onStatus` as it was at
  // that moment; a callback assigned later would not receive these events. A repeated call goes
  // straight to publish() with the new port.
  if (!publisher_) {
    publisher_ = AvahiServicePublisher::make(main_);
    // A copy: the publisher's hops may outlive this object.
    publisher_->onEvent = [status = onStatus](AvahiServicePublisher::Event event,
                                              const std::string& detail) {
      using Event = AvahiServicePublisher::Event;
      using Kind = HostAdvertisement::Kind;
      // Stays empty for an event that settles nothing, and then no status is sent.
      std::optional<HostAdvertisement> now;
      switch (event) {
        case Event::unavailable:
          Log::info("host: not advertised on the local network (no Avahi daemon: " + detail +
                    "); peers reach this host by address");
          now = HostAdvertisement{Kind::unavailable, detail};
          break;
        case Event::waiting:
          Log::info("host: no Avahi daemon yet; advertised once it starts");
          now = HostAdvertisement{Kind::waiting, detail};
          break;
        // Reported as waiting, just as before the daemon first started, since in both cases the
        // record goes out once it appears.
        case Event::daemonGone:
          Log::info("host: the Avahi daemon went away; advertised again when it returns");
          now = HostAdvertisement{Kind::waiting, detail};
          break;
        case Event::established:
          Log::info("host: advertised as \"" + detail + "\"");
          now = HostAdvertisement{Kind::advertised, {}};
          break;
        case Event::renamed:
          // The next name is being tried: what the network knows is told when it settles.
          Log::info("host: the name is taken on the network; advertising as \"" + detail + "\"");
          break;
        case Event::failed:
          Log::info("host: advertisement failed: " + detail);
          now = HostAdvertisement{Kind::failed, detail};
          break;
      }
      if (now && status) status(*now);
    };
  }
  publisher_->publish({.name = identity_.hostName,
                       .type = std::string(kServiceType),
                       .port = port,
                       .txt = txtRecord(identity_)});
}

void ServiceAdvertisement::withdraw() {
  if (publisher_) publisher_->withdraw();
}

std::string ServiceAdvertisement::networkHostName() const {
  // The publisher may exist before it has a host name, so both are checked.
  if (publisher_ && publisher_->hostName()) return *publisher_->hostName();
  return PairingLink::systemHostName();
}

std::string ServiceAdvertisement::establishedName() const {
  return publisher_ ? publisher_->establishedName() : std::string();
}

}  // namespace tessaranth
