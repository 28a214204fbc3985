#include "host/service_advertisement.h"

#include <cstdlib>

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
  if (identity.desktop) txt.emplace_back("desktop", *identity.desktop);
  return txt;
}

void ServiceAdvertisement::advertise(std::uint16_t port) {
  if (!enabled_) return;
  if (!publisher_) {
    publisher_ = AvahiServicePublisher::make(main_);
    publisher_->onEvent = [](AvahiServicePublisher::Event event, const std::string& detail) {
      using Event = AvahiServicePublisher::Event;
      switch (event) {
        case Event::unavailable:
          Log::info("host: not advertised on the local network (no Avahi daemon: " + detail +
                    "); peers reach this host by address");
          break;
        case Event::waiting:
          Log::info("host: no Avahi daemon yet; advertised once it starts");
          break;
        case Event::daemonGone:
          Log::info("host: the Avahi daemon went away; advertised again when it returns");
          break;
        case Event::established:
          Log::info("host: advertised as \"" + detail + "\"");
          break;
        case Event::renamed:
          Log::info("host: the name is taken on the network; advertising as \"" + detail + "\"");
          break;
        case Event::failed:
          Log::info("host: advertisement failed: " + detail);
          break;
      }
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
  if (publisher_ && publisher_->hostName()) return *publisher_->hostName();
  return PairingLink::systemHostName();
}

std::string ServiceAdvertisement::establishedName() const {
  return publisher_ ? publisher_->establishedName() : std::string();
}

}  // namespace tessaranth
