/*
 * Builds a viewer controller whose queues and timers move only when the test says so. Its
 * dependencies are fakes that record what they are asked: sessions leave their scripted links in a
 * list, presence queries keep their answer callbacks, and browsing counts its starts. A test acts
 * through the controller or a fake, then calls settle() or advance() to let the consequences run.
 */
#include "support/viewer_controller_rig.h"

#include "support/fake_video_decoding.h"
#include "viewer/remote_audio.h"
#include "viewer/remote_video.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {

namespace {

class QuietBrowser final : public ServiceBrowser {
 public:
  explicit QuietBrowser(int* starts) : starts_(starts) {}
  // Drops both callbacks, so neither results nor errors come from here.
  void start(const std::string&, std::function<void(Results)>,
             std::function<void(const std::string&)>) override {
    if (starts_) ++*starts_;
  }

 private:
  int* starts_;
};

}  // namespace

HostBrowser::MakeBrowser quietBrowsing(int* starts) {
  // The factory keeps the raw pointer, so the counter must outlive every browser made from it.
  return [starts](Executor&) -> std::shared_ptr<ServiceBrowser> {
    return std::make_shared<QuietBrowser>(starts);
  };
}

ViewerControllerRig::ViewerControllerRig(
    std::function<void(ViewerController::Dependencies&)> tweak) {
  viewerStore = ViewerStore::create(folder / "viewer", *main, keyring,
                                    {clock, PrivateFiles::posix(), writer});
  pairing = PairingStore::create(folder / "host", *main);
  // Lets the work queued by creating the two stores finish before the controller is built on them.
  settle();
  ViewerController::Dependencies deps;
  deps.main = main;
  deps.store = viewerStore;
  deps.pairing = pairing;
  deps.identity = HostIdentity{"Desk", "1.2.3", 42};
  deps.model = "Test Model";
  deps.windows = &windows;
  deps.makeSession = [this](const ViewerHost& host, std::shared_ptr<NearbyCache>) {
    auto link = std::make_shared<ScriptedSessionLink>();
    links.push_back(link);
    ViewerSession::Dependencies session;
    session.main = main;
    session.link = link;
    // Both arguments are the manual main queue, so settle() also drives the video work.
    session.video = RemoteVideo::make(main, main, std::make_shared<FakeVideoDecoding>(clock));
    session.audio = RemoteAudio::make(main, host.name, true);
    session.store = viewerStore;
    session.pairing = pairing;
    return ViewerSession::make(host, std::move(session));
  };
  deps.makeBrowser = quietBrowsing(&browseStarts);
  deps.makePairingContext = [this] { return ViewerPairing::Context{pairingQueue, routes}; };
  deps.askPresence = [this](const std::string& url, std::function<void(bool)> answer) {
    asks.push_back({url, std::move(answer)});
  };
  deps.relayBase = "wss://relay.example.org";
  deps.quiet = false;
  deps.commands = "";
  // Runs after the defaults are filled in and before the controller takes them, so a test can
  // replace any of them.
  if (tweak) tweak(deps);
  controller = ViewerController::make(std::move(deps));
}

// The controller is dropped first and the queues drained after it, so work it leaves behind still
// finds the stores and fakes alive.
ViewerControllerRig::~ViewerControllerRig() {
  controller.reset();
  settle();
}

void ViewerControllerRig::settle() {
  // Work on one queue can post to another, so passes repeat until one runs nothing. Adding the
  // counts, rather than joining them with ||, makes each pass run all three: 0 + 2 + 1 leads to
  // another pass, 0 + 0 + 0 ends it.
  while (writer->runUntilIdle() + pairingQueue->runUntilIdle() + main->runUntilIdle() > 0) {
  }
}

void ViewerControllerRig::advance(Duration d) {
  // The target is fixed before any timer fires, so time that passes while firing is not added to
  // the distance.
  const MonoTime target = clock->now() + d;
  settle();
  while (clock->fireNext(target)) settle();
  // Covers the stretch between the last deadline and the target.
  clock->advanceTo(target);
  settle();
}

ViewerHost ViewerControllerRig::store(const std::string& id, const std::string& name,
                                      std::optional<std::string> relayUrl) {
  ViewerHost host;
  host.id = id;
  host.name = name;
  host.port = 52701;
  host.addresses = {"192.0.2.10"};
  host.relayUrl = std::move(relayUrl);
  host.pairedAt = clock->wallNow();
  viewerStore->add(host, Bytes(32, 0x5c));
  // Adding finishes on the queues, so settling here lets the caller rely on the stored host at
  // once.
  settle();
  return host;
}

}  // namespace tessaranth::test
