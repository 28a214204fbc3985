/*
 * Registers one DNS-SD service with the Avahi daemon and keeps it registered through daemon
 * restarts, host name changes and name collisions. Avahi's callbacks run on its poll thread, copy
 * what they need and post it to the main queue, where the state handlers decide. The first publish
 * starts the poll thread and a client; registration waits until that client reports the running
 * state, and a running state reached again registers the service again. Each client gets a
 * generation number, so that events still queued from a replaced client are dropped.
 */
#include "platform/avahi_service_publisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace tessaranth {
namespace {

// What Avahi's callbacks know of us: they run on Avahi's poll thread and only post to main.
struct Bridge {
  // Weak, so that a step still queued when the publisher dies finds nothing and does nothing.
  std::weak_ptr<AvahiServicePublisher> owner;
  Executor* main = nullptr;
  std::uint64_t client = 0;  // which client object (a new one after each daemon restart)
};

}  // namespace

struct AvahiServicePublisher::Avahi {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::uint64_t generation = 0;
  std::unique_ptr<Bridge> bridge;

  // Avahi's objects may be touched off its thread only under its poll lock.
  struct Lock {
    explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    AvahiThreadedPoll* poll;
  };

  // Frees the group before its client, as Avahi asks. Called under the lock.
  void freeClient() {
    if (group) avahi_entry_group_free(group);
    group = nullptr;
    if (client) avahi_client_free(client);
    client = nullptr;
  }

  // Stopping joins the poll thread, so freeing needs no lock afterwards. The client goes before
  // the poll it was built on, and the bridge, a member, outlives both.
  ~Avahi() {
    if (!poll) return;
    avahi_threaded_poll_stop(poll);
    freeClient();
    avahi_threaded_poll_free(poll);
  }
};

// Error codes and the host name are read here and passed by value: by the time the main queue runs
// the step, the client they came from may have been freed.
struct AvahiServicePublisher::Callbacks {
  static void client(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* bridge = static_cast<Bridge*>(userdata);
    const int error = avahi_client_errno(client);
    std::optional<std::string> host;
    if (state == AVAHI_CLIENT_S_RUNNING) {
      if (const char* fqdn = avahi_client_get_host_name_fqdn(client)) host = fqdn;
    }
    bridge->main->async([owner = bridge->owner, id = bridge->client, state, error, host] {
      if (auto self = owner.lock()) self->clientStateChanged(id, state, error, host);
    });
  }

  static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* bridge = static_cast<Bridge*>(userdata);
    const int error = avahi_client_errno(avahi_entry_group_get_client(group));
    bridge->main->async([owner = bridge->owner, id = bridge->client, state, error] {
      if (auto self = owner.lock()) self->groupStateChanged(id, state, error);
    });
  }
};

std::shared_ptr<AvahiServicePublisher> AvahiServicePublisher::make(Executor& main) {
  return std::make_shared<AvahiServicePublisher>(Token{}, main);
}

AvahiServicePublisher::AvahiServicePublisher(Token, Executor& main)
    : main_(main), avahi_(std::make_unique<Avahi>()) {}

AvahiServicePublisher::~AvahiServicePublisher() = default;

// Publishing again under the same name keeps the alternative won in a collision: "desk" running as
// "desk #2" stays "desk #2" when only its port changes. On the first call the service is just
// stored; the running state registers it later.
void AvahiServicePublisher::publish(Service service) {
  if (service_ && service_->name != service.name) name_.clear();
  service_ = std::move(service);
  if (name_.empty()) name_ = service_->name;
  if (!avahi_->poll) {
    avahi_->poll = avahi_threaded_poll_new();
    if (!avahi_->poll || avahi_threaded_poll_start(avahi_->poll) < 0) {
      report(Event::unavailable, "cannot start Avahi's poll thread");
      return;
    }
    connect();
    return;
  }
  registerService();
}

void AvahiServicePublisher::withdraw() {
  // With no service held, late group events are ignored and a client that comes to run registers
  // nothing. The group itself is kept, emptied, for the next publish.
  service_.reset();
  establishedName_.clear();
  if (!avahi_->poll) return;
  Avahi::Lock lock(avahi_->poll);
  if (avahi_->group) avahi_entry_group_reset(avahi_->group);
}

void AvahiServicePublisher::report(Event event, const std::string& detail) {
  if (onEvent) onEvent(event, detail);
}

void AvahiServicePublisher::connect() {
  int error = 0;
  {
    Avahi::Lock lock(avahi_->poll);
    avahi_->freeClient();
    running_ = false;
    auto bridge = std::make_unique<Bridge>();
    // The bridge must be complete before the client is made, since Avahi may call back from inside
    // avahi_client_new. That callback only posts, so the new client is stored before its state is
    // handled.
    bridge->owner = weak_from_this();
    bridge->main = &main_;
    bridge->client = ++avahi_->generation;
    // The old bridge goes only now: its client is freed and calls back no more.
    avahi_->bridge = std::move(bridge);
    // With NO_FAIL a missing daemon puts the client in the connecting state, where it waits,
    // instead of failing the call.
    avahi_->client = avahi_client_new(avahi_threaded_poll_get(avahi_->poll), AVAHI_CLIENT_NO_FAIL,
                                      Callbacks::client, avahi_->bridge.get(), &error);
  }
  if (!avahi_->client) report(Event::unavailable, avahi_strerror(error));
}

void AvahiServicePublisher::clientStateChanged(std::uint64_t client, int state, int error,
                                               std::optional<std::string> host) {
  // After a reconnect from client 1 to client 2, a queued event marked 1 ends here and cannot
  // disturb the new client's state.
  if (client != avahi_->generation) return;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      running_ = true;
      toldWaiting_ = false;
      if (host) hostName_ = std::move(host);
      registerService();
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING: {
      // The host name is being settled: the service comes back once the client runs again.
      running_ = false;
      establishedName_.clear();
      Avahi::Lock lock(avahi_->poll);
      if (avahi_->group) avahi_entry_group_reset(avahi_->group);
      break;
    }
    case AVAHI_CLIENT_CONNECTING:
      running_ = false;
      if (!toldWaiting_) {
        toldWaiting_ = true;
        report(Event::waiting, avahi_strerror(AVAHI_ERR_NO_DAEMON));
      }
      break;
    case AVAHI_CLIENT_FAILURE:
      running_ = false;
      establishedName_.clear();
      if (error == AVAHI_ERR_DISCONNECTED) {
        report(Event::daemonGone, avahi_strerror(error));
        toldWaiting_ = true;  // the line just written says it already
        // A disconnected client cannot be used again, so a new one takes over the wait for the
        // daemon.
        connect();
      } else {
        report(Event::unavailable, avahi_strerror(error));
        Avahi::Lock lock(avahi_->poll);
        // Other failures are not retried: the group goes with the client, and registerService
        // returns early without one.
        avahi_->freeClient();
      }
      break;
    default:
      break;
  }
}

// Collisions found on the network arrive here, some time after the commit; the next name is then
// registered in the same group.
void AvahiServicePublisher::groupStateChanged(std::uint64_t client, int state, int error) {
  if (client != avahi_->generation || !service_) return;
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      establishedName_ = name_;
      report(Event::established, name_);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      rename();
      registerService();
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      report(Event::failed, avahi_strerror(error));
      break;
    default:
      break;
  }
}

void AvahiServicePublisher::rename() {
  char* alternative = avahi_alternative_service_name(name_.c_str());
  // Avahi allocates the new name and the caller frees it. Without one, the present name stays.
  if (alternative) {
    name_ = alternative;
    avahi_free(alternative);
  }
  report(Event::renamed, name_);
}

void AvahiServicePublisher::registerService() {
  // Returning quietly loses nothing while the client is still starting: the service is stored, and
  // the running state calls this again.
  if (!running_ || !service_ || !avahi_->client) return;
  std::optional<std::string> failure;
  {
    Avahi::Lock lock(avahi_->poll);
    if (!avahi_->group) {
      avahi_->group = avahi_entry_group_new(avahi_->client, Callbacks::group, avahi_->bridge.get());
      if (!avahi_->group) {
        failure = avahi_strerror(avahi_client_errno(avahi_->client));
      }
    } else {
      // Entries of the earlier registration must go first, or the old name or port would remain
      // beside the new.
      avahi_entry_group_reset(avahi_->group);
    }
    AvahiStringList* txt = nullptr;
    // Avahi prepends: add in reverse so that the record keeps the given order.
    for (auto it = service_->txt.rbegin(); it != service_->txt.rend() && !failure; ++it) {
      txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
    }
    // Only names taken on this machine are refused at once by the add. With "desk" and "desk #2"
    // both taken, the third attempt goes out as "desk #3". All attempts share one TXT list, freed
    // after the loop.
    for (int attempt = 0; attempt < 20 && !failure; ++attempt) {
      const int result = avahi_entry_group_add_service_strlst(
          avahi_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
          service_->type.c_str(), nullptr, nullptr, service_->port, txt);
      if (result == AVAHI_ERR_COLLISION) {
        // Taken by another service of this machine: Avahi's next name, at once.
        rename();
        continue;
      }
      if (result < 0) {
        // A commit that succeeds only starts the announcement; the established event follows
        // through the group's callback.
        failure = avahi_strerror(result);
      } else if (const int committed = avahi_entry_group_commit(avahi_->group); committed < 0) {
        failure = avahi_strerror(committed);
      }
      break;
    }
    avahi_string_list_free(txt);
  }
  if (failure) report(Event::failed, *failure);
}

}  // namespace tessaranth
