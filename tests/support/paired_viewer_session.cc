/*
 * Builds a viewer against an in-process host in the constructor: the stores, the pairing, the
 * paired host stored, then the link and the session around it. If pairing or storing fails, it
 * returns early and leaves `session` null, which ready() and startAndLink() report as false.
 * Waiting goes through the host's eventually(), where the callbacks for the main queue run, so a
 * plain blocking wait would never see them. The destructor stops the session and gives the host
 * time to see it leave before the members go.
 */
#include "support/paired_viewer_session.h"

#include <chrono>
#include <string>

#include "base/serial_queue.h"
#include "viewer/nearby_cache.h"
#include "viewer/viewer_link.h"

namespace tessaranth::test {

using namespace std::chrono_literals;

PairedViewerSession::PairedViewerSession(InProcessHost& host) : host_(host) {
  store = ViewerStore::create(folder / "support", *host.main, keyring);
  own = PairingStore::create(folder / "own", *host.main);
  // pair() reads the device id from `store` and the host id from `own`, so both must exist first.
  paired = pair();
  if (!paired) return;
  std::optional<bool> stored;
  store->add(paired->host, paired->key, [&](bool added) { stored = added; });
  // No answer and a refusal both count as false, so either ends the wait at its time limit.
  if (!host.eventually([&] { return stored.value_or(false); })) return;

  auto queue = SerialQueue::make("tessaranth.viewer.link");
  ViewerLink::Dependencies linking;
  linking.main = host.main;
  linking.queue = queue;
  linking.routes = ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey));
  linking.makePathMonitor = paths_.factory();
  linking.makeWakeSignal = wakes_.factory();
  linking.forcePath = std::nullopt;
  auto link = ViewerLink::make(paired->host.id, store, std::make_shared<NearbyCache>(),
                               own->hostId(), std::move(linking));

  ViewerSession::Dependencies deps;
  deps.main = host.main;
  deps.link = link;
  deps.video = RemoteVideo::make(host.main);
  deps.audio = RemoteAudio::make(host.main, paired->host.name, true);
  FileCenter::Dependencies files = FileCenter::Dependencies::system(
      host.main, nullptr, [] { return false; }, [] { return true; });
  files.incoming = folder / "support" / "Incoming";
  files.downloads = downloads();
  files.noOpen = true;
  deps.files = FileCenter::make(std::move(files));
  deps.store = store;
  deps.pairing = own;
  deps.pasteboard = pasteboard;
  deps.defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  deps.identity = HostIdentity{"Viewer Box", "2.4", 412};
  session = ViewerSession::make(paired->host, std::move(deps));
}

PairedViewerSession::~PairedViewerSession() {
  if (!session) return;
  session->stop();
  // Gives the host up to 3 s to drop its session; teardown goes on either way.
  host_.eventually([&] { return host_.controller().sessionCount() == 0; }, 3s);
  session.reset();
  // A condition that never holds: it keeps the main queue running for 100 ms, so work left by the
  // session can run while the stores and fakes still exist.
  host_.eventually([] { return false; }, 100ms);
}

bool PairedViewerSession::startAndLink() {
  if (!session) return false;
  session->start();
  if (!host_.eventually([&] { return session->state->isOnline(); }, 15s)) return false;
  // The live session claims the injector on the input's own queue after the link shows; until
  // then the peer's input is another link's and dropped.
  return host_.eventually([&] {
    const auto& link = host_.controller().state().link.get();
    return link && link->computer.has_value() && host_.controller().input().owner() == link->id;
  });
}

std::optional<ViewerPairing::Result> PairedViewerSession::pair() {
  std::optional<ViewerPairing::Outcome> outcome;
  ViewerPairing::Dependencies deps;
  deps.main = host_.main;
  deps.makeContext = [] {
    auto queue = SerialQueue::make("tessaranth.viewer.pairing");
    return ViewerPairing::Context{
        queue, ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey))};
  };
  ViewerPairing::pair(
      {DirectEndpoint::from("127.0.0.1", host_.port())}, std::nullopt, host_.port(),
      host_.store().currentCode().code, store->deviceId(), own->hostId(),
      JsonValue{{"client", "linux"}, {"name", "Viewer Box"}},
      [&](ViewerPairing::Outcome result) { outcome = std::move(result); }, deps);
  host_.eventually([&] { return outcome.has_value(); }, 15s);
  // A timeout leaves `outcome` empty, and a failed pairing holds another alternative; both come
  // back as nothing.
  if (!outcome || !std::holds_alternative<ViewerPairing::Result>(*outcome)) return std::nullopt;
  return std::get<ViewerPairing::Result>(*outcome);
}

}  // namespace tessaranth::test
