#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "host/host_state.h"
#include "platform/avahi_service_publisher.h"
#include "wire/bytes.h"

namespace tessaranth {

// The host's service record on the local network, "_tessaranth._tcp" under the host's name, with
// the TXT keys "id" (the host identity in hex), "v" ("1"), "n" (the name), "os" ("linux") and
// "desktop" (when the session names one), published through Avahi on the port the listener
// actually bound. Off when TESSARANTH_HOME is set (a private test home is never announced). No
// Avahi daemon: one log line, and the host is still reachable by address. Each outcome is also
// reported as a HostAdvertisement, for the window to say. Main queue only.
//
// Controller calls it stands for: advertise() is the Bonjour step of `startListener()` (called
// once the listener is ready, with its port), withdraw() goes with the listener's cancel in
// `shutdown()`, networkHostName() is the "process information's host name" of `pairingURI`.
class ServiceAdvertisement {
 public:
  static constexpr std::string_view kServiceType = "_tessaranth._tcp";

  struct Identity {
    Bytes hostId;                        // the pairing store's 16-byte host identity
    std::string hostName;                // `hostName`
    std::optional<std::string> desktop;  // currentDesktop()
  };

  // `enabled` false publishes nothing (see enabledFrom).
  ServiceAdvertisement(Executor& main, Identity identity, bool enabled = enabledByEnvironment());
  ~ServiceAdvertisement();
  ServiceAdvertisement(const ServiceAdvertisement&) = delete;
  ServiceAdvertisement& operator=(const ServiceAdvertisement&) = delete;

  // Every change of what the network knows of this host, on the main queue; set before
  // advertise(). A disabled advertisement reports `off` at its first advertise().
  std::function<void(const HostAdvertisement&)> onStatus;

  // Publishes (or moves) the record to `port`.
  void advertise(std::uint16_t port);
  void withdraw();

  // Avahi's host name with its domain ("name.local") once the daemon answered, else the
  // kernel's host name.
  std::string networkHostName() const;
  // The name the record was last established under (Avahi's alternative after a collision);
  // empty before that.
  std::string establishedName() const;

  // The TXT entries in order: id, v, n, os, desktop (left out when absent).
  static std::vector<std::pair<std::string, std::string>> txtRecord(const Identity& identity);
  // Whether the advertisement runs for a value of TESSARANTH_HOME (nullptr when unset): only
  // when the variable is absent, whatever its value otherwise.
  static bool enabledFrom(const char* tessaranthHome) { return tessaranthHome == nullptr; }
  // enabledFrom() of this process's environment.
  static bool enabledByEnvironment();

 private:
  Executor& main_;
  Identity identity_;
  bool enabled_;
  std::shared_ptr<AvahiServicePublisher> publisher_;
};

}  // namespace tessaranth
