#include "app/host_application.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_shell.h"
#include "app/controller_host_ui.h"
#include "app/host_adapters.h"
#include "app/host_agents.h"
#include "app/host_stats.h"
#include "app/instance_channel.h"
#include "app/instance_request.h"
#include "app/launch_plan.h"
#include "app/quit_deadline.h"
#include "app/signal_watch.h"
#include "app/viewer_side.h"
#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "diagnostics/scroll_dry_run.h"
#include "files/arrival_announcer.h"
#include "files/file_center.h"
#include "host/clipboard_exchange.h"
#include "host/display_defaults.h"
#include "host/display_waker.h"
#include "host/host_controller.h"
#include "host/host_identity.h"
#include "host/host_port.h"
#include "host/host_state.h"
#include "host/launch_at_login.h"
#include "host/login_item.h"
#include "host/network_info.h"
#include "host/network_listener.h"
#include "host/not_ended_line.h"
#include "host/pairing_refresher.h"
#include "host/phone_screen_control.h"
#include "host/power_control.h"
#include "host/service_advertisement.h"
#include "host/system_refresh.h"
#include "host/update_store.h"
#include "host/viewer_announcer.h"
#include "phone/keyring_phone_unlock_store.h"
#include "phone/phone_video.h"
#include "phonewindow/phone_window_factory.h"
#include "platform/command_pipe.h"
#include "platform/file_revealer.h"
#include "platform/notify_center.h"
#include "platform/process_memory.h"
#include "platform/secret_store.h"
#include "platform/status_probe.h"
#include "platform/system_bus.h"
#include "platform/x11_displays.h"
#include "platform/x_clipboard.h"
#include "platform/x_connection.h"
#include "platform/x_desktop_control.h"
#include "platform/x_user_activity.h"
#include "platform/x_window_capture.h"
#include "platform/xtest_event_sink.h"
#include "services/app_actions.h"
#include "services/app_icons.h"
#include "services/apps_service.h"
#include "services/installed_apps_sender.h"
#include "services/windows_service.h"
#include "session/power_manager.h"
#include "session/session.h"
#include "session/x11_pasteboard.h"
#include "stream/captured_window_stream.h"
#include "stream/display_controller.h"
#include "stream/randr_display_platform.h"
#include "stream/stream_pipeline_factory.h"
#include "stream/x11_app_window_locator.h"
#include "ui/app_updater.h"
#include "wire/app_paths.h"
#include "wire/log.h"
#include "wire/pairing_store.h"
#include "wire/relay_client.h"
#include "wire/user_defaults.h"

namespace tessaranth {

namespace {

// Why the host cannot run on this machine; main() turns it into one line and status 1.
struct CannotRun {
  std::string reason;
};

// Whether `queue` ran everything given to it before this call within `limit`.
bool ranWhatItWasGiven(Executor& queue, Duration limit) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  queue.async([ran] { ran->set_value(); });
  return done.wait_for(limit) == std::future_status::ready;
}

std::unique_ptr<XConnection> openDisplay() {
  auto opened = XConnection::openSession();
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw CannotRun{failure->message()};
  }
  return std::move(std::get<std::unique_ptr<XConnection>>(opened));
}

}  // namespace

// Declared in the order they are made, so that they go in the reverse order: the controller
// first, the main queue last.
struct HostApplication::Parts {
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  std::unique_ptr<SignalWatch> signals;
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
  std::shared_ptr<XConnection> x;
  std::shared_ptr<SystemBus> sessionBus;
  std::shared_ptr<NotifyCenter> notify;
  Session::Dependencies session;
  std::shared_ptr<PairingStore> store;
  std::shared_ptr<DisplayController> displays;
  std::shared_ptr<InputInjector> input;
  std::shared_ptr<PowerManager> power;
  std::unique_ptr<PowerControl> powerControl;
  std::unique_ptr<LaunchAtLogin> launchAtLogin;
  std::unique_ptr<SystemRefresh> systemRefresh;
  std::unique_ptr<DisplayWaker> waker;
  std::unique_ptr<ViewerAnnouncer> viewers;
  std::unique_ptr<ServiceAdvertisement> advertisement;
  std::unique_ptr<PairingRefresher> pairing;
  std::shared_ptr<NetworkListener> listener;
  std::shared_ptr<UpdateStore> updates;
  std::shared_ptr<FileCenterAdapter> files;
  std::shared_ptr<ClipboardExchange> clipboard;
  std::shared_ptr<StreamPipelineFactory> pipelines;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<AppWindowLocator> appWindows;
  // This computer's keyring, for the phones' unlock secrets.
  std::shared_ptr<SecretStore> keyring;
  std::shared_ptr<PhoneVideo> phoneVideo;
  std::shared_ptr<PhoneScreenControl> phone;
  std::shared_ptr<HostController> controller;
  // Where arrived files are announced: the host's file centre and each viewer's.
  std::shared_ptr<ArrivalAnnouncer> arrivals;
  // The viewer side while the windows run (the shell owns it).
  ViewerSide* viewer = nullptr;
  // Ends the loop that runs the main queue: the event loop of the windows, or the queue's own.
  std::function<void()> stopLoop = [this] { main->stop(); };
  bool quitting = false;
  bool quitDone = false;
  // The run ended with the shutdown done: the application says it quit once the parts are gone.
  bool ended = false;
  // The application shell's delegate while the windows run; the menus' commands go to it.
  AppDelegate* delegate = nullptr;
  // The quit's bound; the application's, which outlives the parts.
  QuitDeadline* deadline = nullptr;
  // The debug command pipes the controller opened; each is read until the process ends.
  std::vector<std::unique_ptr<CommandPipe>> debugPipes;

  // A way out that skipped the shutdown (an exception): the displays, the power locks and what a
  // peer holds down are still given back.
  ~Parts();

  void build();
  HostController::Hooks hooks();
  // The windows' view of the host over these parts.
  std::unique_ptr<ui::HostUi> hostUi();
  // The windows service of the apps service, over the same workspace and display.
  std::shared_ptr<WindowsPort> makeWindowsService(AppsService& apps,
                                                  std::shared_ptr<Executor> work);
  void quit(int signal);
  // The one shutdown of a signal and of the Quit command; asked again while quitting, nothing
  // more happens.
  void shutdown(const std::string& cause);
  void refreshSystem();
  void refreshAddresses();
  // The live session, or nothing (main queue).
  std::shared_ptr<Session> live() const { return controller ? controller->active() : nullptr; }
};

HostApplication::Parts::~Parts() {
  if (!quitDone && controller) {
    if (displays) {
      displays->teardown();
      // The teardown runs before this marker; a display queue that is stuck is not waited for.
      if (!ranWhatItWasGiven(displays->queue(), HostController::kShutdownWait)) {
        Log::info(notEndedInTime({"the displays"}));
      }
    }
    if (power) power->releaseAll();
    // Its queue may be the part that is stuck.
    if (input) input->releaseAllNow();
  }
  // A peer's record that runs on the injector's own thread holds the injector while it runs: were
  // that the last hold, the injector would end on its own thread while the process exits, arming
  // and cancelling timers on threads that are gone. Once its queue has run what it was given, the
  // injector ends here, its thread joined. Bounded: the queue may be the part that is stuck.
  if (input && !ranWhatItWasGiven(input->queue(), HostController::kShutdownWait)) {
    Log::info(notEndedInTime({"the input"}));
  }
}

HostApplication::HostApplication()
    : deadline_(std::make_unique<QuitDeadline>()), parts_(std::make_unique<Parts>()) {
  parts_->deadline = deadline_.get();
}

HostApplication::~HostApplication() {
  const bool ended = parts_->ended;
  if (deadline_->armed()) deadline_->waitingFor("the host's parts");
  // The parts write what they still hold for the log as they go (paced lines whose windows had
  // not ended), so the quit line comes after them all and is the host's last.
  parts_.reset();
  if (deadline_->armed()) deadline_->waitingFor("the process's threads");
  if (ended) Log::info("host: quit");
}

int HostApplication::run(const std::optional<std::string>& pairingLink) {
  Parts& parts = *parts_;
  // First, so that a signal during the build already ends the process cleanly. A closed terminal
  // (SIGHUP) quits the same way, so what the host holds on the machine is given back.
  // The quit's bound starts as the signal arrives, on the watch's thread: a main thread that is
  // held up somewhere still cannot keep the host from ending.
  parts.signals = std::make_unique<SignalWatch>(
      *parts.main, [&parts](int signal) { parts.quit(signal); },
      std::vector<int>{SIGTERM, SIGINT, SIGHUP},
      [deadline = deadline_.get()](int) { deadline->arm("the main thread"); });
  // One application per user: a second start hands its reopen, or the pairing link it was given,
  // to the running one and ends. The link carries a code: it goes to the socket or the delegate,
  // never into a log line.
  InstanceChannel::Events events;
  events.onReopen = [&parts] {
    if (parts.delegate) parts.delegate->reopen();
  };
  events.onUrl = [&parts](const std::string& link) {
    if (parts.delegate) parts.delegate->openUrl(link);
  };
  const InstanceChannel::Claim instance = InstanceChannel::claimForThisProcess(
      *parts.main, pairingLink ? InstanceRequest::url(*pairingLink) : InstanceRequest::reopen(),
      std::move(events));
  if (instance.role == InstanceChannel::Role::forwarded) return 0;
  try {
    parts.build();
  } catch (const CannotRun& failure) {
    std::fprintf(stderr, "tessaranth: the host cannot run here: %s\n", failure.reason.c_str());
    return 1;
  }
  // A forced end first lets go of the keys and buttons a peer holds: the X server keeps them
  // down after the process.
  deadline_->releaseFirst([input = std::weak_ptr<InputInjector>(parts.input)] {
    if (auto injector = input.lock()) injector->releaseAllNow();
  });
  parts.main->async([&parts] {
    if (!parts.quitting) parts.controller->start();
  });
  Log::info("host: started as " + parts.controller->hostName());

  AppShell::Options shellOptions;
  shellOptions.developer = std::getenv("TESSARANTH_HOME") != nullptr;
  if (const char* size = std::getenv("TESSARANTH_SHOW_WINDOW")) shellOptions.showWindow = size;
  shellOptions.defaults = parts.defaults;
  // TESSARANTH_VIEWER opens the connect window at launch, so it needs the windows too.
  const bool connectAtLaunch = std::getenv("TESSARANTH_VIEWER") != nullptr;
  if (AppShell::windowed(shellOptions) || connectAtLaunch) {
    // Made after the host, so that a machine the host cannot run on never starts Qt; gone before
    // the host's parts, whose state the window reads.
    ui::AppUpdater updater;
    shellOptions.updater = &updater;
    // The viewer side, made after the host, whose identity and link state it reads.
    auto viewer = std::make_unique<ViewerSide>(
        ViewerSide::Parts{parts.main, parts.store, parts.state, parts.keyring, parts.defaults,
                          parts.arrivals, nullptr});
    parts.viewer = viewer.get();
    shellOptions.viewer = std::move(viewer);
    AppShell shell(*parts.main, parts.hostUi(), std::move(shellOptions));
    AppDelegate::Parts delegateParts;
    delegateParts.defaults = parts.defaults;
    delegateParts.switchOnLaunchAtLogin = [&parts] { parts.launchAtLogin->setLaunchAtLogin(true); };
    delegateParts.moveLoginItem = [&parts] { parts.launchAtLogin->moveLoginItemToThisApp(); };
    AppDelegate delegate(shell, updater, std::move(delegateParts));
    parts.delegate = &delegate;
    parts.stopLoop = [&shell] { shell.quit(); };
    // After the host's start, which the queue runs first.
    parts.main->async([&parts, &shell, &delegate, pairingLink] {
      if (parts.quitting) return;
      parts.viewer->controller().start();
      delegate.launch(LaunchPlan::make(AppDelegate::inputs(
          *parts.defaults, shell.host().needsSetup(), parts.state->launchAtLogin.get())));
      // A link on this start's own command line goes where a second start's would.
      if (pairingLink) delegate.openUrl(*pairingLink);
    });
    shell.exec();
    // The phone window is a widget: it goes before the toolkit does, and so does one that a
    // close left for the queue's next pass.
    parts.phone->closePhoneWindowNow();
    parts.main->poll();
    parts.delegate = nullptr;
    parts.viewer = nullptr;
    parts.stopLoop = [] {};
  } else {
    parts.main->run();
  }
  const std::vector<std::string> ending =
      parts.controller ? parts.controller->stillEnding() : std::vector<std::string>{};
  if (std::any_of(ending.begin(), ending.end(),
                  [](const std::string& part) { return part.starts_with("session "); })) {
    // The bounded wait ran out with a link still closing on its own queue, which may still call
    // the controller; the line naming it is out. End the process here rather than destroy what
    // that link uses, and without the exit's destructors, which would wait for the thread it
    // holds. The machine is already given back (displays, power, what a peer held down) as far
    // as it could be; the rest goes with the process (its X connections, its locks).
    Log::info("host: quit with a link still closing");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  parts.ended = true;
  return 0;
}

void HostApplication::Parts::quit(int signal) { shutdown("signal " + std::to_string(signal)); }

void HostApplication::Parts::shutdown(const std::string& cause) {
  if (quitting) {
    Log::info("host: " + cause + " while quitting; still quitting");
    return;
  }
  quitting = true;
  Log::info("host: quitting on " + cause);
  // From here the quit is bounded, whatever a part is doing.
  deadline->arm("the viewer windows");
  deadline->waitingFor("the viewer windows");
  // Every viewer window closes first, each telling its host that this viewer ends.
  if (viewer) viewer->controller().closeAll();
  deadline->waitingFor("the host controller");
  if (!controller) {
    stopLoop();
    return;
  }
  controller->shutdown([this] {
    quitDone = true;
    deadline->waitingFor("the windows");
    stopLoop();
  });
}

// The host controller's dependencies, in the order its header gives.
void HostApplication::Parts::build() {
  x = openDisplay();
  auto sink = XTestEventSink::create(openDisplay());
  if (auto* failure = std::get_if<XUnavailable>(&sink)) {
    throw CannotRun{"no input injection: " + failure->message()};
  }
  sessionBus = SystemBus::openSession();
  notify = NotifyCenter::open(sessionBus, *main);
  session = Session::Dependencies::system();

  HostController::Dependencies deps;
  deps.main = main;
  // 1. The published state, with the values that depend on the moment of creation.
  state->codeExpiresAt = main->clock().wallNow();
  deps.state = state;
  // 2. The pairing store.
  store = PairingStore::create(AppPaths::support(), *main);
  deps.store = store;
  // 3. Displays, input and power.
  displays = DisplayController::make(SerialQueue::make("tessaranth.displays"),
                                     std::make_shared<RandrDisplayPlatform>(x, AppPaths::support()),
                                     displayDefaults(defaults));
  deps.displays = displays;
  input = InputInjector::make(std::move(std::get<std::unique_ptr<XTestEventSink>>(sink)));
  // The named actions' keys and desktop requests go through the desktop control, on a
  // connection of its own (the keyboard map reads its own connection's notifications).
  input->setDesktopControl(std::make_unique<XDesktopControl>(openDisplay(), SystemBus::open()));
  deps.input = input;
  power = std::make_shared<PowerManager>(PowerManager::system(defaults));
  deps.power = power;
  powerControl = std::make_unique<PowerControl>(
      power, defaults,
      PowerControl::Outputs{&state->lidModeEnabled, &state->onACPower, &state->lidHelperInstalled,
                            &state->lastError, &state->lidUnavailable});
  launchAtLogin = std::make_unique<LaunchAtLogin>(
      std::make_shared<LoginItem>(LoginItem::forThisApp()), *main,
      LaunchAtLogin::Outputs{&state->launchAtLogin, &state->lastError});
  systemRefresh = std::make_unique<SystemRefresh>(
      session.status, [power = power] { return power->lidHelperInstalled(); },
      [login = launchAtLogin.get()] { return login->enabled(); });
  {
    // The permissions and launch at login as the system reports them at creation; the lid waits
    // for the first refresh, which logs its state.
    const SystemStatus now = session.status->read();
    state->screenRecordingGranted = now.screenRecording;
    state->accessibilityGranted = now.accessibility;
    state->launchAtLogin = launchAtLogin->enabled();
  }
  // 4. Who this host is.
  deps.identity = HostIdentity::current();
  // 5. Updates and files.
  updates = UpdateStore::make(*main, UpdateStore::Options{});
  deps.updates = std::make_shared<UpdateStoreAdapter>(updates);
  arrivals = std::make_shared<ArrivalAnnouncer>(notify, FileRevealer::open(sessionBus, "xdg-open"));
  files = std::make_shared<FileCenterAdapter>(FileCenter::make(FileCenter::Dependencies::system(
      main, arrivals, [] { return !Session::inputDisabled(); },
      [] { return Session::inputDisabled(); })));
  files->setOnChange([this](std::vector<FileItem> items) { state->transfers = std::move(items); });
  deps.files = files;
  // 6 to 8. The relay, the relayed sessions' queues, the sessions' view of the machine.
  deps.makeRelay = [](Bytes secret, Executor& queue) {
    return RelayClient::make(std::move(secret), queue);
  };
  deps.makeSessionQueue = [] {
    return SerialQueue::make("tessaranth.session", Clock::system(),
                             SerialQueue::Threading::linkThread);
  };
  deps.session = session;
  if (const char* commands = std::getenv("TESSARANTH_PHONE_CMDS")) deps.phoneCommands = commands;
  deps.listenDebugPipe = [this](const std::string& path,
                                std::function<void(const std::string&)> run) {
    auto pipe = CommandPipe::listen(path, *main, std::move(run),
                                    [](const std::string& line) { Log::info(line); });
    if (pipe) debugPipes.push_back(std::move(pipe));
  };

  // 9. The later components that exist.
  auto clipboardX = XClipboard::open(x->displayName());
  if (auto* opened = std::get_if<std::unique_ptr<XClipboard>>(&clipboardX)) {
    ClipboardExchange::Wiring wiring;
    wiring.livePeer = [this]() -> std::optional<ClipboardExchange::LivePeer> {
      const auto& link = state->link.get();
      if (!link) return std::nullopt;
      const auto session = live();
      return ClipboardExchange::LivePeer{
          link->takesImages, session ? session->snapshot().deviceId.value_or("") : "", link->id};
    };
    wiring.sendToLive = [this](MsgType type, Bytes payload, ClipboardExchange::Settled settled) {
      if (auto session = live()) return session->sendWatched(type, std::move(payload), settled);
      if (settled) settled(false);
    };
    wiring.inputDisabled = Session::inputDisabled();
    // Its own thread: reading another application's copy may take seconds.
    clipboard = ClipboardExchange::make(*main,
                                        SerialQueue::make("tessaranth.clipboard", Clock::system(),
                                                          SerialQueue::Threading::dedicatedThread),
                                        std::make_shared<X11Pasteboard>(std::move(*opened)), input,
                                        std::move(wiring));
    deps.clipboard = std::make_shared<ClipboardAdapter>(clipboard);
  } else {
    Log::info("host: no clipboard exchange: " + std::get<XUnavailable>(clipboardX).message());
  }

  advertisement = std::make_unique<ServiceAdvertisement>(
      *main,
      ServiceAdvertisement::Identity{store->hostId(), deps.identity.hostName, session.desktop});
  advertisement->onStatus = [state = state](const HostAdvertisement& status) {
    state->advertisement = status;
  };
  pairing = std::make_unique<PairingRefresher>(
      store,
      PairingRefresher::Outputs{state->code, state->codeExpiresAt, state->devices,
                                state->addresses},
      PairingRefresher::Collaborators{
          [this] { refreshAddresses(); }, deps.identity.hostName,
          [this] { return listener ? listener->port() : HostPort::current(); },
          [this] { return advertisement->networkHostName(); },
          [this]() -> std::optional<std::string> {
            if (auto session = live()) return session->snapshot().deviceId;
            return std::nullopt;
          },
          [this](const std::string& reason) {
            if (auto session = live()) session->close(reason);
          }});
  deps.makeListener = [this](HostController& owner) -> std::shared_ptr<ListenerPort> {
    std::weak_ptr<HostController> weak = owner.weak_from_this();
    NetworkListener::Dependencies listening;
    listening.port = HostPort::current();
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
    listening.onReady = [this](std::uint16_t port) {
      advertisement->advertise(port);
      if (pairing) pairing->refresh();
    };
    listener = NetworkListener::make(
        *main, NetworkListener::Outputs{state->listening, state->lastError}, std::move(listening));
    return std::make_shared<ListenerAdapter>(listener, advertisement.get());
  };
  // An encoder's pools and buffers are freed when its stream ends, not when its link does:
  // given back a moment after the last stream, once its queues have let go.
  auto streamsEnded = [main = main] {
    main->after(HostController::kReleaseMemoryDelay, [] { processmemory::releaseFree(); });
  };
  pipelines = std::make_shared<StreamPipelineFactory>(StreamPipelineFactory::x11(
      displays, x, [status = session.status] { return status->read().screenRecording; },
      std::move(streamsEnded)));
  deps.makePipeline = [factory = pipelines](StreamPipelineWiring wiring) {
    return factory->make(std::move(wiring));
  };
  waker = std::make_unique<DisplayWaker>(*main, XUserActivity::openSession());
  viewers = std::make_unique<ViewerAnnouncer>(notify);
  // The statistics service, made at the first adoption, when the controller exists: its
  // watchers' "stream" objects come from the controller, held weakly.
  deps.makeStats = [this](const std::string& hostName) {
    return makeStatsService(hostName, main, controller);
  };
  // The apps service, made at the first adoption, and the window look-ups of the sessions'
  // follow, over the same display and window manager.
  workspace = openDesktopWorkspace(x->displayName());
  deps.makeApps = [this]() -> std::shared_ptr<AppsPort> {
    AppsService::Dependencies apps;
    apps.main = main;
    apps.work = SerialQueue::make("tessaranth.apps");
    apps.icons = AppIcons::forSession(apps.work);
    apps.installed = InstalledAppsSender::forSession(apps.work, apps.icons);
    apps.workspace = workspace;
    apps.input = input;
    apps.makeActions = [this, work = apps.work](AppsService& service) {
      return AppActions::forService(service, main, work);
    };
    apps.makeWindows = [this, work = apps.work](AppsService& service) {
      return makeWindowsService(service, work);
    };
    return AppsService::make(std::move(apps));
  };
  appWindows = std::make_shared<X11AppWindowLocator>(
      SerialQueue::make("tessaranth.follow"), std::make_shared<ControllerDisplays>(displays, x), x);
  deps.appWindows = appWindows;
  // The agent-context service, over this desktop's running apps.
  deps.agentContext = makeAgentContextService(main, workspace, x);
  // The scroll dry run measures the smoother on the scrolls that no-input mode does not apply;
  // only a verbose run can show its lines.
  if (std::getenv("TESSARANTH_NO_INPUT") != nullptr && std::getenv("TESSARANTH_VERBOSE") != nullptr)
    deps.scrollDryRun = ScrollDryRun::make();
  // The phone screen: the one phone video and the control over it, with the phones' unlock
  // secrets in the keyring (remembering is off while no Secret Service has answered). The phone
  // window exists only while the windows run; otherwise opening one writes a debug line.
  SecretStore::Options keyringOptions;
  keyringOptions.log = [](const std::string& line) { Log::info(line); };
  keyring = SecretStore::start(std::move(keyringOptions));
  phoneVideo = PhoneVideo::make(main);
  PhoneScreenControl::Dependencies phoneDeps;
  phoneDeps.main = main;
  phoneDeps.state = state;
  phoneDeps.video = phoneVideo;
  phoneDeps.unlockStore = KeyringPhoneUnlockStore::make(keyring, *main);
  phoneDeps.openPhoneOnLink = std::getenv("TESSARANTH_OPEN_PHONE") != nullptr;
  phoneDeps.makeWindow = ui::phoneWindowFactory(
      *main, defaults, [this] { return delegate != nullptr; },
      [store = phoneDeps.unlockStore] { return store && store->available(); });
  phone = PhoneScreenControl::make(std::move(phoneDeps));
  deps.phone = phone;
  deps.hooks = hooks();

  controller = HostController::make(std::move(deps));
  phone->attach(PhoneScreenControl::hostOf(controller));
}

std::shared_ptr<WindowsPort> HostApplication::Parts::makeWindowsService(
    AppsService& apps, std::shared_ptr<Executor> work) {
  WindowsService::Dependencies windows;
  windows.main = main;
  windows.queue = SerialQueue::make("tessaranth.windows");
  windows.workspace = workspace;
  windows.outputs = [displays = X11Displays(x)] { return displays.outputs(); };
  if (auto missing = x->require({XExtension::composite})) windows.noPictures = missing->message();
  windows.noteIcon = [weak = apps.weak_from_this()](std::string key, std::string path) {
    if (auto service = weak.lock()) service->noteIcon(std::move(key), std::move(path));
  };
  windows.testPid = WindowsService::parseTestPid(std::getenv("TESSARANTH_TEST_WINDOW_PID"));
  // Window pictures and streams share one capture and its frames queue; the capture opens its own
  // X connection there on first use.
  windows.frames = SerialQueue::make("tessaranth.windows.frames");
  windows.capture = std::make_shared<XWindowCapture>();
  windows.streams = capturedWindowStreams(windows.frames, windows.capture);
  // Going to a window brings its app forward as the app actions do, and the stream follows it.
  windows.actions = AppActions::forService(apps, main, std::move(work));
  windows.locator = appWindows;
  return WindowsService::make(std::move(windows));
}

std::unique_ptr<ui::HostUi> HostApplication::Parts::hostUi() {
  ControllerHostUi::Parts ui;
  ui.main = main;
  ui.controller = controller;
  ui.pairingURI = [this] { return pairing->uri(); };
  ui.port = [this] { return listener ? listener->port() : HostPort::current(); };
  ui.clipboard = clipboard;
  ui.refreshSystem = [this] { refreshSystem(); };
  ui.refreshAddresses = [this] { refreshAddresses(); };
  // The application shell's commands: the delegate's while the windows run; Quit is a signal's
  // shutdown.
  ui.chooseFilesToSend = [this] {
    if (delegate) delegate->chooseFilesToSend();
  };
  ui.showWindow = [this] {
    if (delegate) delegate->showWindow();
  };
  ui.showSettings = [this] {
    if (delegate) delegate->showSettings();
  };
  ui.showAbout = [this] {
    if (delegate) delegate->showAbout();
  };
  ui.quit = [this] { shutdown("the Quit command"); };
  // The devices panel's forget.
  ui.forget = [this](const PairedDevice& device) { pairing->forget(device); };
  ui.phone = phone;
  // The files, system and updates panels' operations.
  ui.cancel = [this](const std::string& itemId) { files->centre().cancel(itemId); };
  ui.clearFinished = [this] { files->centre().clearFinished(); };
  ui.reveal = [this](const std::filesystem::path& file) { files->centre().reveal({file}); };
  ui.setLidModeEnabled = [this](bool on) { powerControl->setLidModeEnabled(on); };
  ui.installLidHelper = [this] { powerControl->installLidHelper(); };
  ui.setLaunchAtLogin = [this](bool on) { launchAtLogin->setLaunchAtLogin(on); };
  return std::make_unique<ControllerHostUi>(std::move(ui));
}

void HostApplication::Parts::refreshSystem() {
  const SystemRefresh::Outcome outcome = systemRefresh->refresh(state->lidClosed.get());
  state->screenRecordingGranted = outcome.values.screenRecordingGranted;
  state->accessibilityGranted = outcome.values.accessibilityGranted;
  state->lidHelperInstalled = outcome.values.lidHelperInstalled;
  if (outcome.lidChanged) {
    state->lidClosed = outcome.values.lidClosed;
    if (auto session = live()) session->topologyChanged();
    powerControl->updatePower(live() != nullptr);
  }
  state->launchAtLogin = outcome.values.launchAtLogin;
}

void HostApplication::Parts::refreshAddresses() {
  std::vector<std::string> addresses = NetworkInfo::addresses();
  if (addresses != state->addresses.get()) state->addresses = std::move(addresses);
}

HostController::Hooks HostApplication::Parts::hooks() {
  HostController::Hooks hooks;
  hooks.refreshSystem = [this] { refreshSystem(); };
  hooks.refreshPairing = [this] { pairing->refresh(); };
  hooks.refreshAddresses = [this] { refreshAddresses(); };
  hooks.updatesChanged = [this] {
    state->phoneRelease = updates->phone();
    state->changelog = ChangelogEntry::list(updates->allEntries());
    if (auto session = live()) session->updatesChanged();
  };
  hooks.updatePower = [this] { powerControl->updatePower(live() != nullptr); };
  hooks.lidClosedNow = [status = session.status] { return status->read().lidClosed; };
  hooks.wakeDisplay = [this] { waker->wakeDisplay(); };
  hooks.announceViewer = [this](const std::string& name) { viewers->announceViewer(name); };
  hooks.releaseMemory = [] { processmemory::releaseFree(); };
  return hooks;
}

}  // namespace tessaranth
