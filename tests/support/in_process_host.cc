/*
 * Builds a real HostController in the test's process and runs it on a main queue that the test
 * itself pumps. The constructor fills one Dependencies value with fakes, lets addX11 replace some
 * of them with X11 backends on request, and only then makes the controller from it. The callbacks
 * stored there run later, so they look up the controller when called. start() and the destructor
 * both depend on eventually(), because nothing queued on the main queue runs unless the test's
 * thread pumps it.
 */
#include "support/in_process_host.h"

#include <stdlib.h>

#include <stdexcept>

#include "app/host_adapters.h"
#include "base/serial_queue.h"
#include "files/file_center.h"
#include "platform/x_clipboard.h"
#include "platform/x_desktop_control.h"
#include "platform/xtest_event_sink.h"
#include "session/x11_pasteboard.h"
#include "support/fake_display_platform.h"
#include "support/fake_status_probe.h"
#include "support/monitor_pipelines.h"
#include "support/recording_event_sink.h"
#include "support/test_display.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// The listener as the controller starts and cancels it.
class ListenerAdapter final : public ListenerPort {
 public:
  explicit ListenerAdapter(std::shared_ptr<NetworkListener> listener)
      : listener_(std::move(listener)) {}
  void start() override { listener_->start(); }
  void cancel() override { listener_->cancel(); }
  void handshakeFailed(const std::string& source) override { listener_->handshakeFailed(source); }

 private:
  // Shared with InProcessHost, which reads the port from the same listener the controller starts
  // and cancels.
  std::shared_ptr<NetworkListener> listener_;
};

}  // namespace

InProcessHost::InProcessHost(Options options) {
  if (options.relay) {
    RelayServerDouble::Options relay;
    relay.announceReady = options.relayAnnouncesReady;
    relay_ = std::make_unique<RelayServerDouble>(relay);
  }
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string,
  // and folder_ takes the name only after the call has succeeded.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessaranth-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;

  HostController::Dependencies deps;
  deps.main = main;
  deps.state = std::make_shared<HostState>();
  deps.store = PairingStore::create(folder_, *main);
  // Reads find nothing and writes are dropped, so the display controller starts without saved
  // settings and leaves none behind.
  DisplayController::Defaults defaults;
  defaults.read = [](std::string_view) { return std::optional<JsonValue>(); };
  defaults.write = [](std::string_view, const JsonValue&) {};
  deps.displays = DisplayController::make(SerialQueue::make("tessaranth.displays"),
                                          std::make_shared<FakeDisplayPlatform>(), defaults);
  deps.input = InputInjector::make(SerialQueue::make("tessaranth.input"),
                                   std::make_unique<RecordingEventSink>());
  deps.identity = HostIdentity{options.hostName, "1.2.3", 5};
  deps.makeRelay = [this](Bytes secret, Executor& queue) {
    RelayClient::Dependencies relay;
    relay.makePathMonitor = paths_.factory();
    relay.makeWakeSignal = wakes_.factory();
    // Without a relay double the base stays empty, so no relay address is given to the client.
    relay.base = relay_ ? std::optional<std::string>(relay_->base()) : std::nullopt;
    relay.accessKey = std::string(RelayServerDouble::kAccessKey);
    return RelayClient::make(std::move(secret), queue, std::move(relay));
  };
  // The listener gets this same clock below, so advancing one ManualClock reaches the sessions of
  // both routes.
  deps.makeSessionQueue = [sessionClock = options.sessionClock] {
    return SerialQueue::make("tessaranth.session", sessionClock);
  };
  deps.session.status = std::make_shared<FakeStatusProbe>();
  auto state = deps.state;
  deps.makeListener = [this, state, sessionClock = options.sessionClock](
                          HostController& owner) -> std::shared_ptr<ListenerPort> {
    // The listener's callbacks hold the controller weakly, so they do not keep it alive. Once it
    // is gone they report no sessions and no handshakes, refuse to give way, and drop a new
    // connection.
    std::weak_ptr<HostController> weak = owner.weak_from_this();
    NetworkListener::Dependencies listening;
    listening.port = 0;
    listening.sessionClock = sessionClock;
    listening.sessionCount = [weak] {
      auto self = weak.lock();
      return self ? self->sessionCount() : std::size_t{0};
    };
    listening.handshakes = [weak] {
      auto self = weak.lock();
      return self ? self->handshakes() : std::vector<StartLimit::Handshake>{};
    };
    listening.giveWay = [weak](const std::string& id, std::function<void()> closed) {
      auto self = weak.lock();
      return self && self->giveWay(id, std::move(closed));
    };
    listening.onConnection = [weak](std::shared_ptr<FramedConnection> transport,
                                    std::shared_ptr<SerialQueue> queue, const std::string& source) {
      if (auto self = weak.lock()) self->accept(std::move(transport), std::move(queue), source);
    };
    // Kept here as well as in the adapter, so that port() can ask it which port the system picked
    // for the requested 0.
    listener_ = NetworkListener::make(
        *main, NetworkListener::Outputs{state->listening, state->lastError}, std::move(listening));
    return std::make_shared<ListenerAdapter>(listener_);
  };
  // Has to come before the controller is made, since deps is moved into it and later changes would
  // not reach it.
  if (options.x11) addX11(deps);
  controller_ = HostController::make(std::move(deps));
}

// Replaces the recording input with XTest and adds the pipeline, file centre and clipboard to
// deps. Any backend that cannot be had throws, which ends the constructor before a controller
// exists.
void InProcessHost::addX11(HostController::Dependencies& deps) {
  const std::string display = testDisplay();
  auto sink = XTestEventSink::create(testConnection());
  if (auto* failure = std::get_if<XUnavailable>(&sink)) {
    throw std::runtime_error("no XTest: " + failure->message());
  }
  // This replaces the injector made by the constructor; the clipboard exchange below is given the
  // new one, so both work through the same input.
  deps.input = InputInjector::make(std::move(std::get<std::unique_ptr<XTestEventSink>>(sink)));
  // The named actions look their keys up and make their desktop requests through it.
  deps.input->setDesktopControl(std::make_unique<XDesktopControl>(testConnection(), nullptr));

  // The stream takes the display's first monitor, as the host's display controller would.
  auto monitors = testConnection()->monitors();
  if (monitors.empty()) throw std::runtime_error("the test display has no monitor");
  const Monitor monitor = monitors.front();
  deps.makePipeline = test::monitorPipelines(display, monitor);

  FileCenter::Dependencies files = FileCenter::Dependencies::system(
      main, nullptr, [] { return true; }, [] { return false; });
  files.incoming = folder_ / "Incoming";
  files.downloads = downloads();
  files.noOpen = true;
  deps.files = std::make_shared<FileCenterAdapter>(FileCenter::make(std::move(files)));

  auto opened = XClipboard::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no CLIPBOARD: " + failure->message());
  }
  ClipboardExchange::Wiring wiring;
  auto state = deps.state;
  // controller_ is still null while this wiring is built, so it is tested at each call. No link
  // means no live peer; a link without an active session still yields a peer, with an empty device
  // id.
  wiring.livePeer = [this, state]() -> std::optional<ClipboardExchange::LivePeer> {
    const auto& link = state->link.get();
    if (!link) return std::nullopt;
    const auto session = controller_ ? controller_->active() : nullptr;
    return ClipboardExchange::LivePeer{
        link->takesImages, session ? session->snapshot().deviceId.value_or("") : "", link->id};
  };
  wiring.sendToLive = [this](MsgType type, Bytes payload, ClipboardExchange::Settled settled) {
    const auto session = controller_ ? controller_->active() : nullptr;
    if (session) return session->sendWatched(type, std::move(payload), std::move(settled));
    // With no session to send through, the payload is not sent and the exchange is told so at
    // once, rather than left waiting for an answer.
    if (settled) settled(false);
  };
  clipboard_ =
      ClipboardExchange::make(*main,
                              SerialQueue::make("tessaranth.clipboard", Clock::system(),
                                                SerialQueue::Threading::dedicatedThread),
                              std::make_shared<X11Pasteboard>(std::move(std::get<0>(opened))),
                              deps.input, std::move(wiring));
  deps.clipboard = std::make_shared<ClipboardAdapter>(clipboard_);
}

InProcessHost::~InProcessHost() {
  if (controller_) {
    bool done = false;
    controller_->shutdown([&] { done = true; });
    // The controller's own wait gives up after 2 s; on a loaded machine a session can still be
    // tearing down on its queue then, calling back into the controller. Wait for every session
    // to have left before the controller goes.
    eventually([&] { return done && controller_->sessionCount() == 0; }, std::chrono::seconds(60));
  }
  // The controller goes before this object's share of the listener. The last poll then runs what
  // their end left on the main queue, while the folder still exists.
  controller_.reset();
  listener_.reset();
  main->poll();
  // The error_code overload reports a failed removal through its argument instead of throwing out
  // of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool InProcessHost::start() {
  controller_->start();
  // Listening alone is enough without a relay; with one, its state must be ready too, as a viewer
  // may come by either route.
  return eventually([&] {
    return controller_->state().listening.get() &&
           (!relay_ || controller_->state().relayState.get() == RelayClient::State::ready());
  });
}

// Polls the queue before each test of the condition, then lets it run for 5 ms between tests. The
// condition is tested once more after the deadline, so a change made by the last run still counts;
// a limit of 0 skips the loop and makes only that test, without pumping.
bool InProcessHost::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    main->poll();
    if (done()) return true;
    main->runFor(std::chrono::milliseconds(5));
  }
  return done();
}

std::string InProcessHost::roomUrl() const {
  return relay_ ? relay_->phoneUrl(controller_->relay().room()) : std::string();
}

}  // namespace tessaranth::test
