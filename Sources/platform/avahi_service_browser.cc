#include "platform/avahi_service_browser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace tessaranth {

// Lives as long as the browser; everything in it is touched only under Avahi's poll lock (on the
// poll thread inside callbacks, or on the main queue holding the lock).
struct AvahiServiceBrowser::Avahi {
  struct Key {
    int interface;
    int protocol;
    std::string name;
    std::string type;
    std::string domain;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    AvahiServiceResolver* resolver = nullptr;
    std::optional<ServiceInstance> resolved;
  };

  // Avahi's objects may be touched off its thread only under its poll lock.
  struct Lock {
    explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    AvahiThreadedPoll* poll;
  };

  Executor* main = nullptr;
  std::weak_ptr<AvahiServiceBrowser> owner;
  std::string type;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // Avahi's own browser type shares our class's name: `::` names Avahi's.
  ::AvahiServiceBrowser* browser = nullptr;
  std::map<Key, Entry> instances;
  bool toldNoDaemon = false;

  ~Avahi() {
    if (!poll) return;
    // Joins the poll thread: no callback runs after this.
    avahi_threaded_poll_stop(poll);
    freeAll();
    avahi_threaded_poll_free(poll);
  }

  // Resolvers and browser before their client, as Avahi asks.
  void freeAll() {
    for (auto& [key, entry] : instances) {
      if (entry.resolver) avahi_service_resolver_free(entry.resolver);
    }
    instances.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    if (client) avahi_client_free(client);
    client = nullptr;
  }

  // Hops to the main queue with `step`, which runs only while the browser exists.
  void toMain(std::function<void(AvahiServiceBrowser&)> step) {
    main->async([owner = owner, step = std::move(step)] {
      if (auto self = owner.lock()) step(*self);
    });
  }

  // The whole resolved set, in a stable order.
  void report() {
    Results results;
    for (const auto& [key, entry] : instances) {
      if (entry.resolved) results.push_back(*entry.resolved);
    }
    toMain([results = std::move(results)](AvahiServiceBrowser& self) mutable {
      self.deliver(std::move(results));
    });
  }

  void failed(std::string reason) {
    toMain([reason = std::move(reason)](AvahiServiceBrowser& self) { self.fail(reason); });
  }

  static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Avahi*>(userdata);
    // Also called from inside avahi_client_new, before `client` is stored.
    self->client = client;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->toldNoDaemon = false;
        if (!self->browser) self->browse();
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!self->toldNoDaemon) {
          self->toldNoDaemon = true;
          self->failed(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        }
        break;
      case AVAHI_CLIENT_FAILURE: {
        // The client cannot be freed inside its own callback: the main queue does it.
        const int error = avahi_client_errno(client);
        if (error == AVAHI_ERR_DISCONNECTED) {
          self->toMain([](AvahiServiceBrowser& browser) { browser.reconnect(); });
        } else {
          self->failed(avahi_strerror(error));
        }
        break;
      }
      default:
        break;
    }
  }

  void browse() {
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                        nullptr, AvahiLookupFlags(0), browsed, this);
    if (!browser) {
      failed(avahi_strerror(avahi_client_errno(client)));
      return;
    }
    // Browsing runs (again, after a daemon started): the owner hears so before anything is found.
    report();
  }

  static void browsed(::AvahiServiceBrowser* browser, AvahiIfIndex interface,
                      AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                      const char* type, const char* domain, AvahiLookupResultFlags,
                      void* userdata) {
    auto* self = static_cast<Avahi*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        Key key{interface, protocol, name, type, domain};
        if (self->instances.count(key)) break;
        Entry entry;
        // Kept for as long as the instance exists, so that changes of its record are heard.
        entry.resolver =
            avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                       protocol, AvahiLookupFlags(0), resolved, self);
        self->instances.emplace(std::move(key), entry);
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        const auto it = self->instances.find(Key{interface, protocol, name, type, domain});
        if (it == self->instances.end()) break;
        if (it->second.resolver) avahi_service_resolver_free(it->second.resolver);
        const bool wasReported = it->second.resolved.has_value();
        self->instances.erase(it);
        if (wasReported) self->report();
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        self->failed(avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
        break;
      default:
        break;
    }
  }

  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                       AvahiResolverEvent event, const char* name, const char*, const char*,
                       const char*, const AvahiAddress* address, std::uint16_t port,
                       AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Avahi*>(userdata);
    Entry* entry = nullptr;
    for (auto& [key, candidate] : self->instances) {
      if (candidate.resolver == resolver) entry = &candidate;
    }
    if (!entry) return;
    if (event != AVAHI_RESOLVER_FOUND || !address) {
      // This instance could not be resolved (it did not answer in time): it stays unlisted
      // until it is announced again.
      avahi_service_resolver_free(resolver);
      entry->resolver = nullptr;
      if (entry->resolved) {
        entry->resolved.reset();
        self->report();
      }
      return;
    }
    ServiceInstance instance;
    instance.name = name ? name : "";
    instance.interfaceIndex = interface;
    char interfaceName[IF_NAMESIZE] = {};
    if (interface > 0 && ::if_indextoname(static_cast<unsigned>(interface), interfaceName)) {
      instance.interfaceName = interfaceName;
    }
    std::vector<std::string> entries;
    for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
      entries.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                           avahi_string_list_get_size(item));
    }
    // Avahi builds its lists by prepending: the record's order is the list's reverse.
    std::reverse(entries.begin(), entries.end());
    instance.txt = ServiceInstance::pairsFrom(entries);
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    instance.address = text;
    instance.port = port;
    if (entry->resolved == instance) return;
    entry->resolved = std::move(instance);
    self->report();
  }
};

std::shared_ptr<AvahiServiceBrowser> AvahiServiceBrowser::make(Executor& main) {
  return std::make_shared<AvahiServiceBrowser>(Token{}, main);
}

AvahiServiceBrowser::AvahiServiceBrowser(Token, Executor& main)
    : main_(main), avahi_(std::make_unique<Avahi>()) {}

AvahiServiceBrowser::~AvahiServiceBrowser() = default;

void AvahiServiceBrowser::start(const std::string& type, std::function<void(Results)> onResults,
                                std::function<void(const std::string& reason)> onFailure) {
  if (avahi_->poll) return;
  type_ = type;
  onResults_ = std::move(onResults);
  onFailure_ = std::move(onFailure);
  avahi_->main = &main_;
  avahi_->owner = weak_from_this();
  avahi_->type = type_;
  avahi_->poll = avahi_threaded_poll_new();
  if (!avahi_->poll || avahi_threaded_poll_start(avahi_->poll) < 0) {
    if (avahi_->poll) avahi_threaded_poll_free(avahi_->poll);
    avahi_->poll = nullptr;
    fail("cannot start Avahi's poll thread");
    return;
  }
  connect();
}

void AvahiServiceBrowser::connect() {
  int error = 0;
  bool made = false;
  {
    Avahi::Lock lock(avahi_->poll);
    AvahiClient* client =
        avahi_client_new(avahi_threaded_poll_get(avahi_->poll), AVAHI_CLIENT_NO_FAIL,
                         Avahi::clientChanged, avahi_.get(), &error);
    avahi_->client = client;
    made = client != nullptr;
  }
  if (!made) fail(avahi_strerror(error));
}

void AvahiServiceBrowser::reconnect() {
  {
    Avahi::Lock lock(avahi_->poll);
    avahi_->freeAll();
    avahi_->toldNoDaemon = false;
  }
  // The daemon took what it knew with it.
  deliver({});
  connect();
}

void AvahiServiceBrowser::deliver(Results results) {
  if (onResults_) onResults_(std::move(results));
}

void AvahiServiceBrowser::fail(const std::string& reason) {
  if (onFailure_) onFailure_(reason);
}

}  // namespace tessaranth
