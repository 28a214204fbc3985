/*
 * Runs one viewer link against scripted routes on manually driven queues. The constructor stores a
 * host, makes the link and collects its states, records and online changes. A test then lets the
 * link dial, picks the winner with winDirect() or winRelay(), and gets back the host's end, which
 * shares the link's key and host id.
 */
#include "support/viewer_link_rig.h"

#include <stdexcept>

namespace tessaranth::test {

// The raw bytes go to the scripted host's end, while storedHost() carries the same id as hex text;
// the two must match.
const Bytes ViewerLinkRig::kHostId = Bytes(16, 0xab);
const Bytes ViewerLinkRig::kKey = Bytes(32, 0x5c);
const std::string ViewerLinkRig::kRelayUrl =
    "wss://relay.example.com/v1/phone/" + std::string(64, 'e');

ViewerHost ViewerLinkRig::storedHost() {
  ViewerHost host;
  host.id = hex(kHostId);
  host.name = "Studio";
  host.port = 52701;
  host.addresses = {"192.168.1.20"};
  host.relayUrl = kRelayUrl;
  return host;
}

ViewerLinkRig::ViewerLinkRig(ViewerHost host, std::optional<std::string> forcePath, Bytes ownHostId,
                             bool keyCached) {
  ViewerStore::Dependencies storeDeps;
  storeDeps.clock = queue->sharedClock();
  storeDeps.writer = writer;
  store = ViewerStore::create(folder / "support", *main, keyring, storeDeps);
  std::optional<bool> added;
  // Replaces whatever pairing time the caller's host carried.
  host.pairedAt = queue->clock().wallNow();
  store->add(host, kKey, [&](bool stored) { added = stored; });
  settle();
  // An empty value means the store never answered and false means it refused; either would make
  // the rest of the test meaningless.
  if (!added || !*added) throw std::runtime_error("the host was not stored");
  if (!keyCached) {
    // The old store is released before another opens the same folder. The new one was never handed
    // the key through add(), so the key has to come from the keyring.
    store.reset();
    store = ViewerStore::create(folder / "support", *main, keyring, storeDeps);
  }

  ViewerLink::Dependencies deps;
  deps.main = main;
  deps.queue = queue;
  deps.routes = routes;
  deps.makePathMonitor = paths.factory();
  deps.makeWakeSignal = wakes.factory();
  deps.forcePath = std::move(forcePath);
  link = ViewerLink::make(host.id, store, nearby, std::move(ownHostId), std::move(deps));
  SessionLink::Callbacks callbacks;
  callbacks.onState = [this](const ViewerLinkState& state) { states.push_back(state); };
  callbacks.onRecord = [this](std::uint8_t type, Bytes payload) {
    records.emplace_back(type, std::move(payload));
  };
  callbacks.onOnline = [this](bool relayed) { onlines.push_back(relayed); };
  callbacks.onOffline = [this] { ++offlines; };
  link->setCallbacks(std::move(callbacks));
}

// The link is released before the store it uses, and each release is followed by a drain so that
// work it queued runs while the rig's members still exist.
ViewerLinkRig::~ViewerLinkRig() {
  link.reset();
  settle();
  store.reset();
  settle();
}

void ViewerLinkRig::settle() {
  // Repeats until a pass finds all three queues idle, because a callback on one may post to
  // another.
  while (queue->runUntilIdle() + main->runUntilIdle() + writer->runUntilIdle() > 0) {
  }
}

void ViewerLinkRig::advance(Duration d) {
  // Moving the link's queue can leave work on the main and writer queues, which settle() then
  // runs.
  queue->advance(d);
  settle();
}

// Answers the newest dial, so the link must have dialled already. The host's end is attached
// before settling, so it is in place when the link's first messages go out.
ScriptedHostLink ViewerLinkRig::winDirect(std::optional<std::string> address) {
  if (routes->dials.empty()) throw std::logic_error("nothing was dialled");
  auto transport = routes->dials.back()->connect(std::move(address), 52701);
  ScriptedHostLink host(transport, kKey, kHostId);
  settle();
  return host;
}

ScriptedHostLink ViewerLinkRig::winRelay() {
  if (routes->relays.empty()) throw std::logic_error("the relay was not opened");
  auto transport = routes->relays.back()->transport;
  // The relay's ready message is delivered before the host's end is attached, so the link gets it
  // ahead of anything the host sends.
  transport->deliverText(R"({"ready":true})");
  ScriptedHostLink host(transport, kKey, kHostId);
  settle();
  return host;
}

}  // namespace tessaranth::test
