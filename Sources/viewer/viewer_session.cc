/*
 * Joins one viewed host's link, video, audio, files and clipboard into a session with observable
 * fields. wire() routes their reports here, start() opens the link and two repeating timers, and
 * the user's actions leave as records through send(). Each time the link comes up, online() gives
 * it a new number and prepares its introduction; offline() clears what belonged to it. Callbacks
 * hold the session weakly, so a report that arrives after its end does nothing.
 */
#include "viewer/viewer_session.h"

#include <cstdlib>
#include <utility>

#include "platform/machine_info.h"
#include "platform/x_clipboard.h"
#include "session/memory_pasteboard.h"
#include "session/session.h"
#include "session/x11_pasteboard.h"
#include "viewer/host_records.h"
#include "wire/log.h"
#include "wire/peer_text.h"
#include "wire/printable.h"

namespace tessaranth {

ViewerSession::Dependencies ViewerSession::Dependencies::system(
    std::shared_ptr<Executor> main, const ViewerHost& host, std::shared_ptr<SessionLink> link,
    std::shared_ptr<ViewerStore> store, std::shared_ptr<PairingStore> pairing,
    std::shared_ptr<HostState> hostState, std::shared_ptr<Pasteboard> pasteboard,
    std::shared_ptr<UserDefaults> defaults, std::shared_ptr<ArrivalAnnouncer> announcer) {
  Dependencies deps;
  deps.video = RemoteVideo::make(main);
  deps.video->setLogName(host.name);
  deps.audio = RemoteAudio::make(main, host.name);
  // The viewer's centre never pastes nor sets the clipboard for the host: the clipboard goes
  // through the session's own exchange.
  deps.files = FileCenter::make(FileCenter::Dependencies::system(
      main, std::move(announcer), [] { return false; }, [] { return true; }));
  // Moved only now, after the video, the audio and the file centre have taken their copies.
  deps.main = std::move(main);
  deps.link = std::move(link);
  deps.store = std::move(store);
  deps.pairing = std::move(pairing);
  deps.hostState = std::move(hostState);
  deps.pasteboard = std::move(pasteboard);
  deps.defaults = std::move(defaults);
  deps.identity = HostIdentity::current();
  deps.model = currentModel();
  // Read once per process, like the other viewer switches.
  static const bool alwaysVisible = std::getenv("TESSARANTH_VIEWER_ALWAYS_VISIBLE") != nullptr;
  // Just the variable's presence counts: set to 0, it still switches this on.
  deps.alwaysVisible = alwaysVisible;
  return deps;
}

std::shared_ptr<Pasteboard> ViewerSession::makePasteboard() {
  // With input disabled the desktop's clipboard is never opened; copies stay inside the process.
  if (Session::inputDisabled()) return std::make_shared<MemoryPasteboard>();
  // The display the program's windows are on: an empty name would never open one.
  const char* display = std::getenv("DISPLAY");
  auto opened = XClipboard::open(display ? display : "");
  if (auto* clipboard = std::get_if<std::unique_ptr<XClipboard>>(&opened)) {
    return std::make_shared<X11Pasteboard>(std::move(*clipboard));
  }
  Log::info("viewer: no X clipboard here; viewers keep their clipboard in this process");
  return std::make_shared<MemoryPasteboard>();
}

// The static asks for the name once per process, and the language makes that first call
// thread-safe. "computer" is used when the platform gives none.
std::string ViewerSession::currentModel() {
  static const std::string model = modelName().value_or("computer");
  return model;
}

// wire() is a separate step because weak_from_this() yields nothing inside the constructor: the
// shared pointer must exist before any callback captures it.
std::shared_ptr<ViewerSession> ViewerSession::make(const ViewerHost& host,
                                                   Dependencies dependencies) {
  auto session = std::make_shared<ViewerSession>(Token{}, host, std::move(dependencies));
  session->wire();
  return session;
}

ViewerSession::ViewerSession(Token, const ViewerHost& host, Dependencies deps)
    : name(peerText(host.name, HostRecords::kMaxNameBytes)),
      system(HostSystem::from(host.os, host.desktop)),
      main_(std::move(deps.main)),
      link_(std::move(deps.link)),
      video_(std::move(deps.video)),
      audioOut_(std::move(deps.audio)),
      files_(std::move(deps.files)),
      store_(std::move(deps.store)),
      pairing_(std::move(deps.pairing)),
      hostState_(std::move(deps.hostState)),
      pasteboard_(std::move(deps.pasteboard)),
      defaults_(std::move(deps.defaults)),
      identity_(std::move(deps.identity)),
      model_(std::move(deps.model)),
      alwaysVisible_(deps.alwaysVisible),
      hostId_(host.id) {
  // A setting never stored reads as off. Without `defaults_` the fields keep their initial values.
  if (defaults_) {
    audio.set(defaults_->boolValue("viewerAudio").value_or(false));
    shortcuts.set(defaults_->boolValue("viewerShortcuts").value_or(false));
  }
}

// The host state may outlive the session. The observer's weak pointer would make a late call
// harmless, but its registration would stay behind. The token is unset when wire() found no host
// state.
ViewerSession::~ViewerSession() {
  if (hostState_ && hostLinkToken_) hostState_->link.unobserve(*hostLinkToken_);
}

void ViewerSession::wire() {
  std::weak_ptr<ViewerSession> weak = weak_from_this();
  // The video's callbacks capture the link alone and weakly, so they neither go through the
  // session nor keep the link alive. With the link gone the offset is 0 and a keyframe request is
  // dropped.
  std::weak_ptr<SessionLink> weakLink = link_;

  video_->setHostOffset([weakLink]() -> std::int64_t {
    auto link = weakLink.lock();
    return link ? link->offset() : 0;
  });
  video_->setRequestKeyframe([weakLink] {
    if (auto link = weakLink.lock()) link->send(MsgType::keyframeRequest, {});
  });
  video_->setOnStats([weak](const RemoteVideo::Stats& stats) {
    if (auto self = weak.lock()) self->videoStats(stats);
  });
  video_->setOnSize([weak](ScreenSize size) {
    if (auto self = weak.lock()) {
      // The size is set before `hasPicture`, so whoever reacts to the first picture already finds
      // its size.
      self->videoSize.set(size);
      self->hasPicture.set(true);
    }
  });

  SessionLink::Callbacks callbacks;
  callbacks.onState = [weak](const ViewerLinkState& state) {
    if (auto self = weak.lock()) self->linkState(state);
  };
  // Online and offline are posted to main_ and run there as tasks of their own, whereas onState
  // and onRecord act directly inside the link's callback.
  callbacks.onOnline = [weak](bool) {
    if (auto self = weak.lock()) self->onMain([](ViewerSession& session) { session.online(); });
  };
  callbacks.onOffline = [weak] {
    if (auto self = weak.lock()) self->onMain([](ViewerSession& session) { session.offline(); });
  };
  callbacks.onRecord = [weak](std::uint8_t type, Bytes payload) {
    if (auto self = weak.lock()) self->record(type, std::move(payload));
  };
  link_->setCallbacks(std::move(callbacks));

  if (files_) {
    FileCenter::Callbacks fileCallbacks;
    fileCallbacks.onChange = [weak](std::vector<FileCenter::Item> items) {
      if (auto self = weak.lock()) self->transfers.set(std::move(items));
    };
    fileCallbacks.setClipboard = [](std::string, bool) {};
    fileCallbacks.onPhoneTakesFiles = [weak](bool takes) {
      if (auto self = weak.lock()) self->takesFiles.set(takes);
    };
    files_->setCallbacks(std::move(fileCallbacks));
  }

  if (hostState_) {
    auto mirrors = [weak](const std::optional<HostLink>& live) {
      auto self = weak.lock();
      if (!self) return;
      // This computer shows the very computer that is viewing it: each shows the other's screen.
      self->hallOfMirrors.set(live && live->computer && live->clientHostId &&
                              *live->clientHostId == self->hostId_);
    };
    // Observing covers later changes; the call by hand below works out the flag from the link that
    // is live now.
    hostLinkToken_ = hostState_->link.observe(mirrors);
    mirrors(hostState_->link.get());
  }
}

// The session is held weakly across the hop, so work still queued when it is destroyed is dropped.
void ViewerSession::onMain(std::function<void(ViewerSession&)> work) {
  main_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void ViewerSession::send(MsgType type, Bytes payload) { link_->send(type, std::move(payload)); }

void ViewerSession::start() {
  // Taken before the link starts, so the baseline exists before any record can arrive; -1 stands
  // for having no pasteboard.
  syncedChange_ = pasteboard_ ? pasteboard_->changeCount() : -1;
  link_->start();
  timer_ = main_->every(kTick, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->tick();
  });
  quietTimer_ = main_->every(kQuietCheck, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->checkQuiet();
  });
}

void ViewerSession::stop() {
  // Comes before the link is stopped, so that whatever the callback sends still has a running
  // link.
  releaseInput_();
  link_->stop(true);
  audioOut_->stop();
  timer_.cancel();
  quietTimer_.cancel();
  // Cleared after its timer is cancelled, so that the timer cannot raise it again.
  quiet.set(false);
}

void ViewerSession::linkState(const ViewerLinkState& next) {
  // Before the state, so that what shows the state reads the routes it stands for.
  triesRelay.set(link_->triesRelay());
  state.set(next);
  // Must follow the new state, which checkQuiet() reads: a link that has just dropped stops
  // counting as quiet here, not at the timer's next turn.
  checkQuiet();
  switch (next.kind) {
    case ViewerLinkState::Kind::online:
      relayed.set(next.relayed);
      break;
    case ViewerLinkState::Kind::failed:
    case ViewerLinkState::Kind::ended:
      audioOut_->stop();
      clipboardLost();
      break;
    // While a link is being sought, audio and clipboard are left alone, and `relayed` keeps the
    // value of the last online link.
    case ViewerLinkState::Kind::connecting:
    case ViewerLinkState::Kind::relinking:
      break;
  }
}

void ViewerSession::online() {
  if (store_) {
    // The stored name may have changed since the session was made, so it is read again for each
    // link.
    if (auto host = store_->host(hostId_)) {
      name.set(peerText(host->name, HostRecords::kMaxNameBytes));
    }
  }
  link_->setVideoOnScreen(visible_);
  introduced_ = false;
  // The number ties the timer to this link. If link 3 drops and link 4 is up before the timer
  // fires, it compares 4 with 3 and leaves the introduction to link 4's own timer.
  const std::int64_t link = ++links_;
  // The host's information normally introduces us sooner; this is for a host that sends none.
  main_->after(kIntroductionFallback, [weak = weak_from_this(), link] {
    auto self = weak.lock();
    if (self && self->links_ == link) self->introduce();
  });
}

void ViewerSession::offline() {
  // The next link is introduced afresh; nothing waits for this one's introduction any more.
  introduced_ = false;
  if (files_) files_->unlinked(link_);
  video_->reset();
  // Back to the default, so nothing from this link carries over to the next.
  caps_ = {};
}

void ViewerSession::checkQuiet() {
  // Only a picture that should be streaming can be missed: a hidden window pauses it.
  const bool now = state->isOnline() && visible_ && link_->silence() >= kQuietAfter;
  // Logged only on the change to quiet: a long silence gives one line, however often the check
  // runs.
  if (now && !quiet.get()) {
    Log::info("viewer: nothing from " + printable(name.get()) + " for 2 s: the link is quiet");
  }
  quiet.set(now);
}

void ViewerSession::visibilityChanged(bool visible) {
  // With `alwaysVisible_` set, a hidden window still counts as visible, so the picture is never
  // paused.
  visible_ = visible || alwaysVisible_;
  Log::info("viewer: " + printable(name.get()) + "'s window is " +
            (visible_ ? "visible: picture on" : "hidden: picture paused"));
  link_->setVideoOnScreen(visible_);
  video_->setEnabled(visible_);
  // Run at once, so that hiding the window clears the quiet mark without waiting for the timer.
  checkQuiet();
  pushSettings();
}

void ViewerSession::setKey(bool key) { isKey_ = key; }

void ViewerSession::setViewport(Viewport viewport) { viewport_ = viewport; }

// An empty function is replaced by one that does nothing, because stop() calls `releaseInput_`
// without testing it.
void ViewerSession::setReleaseInput(std::function<void()> releaseInput) {
  releaseInput_ = releaseInput ? std::move(releaseInput) : [] {};
}

void ViewerSession::unlock(const std::string& password) {
  // An overlong password is dropped whole; cut to the limit, it would be a different password.
  if (!state->isOnline() || password.empty() || password.size() > kMaxPasswordBytes) return;
  send(MsgType::unlock, bytesOf(password));
}

void ViewerSession::action(InputAction action) {
  // Dropped rather than queued while offline, so an action chosen during an outage does not take
  // effect later.
  if (!state->isOnline()) return;
  send(MsgType::action, Bytes{static_cast<std::uint8_t>(action)});
}

void ViewerSession::setDisplayMode(DisplayMode mode) {
  // Choosing the current mode again returns here, so no settings are pushed for it.
  if (mode == displayMode.get()) return;
  displayMode.set(mode);
  pushSettings();
}

void ViewerSession::setAudio(bool on) {
  audio.set(on);
  if (defaults_) defaults_->set("viewerAudio", on);
  // Playback stops here at once, without waiting for the host to react to the new settings.
  if (!on) audioOut_->stop();
  pushSettings();
}

// Unlike setAudio(), this pushes no settings: the switch is kept and saved on this side only.
void ViewerSession::setShortcuts(bool on) {
  shortcuts.set(on);
  if (defaults_) defaults_->set("viewerShortcuts", on);
}

}  // namespace tessaranth
