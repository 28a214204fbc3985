#include "host/host_controller.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host/not_ended_line.h"
#include "wire/log.h"
#include "wire/number.h"
#include "wire/printable.h"

namespace tessaranth {

std::shared_ptr<HostController> HostController::make(Dependencies dependencies) {
  // A composition that forgot one of these would fail later, far from the cause.
  if (!dependencies.main || !dependencies.store || !dependencies.input || !dependencies.makeRelay ||
      !dependencies.session.status) {
    throw std::invalid_argument(
        "host controller: main, store, input, makeRelay and session.status are required");
  }
  auto controller = std::make_shared<HostController>(Token{}, std::move(dependencies));
  controller->wire();
  return controller;
}

HostController::HostController(Token, Dependencies dependencies)
    : main_(dependencies.main),
      state_(dependencies.state ? dependencies.state : std::make_shared<HostState>()),
      store_(dependencies.store),
      displays_(dependencies.displays),
      input_(dependencies.input),
      power_(dependencies.power),
      identity_(dependencies.identity),
      updates_(dependencies.updates),
      fileCenter_(dependencies.files),
      clipboard_(dependencies.clipboard),
      phone_(dependencies.phone),
      agentContext_(dependencies.agentContext),
      appWindows_(dependencies.appWindows),
      scrollDryRun_(dependencies.scrollDryRun),
      dependencies_(std::move(dependencies)) {
  if (power_) state_->lidModeEnabled = power_->lidModeEnabled();
  state_->relayEnabled = store_->relayEnabled();
  relay_ = dependencies_.makeRelay(store_->relaySecret(), *main_);
  state_->relaySetUp = relaySetUp(relay_->baseAddress());
}

bool HostController::relaySetUp(const std::optional<std::string>& base) {
  if (!base) return false;
  // The host name: after the scheme, before any path, port or user part.
  std::string_view rest = *base;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto user = rest.rfind('@'); user != std::string_view::npos)
    rest.remove_prefix(user + 1);
  if (!rest.empty() && rest.front() == '[') return true;  // an IPv6 address
  rest = rest.substr(0, rest.find(':'));
  std::string host(rest);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (host.ends_with('.')) host.pop_back();
  // Names under "invalid" are reserved never to resolve: the built-in placeholder is one.
  return !host.empty() && host != "invalid" && !host.ends_with(".invalid");
}

HostController::~HostController() {
  if (relay_) {
    relay_->onState = nullptr;
    relay_->onOpen = nullptr;
    relay_->onStandby = nullptr;
    relay_->onWoke = nullptr;
  }
  teardownWork_.cancel();
}

void HostController::wire() {
  std::weak_ptr<HostController> weak = weak_from_this();
  store_->setOnChange([weak] {
    if (auto self = weak.lock()) self->run(self->hooks_.refreshPairing);
  });
  if (fileCenter_) {
    fileCenter_->setOnPhoneTakesFiles([weak](bool takes) {
      if (auto self = weak.lock()) self->state_->phoneTakesFiles = takes;
    });
    fileCenter_->setSetClipboard([weak](const std::string& text, bool paste) {
      auto self = weak.lock();
      if (!self) return;
      if (self->clipboard_) {
        self->clipboard_->fromPhone(text, paste);
      } else {
        Log::debug("host: no clipboard exchange; the phone's clipboard request is dropped");
      }
    });
  }
  if (displays_) {
    displays_->setOnTopologyChange([weak, main = main_] {
      main->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->hooks_.lidClosedNow) self->state_->lidClosed = self->hooks_.lidClosedNow();
        if (self->active_) self->active_->topologyChanged();
      });
    });
  }
}

// ---- Start and shutdown ----

void HostController::start() {
  std::weak_ptr<HostController> weak = weak_from_this();
  if (dependencies_.phoneCommands && !dependencies_.phoneCommands->empty()) {
    if (dependencies_.listenDebugPipe) {
      dependencies_.listenDebugPipe(*dependencies_.phoneCommands, [weak](const std::string& line) {
        auto self = weak.lock();
        if (self && self->phone_) self->phone_->debugCommand(line);
      });
    } else {
      Log::debug("host: no phone debug pipe in this build");
    }
  }
  if (updates_) {
    updates_->setOnChange([weak] {
      if (auto self = weak.lock()) self->run(self->hooks_.updatesChanged);
    });
    updates_->start();
  }
  run(hooks_.updatesChanged);
  run(hooks_.refreshPairing);
  run(hooks_.refreshSystem);

  if (dependencies_.makeListener) {
    listener_ = dependencies_.makeListener(*this);
    if (listener_) listener_->start();
  } else {
    Log::debug("host: no listener; only relayed peers can link");
  }

  relay_->onState = [weak](const RelayClient::State& relayState) {
    if (auto self = weak.lock()) self->state_->relayState = relayState;
  };
  relay_->onOpen = [weak](const std::string& channel) {
    if (auto self = weak.lock()) self->acceptRelay(channel);
  };
  relay_->onStandby = [weak](const std::set<std::string>& devices) {
    if (auto self = weak.lock()) self->standby(devices);
  };
  relay_->onWoke = [weak](const std::string& device, bool ok) {
    auto self = weak.lock();
    if (self && self->phone_) self->phone_->woke(device, ok);
  };
  applyRelaySwitch();
  updatePower();

  timers_.emplace_back(main_->every(seconds(2.0), [weak] {
    if (auto self = weak.lock()) self->run(self->hooks_.refreshSystem);
    if (auto self = weak.lock()) self->run(self->hooks_.refreshPairing);
  }));
  timers_.emplace_back(main_->every(seconds(0.5), [weak] {
    auto self = weak.lock();
    if (!self || !self->hooks_.lidClosedNow) return;
    if (self->hooks_.lidClosedNow() != self->state_->lidClosed.get()) {
      self->run(self->hooks_.refreshSystem);
    }
  }));
  timers_.emplace_back(main_->every(seconds(30.0), [weak] {
    if (auto self = weak.lock()) self->updatePower();
    if (auto self = weak.lock()) self->run(self->hooks_.refreshAddresses);
  }));
  timers_.emplace_back(main_->every(seconds(0.75), [weak] {
    auto self = weak.lock();
    if (self && self->clipboard_) self->clipboard_->poll();
  }));
}

void HostController::shutdown(std::function<void()> done) {
  shutDown_ = true;
  if (listener_) listener_->cancel();
  relay_->stop();
  for (const auto& [id, session] : sessions_) session->close("host quitting");
  displaysDone_ = std::make_shared<bool>(false);
  if (displays_) {
    displays_->teardown();
    // The teardown runs on the display queue; this marker follows it there.
    displays_->queue().async(
        [main = main_, flag = displaysDone_] { main->async([flag] { *flag = true; }); });
  } else {
    *displaysDone_ = true;
  }
  if (power_) power_->releaseAll();
  // A closing link lets go of its peer's keys and buttons on the input queue; what a link still
  // closing holds, or a queue that is stuck, leaves them down: they are let go of here, whatever
  // that queue is doing, once the wait is over.
  std::weak_ptr<HostController> weak = weak_from_this();
  awaitClosed(main_->clock().now() + kShutdownWait, [weak, done = std::move(done)] {
    if (auto self = weak.lock(); self && self->input_) self->input_->releaseAllNow();
    if (done) done();
  });
}

bool HostController::allClosed() const {
  // A session leaves the map when its close event reaches the main queue, which it raises last:
  // its phase reads closed earlier, while its queue still calls this controller.
  return sessions_.empty() && givingWay_.empty() && (!displaysDone_ || *displaysDone_);
}

std::vector<std::string> HostController::stillEnding() const {
  std::vector<std::string> parts;
  for (const auto& [id, session] : sessions_) parts.push_back("session " + session->remote);
  for (const auto& [id, gave] : givingWay_) parts.push_back("session " + gave.session->remote);
  if (displaysDone_ && !*displaysDone_) parts.push_back("the displays");
  return parts;
}

void HostController::awaitClosed(MonoTime deadline, std::function<void()> done) {
  if (allClosed() || main_->clock().now() >= deadline) {
    if (!allClosed()) Log::info(notEndedInTime(stillEnding()));
    if (done) done();
    return;
  }
  std::weak_ptr<HostController> weak = weak_from_this();
  main_->after(std::chrono::milliseconds(50), [weak, deadline, done = std::move(done)]() mutable {
    if (auto self = weak.lock()) {
      self->awaitClosed(deadline, std::move(done));
    } else if (done) {
      done();
    }
  });
}

// ---- Sessions ----

void HostController::accept(std::shared_ptr<FrameTransport> transport,
                            std::shared_ptr<Executor> queue, const std::string& source) {
  auto session =
      Session::make(std::move(transport), std::move(queue), *this, dependencies_.session);
  handshaking_.push_back({session->id, source});
  adopt(std::move(session));
}

bool HostController::giveWay(const std::string& id, std::function<void()> closed) {
  const auto found = sessions_.find(id);
  const bool listed = std::any_of(handshaking_.begin(), handshaking_.end(),
                                  [&id](const auto& entry) { return entry.id == id; });
  if (found == sessions_.end() || !listed) return false;
  const std::shared_ptr<Session> session = found->second;
  if (!session->giveWay()) {
    // It finished meanwhile and counts as a session only; one that closed by itself meanwhile
    // stays listed until its close arrives here, which counts it as a handshake that failed.
    if (session->phase() == Session::Phase::established) forgetHandshake(id);
    return false;
  }
  // Claimed: it never finishes its handshake, so its place is free now, not once its close comes
  // round (its queue may be busy for a while), and a newcomer let in for it never makes a ninth
  // session. Its close is still awaited, for `closed` and for a quit.
  forgetHandshake(id);
  sessions_.erase(found);
  givingWay_[id] = GivingWay{session, std::move(closed)};
  return true;
}

std::optional<std::string> HostController::forgetHandshake(const std::string& id) {
  const auto found = std::find_if(handshaking_.begin(), handshaking_.end(),
                                  [&id](const auto& entry) { return entry.id == id; });
  if (found == handshaking_.end()) return std::nullopt;
  std::string source = std::move(found->source);
  handshaking_.erase(found);
  return source;
}

void HostController::ensureServices() {
  if (!apps_ && dependencies_.makeApps) apps_ = dependencies_.makeApps();
  if (!stats_ && dependencies_.makeStats) stats_ = dependencies_.makeStats(identity_.hostName);
}

void HostController::adopt(std::shared_ptr<Session> session) {
  sessions_[session->id] = session;
  ensureServices();
  std::weak_ptr<HostController> weak = weak_from_this();
  // Each event hops to the main queue in the order the session raised it.
  auto onMain = [weak, main = main_](auto handler) {
    return [weak, main, handler](const std::shared_ptr<Session>& s) {
      main->async([weak, handler, s] {
        if (auto self = weak.lock()) (self.get()->*handler)(s);
      });
    };
  };
  // Whether a link takes the input over is decided here, on the main queue, when its
  // establishment and its introductions come round; its input waits for each decision, which it
  // hears of whatever it was (and also once the controller is gone, so nothing waits for good).
  auto deciding = [weak, main = main_](auto handler) {
    return [weak, main, handler](const std::shared_ptr<Session>& s) {
      main->async([weak, handler, s] {
        if (auto self = weak.lock()) (self.get()->*handler)(s);
        s->takeOverDecided();
      });
    };
  };
  session->ownerDecidesTakeOver = true;
  session->onEstablished = deciding(&HostController::established);
  session->onClosed = onMain(&HostController::closed);
  session->onStats = [weak, main = main_](const std::shared_ptr<Session>& s,
                                          const StreamStats& figures) {
    main->async([weak, s, figures] {
      auto self = weak.lock();
      if (self && self->active_ == s) self->state_->stats = figures;
    });
  };
  session->onTelemetry = [weak, main = main_](const std::shared_ptr<Session>& s,
                                              std::int64_t latency, std::int64_t shown) {
    main->async([weak, s, latency, shown] {
      auto self = weak.lock();
      if (!self || self->active_ != s) return;
      self->state_->phoneLatencyMs = saturating<int>(latency);
      self->state_->phoneShownFps = saturating<int>(shown);
    });
  };
  session->onClientInfo = deciding(&HostController::clientInfo);
  session->onFirstClientInfo = onMain(&HostController::firstClientInfo);
  session->onPhone = [weak](const std::shared_ptr<Session>& s, MsgType type, const Bytes& payload) {
    auto self = weak.lock();
    if (!self) return;
    if (self->phone_) {
      self->phone_->phoneMessage(s, type, payload);
    } else {
      Log::debug([&] {
        return "host: no phone screen feature; " + std::string(msgTypeName(type)) + " dropped";
      });
    }
  };
  if (apps_) {
    session->onApps = [apps = apps_, main = main_](const std::shared_ptr<Session>& s, MsgType type,
                                                   ByteView payload,
                                                   std::shared_ptr<void> handled) {
      apps->handle(s, type, payload);
      // The service hands the parsed request to the main queue: the count goes once that has
      // run, so that what a peer's large requests cost stays within the session's bound (and,
      // for a large record, its share of the link's read budget).
      main->async([handled = std::move(handled)] {});
    };
  } else {
    session->onApps = [](const std::shared_ptr<Session>&, MsgType type, ByteView,
                         std::shared_ptr<void>) {
      Log::debug(
          [&] { return "host: no apps service; " + std::string(msgTypeName(type)) + " dropped"; });
    };
  }
  if (stats_) {
    session->onStatsRequest = [stats = stats_](const std::shared_ptr<Session>& s,
                                               const Bytes& payload) { stats->handle(s, payload); };
  } else {
    session->onStatsRequest = [](const std::shared_ptr<Session>&, const Bytes&) {
      Log::debug("host: no statistics service; the statistics request is dropped");
    };
  }
  session->onStreamEnded = onMain(&HostController::streamEnded);
  session->onUpdateProgress = [weak, main = main_](const std::shared_ptr<Session>& s,
                                                   std::int64_t build, std::int64_t sent,
                                                   std::int64_t size) {
    main->async([weak, s, build, sent, size] {
      if (auto self = weak.lock()) self->updateProgress(s, build, sent, size);
    });
  };
  session->start();
  // A connection accepted while quitting: the shutdown's wait covers it only once it closes.
  if (shutDown_) session->close("host quitting");
}

void HostController::established(const std::shared_ptr<Session>& session) {
  forgetHandshake(session->id);
  // A link that ended while its event waited for the main queue replaces nothing.
  if (session->phase() == Session::Phase::closed) return;
  limitLinksOf(session);
  const std::string name = printable(session->snapshot().name);
  if (session->pairedOnThisLink()) {
    // Said once the peer has named itself: until then its name is the default one.
    pairedUnnamed_.insert(session->id);
    linkedBeside(session);
    return;
  }
  if (active_ && active_ != session) {
    const Session::Snapshot live = active_->snapshot();
    bool replaces = !live.deviceId;
    if (!replaces) {
      const Session::Snapshot mine = session->snapshot();
      replaces = mine.deviceId && *mine.deviceId == *live.deviceId;
    }
    if (!replaces && !session->introduced()) {
      Log::info("host: " + name + " linked beside " + printable(live.name));
      linkedBeside(session);
      return;
    }
  }
  takeOver(session);
}

void HostController::limitLinksOf(const std::shared_ptr<Session>& session) {
  establishedOrder_.push_back(session->id);
  const std::optional<std::string> device = session->snapshot().deviceId;
  if (!device) return;
  // The device's live link is not among them: a newer link of the live device takes over from it
  // (established()), which closes it.
  std::vector<std::shared_ptr<Session>> beside;
  for (const std::string& id : establishedOrder_) {
    const auto found = sessions_.find(id);
    if (id == session->id || found == sessions_.end()) continue;
    const std::shared_ptr<Session>& other = found->second;
    if (other == active_ || other->phase() == Session::Phase::closed) continue;
    if (other->snapshot().deviceId == device) beside.push_back(other);
  }
  std::size_t held = beside.size() + 1;
  for (auto it = beside.begin(); held > kLinksPerDevice && it != beside.end(); ++it, --held) {
    const std::shared_ptr<Session>& oldest = *it;
    Log::info("host: " + printable(session->snapshot().name) + " holds " +
              std::to_string(kLinksPerDevice) + " links already; its oldest one beside the live " +
              "link closes");
    establishedOrder_.erase(
        std::find(establishedOrder_.begin(), establishedOrder_.end(), oldest->id));
    oldest->close("replaced by a newer link");
  }
}

void HostController::linkedBeside(const std::shared_ptr<Session>& session) {
  if (!fileCenter_) return;
  const Session::Snapshot snapshot = session->snapshot();
  fileCenter_->linkedBeside(session, snapshot.name, snapshot.deviceId.value_or(""));
}

void HostController::clientInfo(const std::shared_ptr<Session>& session) {
  if (active_ != session && !session->pairedOnThisLink() && session->introduced() &&
      session->phase() != Session::Phase::closed) {
    takeOver(session);
  }
  refreshLink(session);
  // Once introduced (its pieces and pictures known), the live link gets what its device missed.
  if (clipboard_ && active_ == session) clipboard_->liveIntroduced();
}

void HostController::firstClientInfo(const std::shared_ptr<Session>& session) {
  if (!pairedUnnamed_.erase(session->id)) return;
  const std::string kind = session->client().kind;
  const std::string what = kind == "phone"   ? "phone"
                           : kind == "mac"   ? "Mac"
                           : kind == "linux" ? "Linux computer"
                                             : "device (" + printable(kind) + ")";
  Log::info("host: paired " + what + " " + printable(session->snapshot().name) +
            "; the live link stays");
}

void HostController::takeOver(const std::shared_ptr<Session>& session) {
  if (active_ && active_ != session) {
    const std::shared_ptr<Session> old = active_;
    const Session::Snapshot before = old->snapshot();
    const Session::Snapshot mine = session->snapshot();
    if (!before.deviceId || (mine.deviceId && *mine.deviceId == *before.deviceId)) {
      old->close("replaced by a newer link");
    } else {
      Log::info("host: " + printable(mine.name) + " takes over from " + printable(before.name));
      old->closeOnPurpose("Now in use from " + mine.name);
    }
  }
  active_ = session;
  setLive(session->id);
  // Its device's largest records are read whatever the devices beside it hold.
  session->setReadLive(true);
  session->claimInput();
  teardownWork_.cancel();

  const Session::Snapshot snapshot = session->snapshot();
  HostLink link;
  link.id = session->id;
  link.name = snapshot.name;
  link.remote = session->remote;
  link.since = main_->clock().wallNow();
  link.relayed = session->relayed;
  state_->link = link;
  state_->delivery = std::nullopt;
  state_->deliveredBuild = 0;
  if (clipboard_) clipboard_->linkTakenOver();
  if (phone_) phone_->linkTakenOver();
  if (apps_) apps_->setLinked(true);
  if (fileCenter_) {
    const Session::Snapshot again = session->snapshot();
    fileCenter_->linked(session, again.name, again.deviceId.value_or(""));
  }
  updatePower();
  updatePhoneScreen();
  std::weak_ptr<HostController> weak = weak_from_this();
  main_->after(seconds(3.0), [weak] {
    if (auto self = weak.lock()) self->updatePhoneScreen();
  });
}

void HostController::refreshLink(const std::shared_ptr<Session>& session) {
  if (active_ != session) return;
  const Session::Snapshot snapshot = session->snapshot();
  const Session::Client client = session->client();
  std::optional<std::string> computer;
  if (client.kind == "mac" || client.kind == "linux") computer = client.kind;
  const auto& current = state_->link.get();
  const bool newViewer = computer && (!current || !current->computer);
  if (current) {
    HostLink link = *current;
    link.name = snapshot.name;
    link.phoneVersion = snapshot.phoneVersion;
    link.phoneBuild = snapshot.phoneBuild;
    link.computer = computer;
    link.clientHostId = client.hostId;
    link.takesImages = client.takesImages;
    state_->link = link;
  }
  if (fileCenter_) fileCenter_->renamed(snapshot.name);
  updatePhoneScreen();
  if (newViewer) {
    const std::string id = snapshot.deviceId.value_or("");
    const MonoTime now = main_->clock().now();
    if (!lastViewer_ || lastViewer_->first != id ||
        now - lastViewer_->second > kViewerAnnounceInterval) {
      if (hooks_.announceViewer) hooks_.announceViewer(snapshot.name);
    }
    lastViewer_ = std::make_pair(id, now);
  }
}

void HostController::closed(const std::shared_ptr<Session>& session) {
  sessions_.erase(session->id);
  std::erase(establishedOrder_, session->id);
  if (const auto gave = givingWay_.find(session->id); gave != givingWay_.end()) {
    const std::function<void()> then = std::move(gave->second.closed);
    givingWay_.erase(gave);
    if (then) then();
  }
  // Still listed: it ended in its handshake (its deadline, a failure, the peer's close).
  if (const auto source = forgetHandshake(session->id); source && listener_) {
    listener_->handshakeFailed(*source);
  }
  if (pairedUnnamed_.erase(session->id)) {
    Log::info("host: paired a device that never named itself; the live link stays");
  }
  // Quitting: the power locks are already released and the displays torn down; a late close
  // must not take them again.
  if (shutDown_) return;
  if (sessions_.empty() && hooks_.releaseMemory) {
    std::weak_ptr<HostController> weak = weak_from_this();
    main_->after(kReleaseMemoryDelay, [weak] {
      auto self = weak.lock();
      if (self && !self->shutDown_ && self->sessions_.empty()) self->hooks_.releaseMemory();
    });
  }
  if (apps_) apps_->remove(session);
  if (stats_) stats_->stopWatching(session);
  if (active_ != session) {
    // The file centre may hold this link, or keep it for a file that waits for its device; it
    // finds its own way back to the live link.
    if (fileCenter_) fileCenter_->unlinked(session);
    return;
  }
  const auto& link = state_->link.get();
  if (link && link->computer) {
    if (auto id = session->snapshot().deviceId) {
      lastViewer_ = std::make_pair(*id, main_->clock().now());
    }
  }
  active_.reset();
  setLive(std::nullopt);
  session->setReadLive(false);
  state_->link = std::nullopt;
  state_->phoneTakesFiles = std::nullopt;
  if (fileCenter_) fileCenter_->unlinked(session);
  state_->delivery = std::nullopt;
  state_->phoneLatencyMs = 0;
  state_->phoneShownFps = 0;
  state_->stats = StreamStats();
  if (apps_) apps_->setLinked(false);
  if (phone_) phone_->phoneLinkLost();
  updatePower();
  std::weak_ptr<HostController> weak = weak_from_this();
  teardownWork_.cancel();
  teardownWork_ =
      main_->after(session->endedByPhone() ? kTeardownDelayEndedByPhone : kTeardownDelay, [weak] {
        auto self = weak.lock();
        if (self && !self->active_) self->teardownDisplays();
      });
}

void HostController::streamEnded(const std::shared_ptr<Session>& session) {
  if (active_ != session) return;
  state_->stats = StreamStats();
  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<Session> ended = session;
  main_->after(kStreamEndTeardownDelay, [weak, ended] {
    auto self = weak.lock();
    auto same = ended.lock();
    if (self && same && self->active_ == same) self->teardownDisplays();
  });
}

void HostController::updateProgress(const std::shared_ptr<Session>& session, std::int64_t build,
                                    std::int64_t sent, std::int64_t size) {
  if (active_ != session) return;
  const auto& release = state_->phoneRelease.get();
  if (!release || release->build != build) return;
  if (sent < size) {
    state_->delivery = HostDelivery{release->version, sent, size};
  } else {
    state_->delivery = std::nullopt;
    state_->deliveredBuild = build;
  }
}

void HostController::teardownDisplays() {
  if (displays_) displays_->teardown();
}

void HostController::setLive(std::optional<std::string> sessionId) {
  std::lock_guard lock(liveMutex_);
  liveId_ = std::move(sessionId);
}

bool HostController::isLive(const std::string& sessionId) const {
  std::lock_guard lock(liveMutex_);
  return liveId_ && *liveId_ == sessionId;
}

void HostController::run(const std::function<void()>& hook) const {
  if (hook) hook();
}

void HostController::updatePhoneScreen() const {
  if (phone_) phone_->updatePhoneScreen();
}

// ---- User actions ----

void HostController::sendFiles(std::vector<std::filesystem::path> files) {
  if (files.empty()) return;
  if (!fileCenter_) {
    Log::debug("host: no file centre; the files are not sent");
    return;
  }
  // The files are for the device the window names now, and go nowhere else; with nothing live,
  // for the first device that links, said as the window says it from the same paired devices.
  FileDestination to = FileDestination::nextLink(state_->devices.get());
  if (active_ && state_->link.get()) {
    to = FileDestination::device(active_->snapshot().deviceId.value_or(""),
                                 state_->link.get()->name, active_);
  }
  const std::optional<std::string> note = fileCenter_->send(std::move(files), std::move(to));
  state_->filesNote = note;
  if (!note) return;
  Log::info("files: " + *note);
  std::weak_ptr<HostController> weak = weak_from_this();
  main_->after(kFilesNoteLifetime, [weak, note] {
    auto self = weak.lock();
    if (self && self->state_->filesNote.get() == note) self->state_->filesNote = std::nullopt;
  });
}

void HostController::cancelTransfer(std::string itemId) {
  if (fileCenter_) fileCenter_->cancel(std::move(itemId));
}

void HostController::disconnect() {
  if (!active_) return;
  if (phone_ && phone_->sharing()) {
    // The stop of the phone's screen sharing, queued before the goodbye on the same queue.
    active_->sendAsync(MsgType::phoneShare, Bytes{0x00, 0x03, 0x00, 0x00, 0x00});
  }
  const auto& link = state_->link.get();
  const std::string reason = link && link->computer ? identity_.hostName + " disconnected"
                                                    : std::string("Disconnected from the computer");
  active_->closeOnPurpose(reason);
}

// ---- Relay ----

void HostController::acceptRelay(const std::string& channel) {
  if (!state_->relayEnabled.get() || sessions_.size() >= kMaxSessions) return;
  if (!dependencies_.makeSessionQueue) return;
  std::shared_ptr<SerialQueue> queue = dependencies_.makeSessionQueue();
  std::shared_ptr<WebSocketConnection> connection = relay_->dataConnection(channel, queue);
  if (!connection) return;
  Log::info("relay: phone waiting on channel " + printable(channel.substr(0, 8)));
  adopt(Session::make(std::move(connection), std::move(queue), *this, dependencies_.session));
}

void HostController::standby(const std::set<std::string>& devices) {
  if (devices != state_->standbyIds.get()) {
    Log::info("relay: " + std::to_string(devices.size()) + " phone(s) standing by");
  }
  state_->standbyIds = devices;
  updatePhoneScreen();
}

void HostController::setRelayEnabled(bool enabled) {
  if (enabled == state_->relayEnabled.get()) return;
  store_->setRelayEnabled(enabled);
  state_->relayEnabled = enabled;
  applyRelaySwitch();
}

void HostController::applyRelaySwitch() {
  if (state_->relayEnabled.get() && state_->relaySetUp.get()) {
    relay_->start();
  } else {
    relay_->stop();
  }
}

std::optional<JsonValue> HostController::relayInfo() const {
  if (!store_->relayEnabled() || !state_->relaySetUp.get()) return std::nullopt;
  const auto& base = relay_->baseAddress();
  if (!base) return std::nullopt;
  JsonValue info = JsonValue::object();
  info["url"] = *base + "/v1/phone/" + relay_->room();
  info["room"] = relay_->room();
  return info;
}

// ---- HostServices ----

void HostController::wakeDisplay() {
  main_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self) self->run(self->hooks_.wakeDisplay);
  });
}

void HostController::setClipboard(std::string text) {
  if (clipboard_) {
    clipboard_->setClipboard(std::move(text));
  } else {
    Log::debug("host: no clipboard exchange; the peer's text is dropped");
  }
}

void HostController::setClipboardImage(Bytes image) {
  if (clipboard_) {
    clipboard_->setClipboardImage(std::move(image));
  } else {
    Log::debug("host: no clipboard exchange; the peer's image is dropped");
  }
}

std::shared_ptr<ClipboardWrites> HostController::clipboardWrites() {
  return clipboard_ ? clipboard_->writes() : nullptr;
}

void HostController::paste(std::string text, bool thenReturn, PasteTicket ticket) {
  if (clipboard_) {
    clipboard_->paste(std::move(text), thenReturn, std::move(ticket));
  } else {
    Log::debug("host: no clipboard exchange; the peer's paste is dropped");
  }
}

std::unique_ptr<StreamPipelinePort> HostController::makePipeline(StreamPipelineWiring wiring) {
  if (!dependencies_.makePipeline) return nullptr;
  return dependencies_.makePipeline(std::move(wiring));
}

FileReceiver* HostController::files() { return fileCenter_.get(); }

}  // namespace tessaranth
