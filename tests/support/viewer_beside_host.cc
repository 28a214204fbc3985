/*
 * Sets up a viewer's store, pairing and link on real queues and waits for their results by pumping
 * the main queue. With an in-process host the pumping goes through that host; without one the
 * fixture runs its own loop. Pairing and the link each get a fresh serial queue with routes bound
 * to it, and their results come back through callbacks that the tests wait for with eventually().
 */
#include "support/viewer_beside_host.h"

#include <algorithm>
#include <chrono>

#include "base/serial_queue.h"
#include "viewer/nearby_cache.h"
#include "wire/stored_encoding.h"

namespace tessaranth::test {

using namespace std::chrono_literals;

namespace {

// Routes on `queue`: TCP, and the relay double's access key.
std::shared_ptr<ViewerRoutes> routesOn(const std::shared_ptr<SerialQueue>& queue) {
  return ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey));
}

}  // namespace

// Takes the host's main queue as its own, so one eventually() call moves both sides on.
ViewerBesideHost::ViewerBesideHost(InProcessHost& host) : main(host.main), host_(&host) {
  store = ViewerStore::create(folder / "support", *main, keyring);
}

// The state file has to be in place before the store is created over the same folder, as that is
// where the store finds its identity. host_ stays null, so pair() passes port 0 and pairDirectly()
// cannot be used.
ViewerBesideHost::ViewerBesideHost(const Bytes& deviceId) : main(std::make_shared<MainQueue>()) {
  const JsonValue state = {{"deviceId", StoredEncoding::base64(deviceId)},
                           {"hosts", JsonValue::array()}};
  folder.write("support/viewer.json", jsonText(state));
  store = ViewerStore::create(folder / "support", *main, keyring);
}

// The link goes first, while the store and the queues still exist. The condition is never true, so
// the main queue is pumped for the whole 300 ms and work left by the stop can run before the
// members it refers to are destroyed.
ViewerBesideHost::~ViewerBesideHost() {
  if (link) {
    link->stop(false);
    link.reset();
  }
  eventually([] { return false; }, 300ms);
}

// Without an in-process host, each round polls, tests the condition and then runs the queue for 5
// ms. The last test after the deadline catches a condition that came true during the final slice;
// with a limit of zero it is the only one.
bool ViewerBesideHost::eventually(const std::function<bool()>& done,
                                  std::chrono::milliseconds limit) {
  if (host_) return host_->eventually(done, limit);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    main->poll();
    if (done()) return true;
    main->runFor(std::chrono::milliseconds(5));
  }
  return done();
}

JsonValue ViewerBesideHost::clientInfo() {
  return JsonValue{{"client", "linux"}, {"name", "Test Viewer"}};
}

std::optional<ViewerPairing::Outcome> ViewerBesideHost::pair(std::vector<DirectEndpoint> endpoints,
                                                             std::optional<std::string> relay,
                                                             const std::string& code) {
  std::optional<ViewerPairing::Outcome> outcome;
  ViewerPairing::Dependencies deps;
  deps.main = main;
  deps.makeContext = [] {
    auto queue = SerialQueue::make("tessaranth.viewer.pairing");
    return ViewerPairing::Context{queue, routesOn(queue)};
  };
  ViewerPairing::pair(
      std::move(endpoints), std::move(relay), host_ ? host_->port() : 0, code, store->deviceId(),
      Bytes(), clientInfo(), [&](ViewerPairing::Outcome result) { outcome = std::move(result); },
      deps);
  // No outcome within 15 s leaves the optional empty, which differs from an outcome that reports a
  // failure.
  eventually([&] { return outcome.has_value(); }, 15s);
  return outcome;
}

// The store answers through a callback, so this pumps until it has. No answer within the default
// limit counts as false, just like a refusal.
bool ViewerBesideHost::add(const ViewerHost& host, const Bytes& key) {
  std::optional<bool> stored;
  store->add(host, key, [&](bool added) { stored = added; });
  eventually([&] { return stored.has_value(); });
  return stored.value_or(false);
}

// Skips the pairing exchange: the key from the host's new device entry is also stored at the
// viewer, so both ends hold the same one. It needs the in-process host, since host_ is used
// unchecked.
ViewerHost ViewerBesideHost::pairDirectly(std::uint16_t port) {
  const PairedDevice device = host_->store().addDevice(store->deviceId(), "Test Viewer");
  ViewerHost host;
  host.id = hex(host_->store().hostId());
  host.name = host_->controller().hostName();
  host.port = port;
  host.addresses = {"127.0.0.1"};
  host.os = "linux";
  if (!add(host, device.key)) throw std::runtime_error("the viewer did not store the host");
  return host;
}

void ViewerBesideHost::makeLink(const std::string& hostId, std::optional<std::string> forcePath,
                                std::shared_ptr<Clock> clock) {
  // Only the link's queue gets the given clock; eventually() still measures its limit in real
  // time.
  auto queue = SerialQueue::make("tessaranth.viewer.link", std::move(clock));
  ViewerLink::Dependencies deps;
  deps.main = main;
  deps.queue = queue;
  deps.routes = routesOn(queue);
  deps.makePathMonitor = paths.factory();
  deps.makeWakeSignal = wakes.factory();
  deps.forcePath = std::move(forcePath);
  link = ViewerLink::make(hostId, store, std::make_shared<NearbyCache>(), Bytes(), std::move(deps));
  // The callbacks capture this, so the fixture must outlive the link's use of them. Records are
  // appended under mutex_, which record() and has() take too; states has no lock and belongs to
  // the main queue.
  SessionLink::Callbacks callbacks;
  callbacks.onState = [this](const ViewerLinkState& state) { states.push_back(state); };
  callbacks.onRecord = [this](std::uint8_t type, Bytes payload) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(type, std::move(payload));
  };
  link->setCallbacks(std::move(callbacks));
}

// The first match decides, so a later record of the same type cannot be read through this method.
std::optional<JsonValue> ViewerBesideHost::record(std::uint8_t type) {
  std::lock_guard lock(mutex_);
  for (const auto& [t, payload] : records_) {
    if (t == type) return jsonObject(payload);
  }
  return std::nullopt;
}

bool ViewerBesideHost::has(std::uint8_t type) {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [type](const auto& record) { return record.first == type; });
}

// Compares whole states over the full history, so a state that has since been replaced still
// counts.
bool ViewerBesideHost::saw(const ViewerLinkState& state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

}  // namespace tessaranth::test
