#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"

namespace tessaranth {

// Publishes one DNS-SD service on the local network through the Avahi daemon (libavahi-client
// over the system bus). It rides out what a desktop does to the daemon: a daemon that is not
// running yet is waited for, one that restarts gets the service registered anew, a host name
// being (re)established takes the service down until it is settled, and a name that another
// machine already uses is replaced by Avahi's alternative ("name #2"). Without a system bus or
// daemon it reports that once and stays quiet: the host is then reached by address only.
//
// Avahi runs its own poll thread; its callbacks only hop to the main queue, where every member
// runs and every decision is taken (under Avahi's poll lock while its objects are touched).
class AvahiServicePublisher : public std::enable_shared_from_this<AvahiServicePublisher> {
 public:
  struct Service {
    std::string name;  // instance name
    std::string type;  // "_name._tcp"
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // key=value entries
    bool operator==(const Service&) const = default;
  };

  // `main` outlives the publisher. Nothing happens before publish().
  static std::shared_ptr<AvahiServicePublisher> make(Executor& main);
  ~AvahiServicePublisher();
  AvahiServicePublisher(const AvahiServicePublisher&) = delete;
  AvahiServicePublisher& operator=(const AvahiServicePublisher&) = delete;

  // Registers `service` (replacing one published before) as soon as the daemon allows it.
  void publish(Service service);
  // Takes the service off the network.
  void withdraw();

  // The name under which the service was last established (after any collision); empty before.
  const std::string& establishedName() const { return establishedName_; }
  // The daemon's host name with its domain ("name.local"), once a daemon has answered.
  const std::optional<std::string>& hostName() const { return hostName_; }
  // What happened, for the owner's log, on the main queue. `detail` is the established or new
  // name, or the daemon's error text.
  enum class Event {
    unavailable,  // no system bus or daemon at all: nothing will be published
    waiting,      // no daemon yet: published once one starts (told once)
    daemonGone,   // the daemon went away: published again when it returns
    established,  // the service is on the network under `detail`
    renamed,      // the name was taken: trying `detail` instead
    failed,       // the daemon refused the service
  };
  std::function<void(Event event, const std::string& detail)> onEvent;

  struct Token {
   private:
    Token() = default;
    friend class AvahiServicePublisher;
  };
  AvahiServicePublisher(Token, Executor& main);

 private:
  struct Avahi;
  struct Callbacks;
  friend struct Callbacks;
  void connect();
  void clientStateChanged(std::uint64_t client, int state, int error,
                          std::optional<std::string> host);
  void groupStateChanged(std::uint64_t client, int state, int error);
  void registerService();
  // Avahi's next name for the instance ("name #2", "name #3", ...).
  void rename();
  void report(Event event, const std::string& detail);

  Executor& main_;
  std::unique_ptr<Avahi> avahi_;
  std::optional<Service> service_;
  std::string name_;  // the instance name in use, after collisions
  std::string establishedName_;
  std::optional<std::string> hostName_;
  bool running_ = false;  // the client is in the running state
  bool toldWaiting_ = false;
};

}  // namespace tessaranth
