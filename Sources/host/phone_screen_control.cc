/*
 * Keeps the state of showing a linked phone's screen on this computer: waking a phone that stands
 * by, asking it to share, opening and closing the window, and unlocking the phone. Messages enter
 * through phoneMessage, which gives video straight to the video object and moves the rest to the
 * main queue; there phoneStateChanged settles the flags and updatePhoneScreen derives the one
 * published screen from them. Flags must therefore be set before updatePhoneScreen runs, and
 * showPhone decides by the screen it last published. Delayed tasks and callbacks hold weak
 * references and check again that their case still stands. attach() supplies the host's actions
 * and creates the command interpreter.
 */
#include "host/phone_screen_control.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "host/host_controller.h"
#include "session/session.h"
#include "wire/decimal.h"
#include "wire/json.h"
#include "wire/log.h"
#include "wire/number.h"
#include "wire/printable.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

// Device ids are compared in lower case throughout this class. The lambda takes unsigned char
// because tolower is undefined for negative char values.
std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> processEnvironment(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// The object has to be owned by a shared_ptr, because its timers and callbacks are built from
// weak_from_this. The three required parts are checked here since the methods use them without a
// check; the store, the window factory and the host's actions may be missing.
std::shared_ptr<PhoneScreenControl> PhoneScreenControl::make(Dependencies dependencies) {
  if (!dependencies.main || !dependencies.state || !dependencies.video) {
    throw std::invalid_argument("phone screen control: main, state and video are required");
  }
  return std::make_shared<PhoneScreenControl>(Token{}, std::move(dependencies));
}

PhoneScreenControl::PhoneScreenControl(Token, Dependencies dependencies)
    : main_(std::move(dependencies.main)),
      state_(std::move(dependencies.state)),
      video_(std::move(dependencies.video)),
      unlockStore_(std::move(dependencies.unlockStore)),
      makeWindow_(std::move(dependencies.makeWindow)),
      openPhoneOnLink_(dependencies.openPhoneOnLink),
      environment_(dependencies.environment ? std::move(dependencies.environment)
                                            : processEnvironment) {}

PhoneScreenControl::~PhoneScreenControl() {
  // Pending timers are dropped with the object. Their tasks lock a weak reference first, so one
  // that still ran would find nothing and return.
  phoneGone_.cancel();
  phoneNoAnswer_.cancel();
  reachWork_.cancel();
  phoneUnlockWork_.cancel();
}

// Builds the host's actions from weak references: holding them does not keep the controller alive,
// and once it is gone they do nothing or return null or false.
PhoneScreenControl::Host PhoneScreenControl::hostOf(
    const std::shared_ptr<HostController>& controller) {
  std::weak_ptr<HostController> weak = controller;
  Host host;
  host.active = [weak]() -> std::shared_ptr<Session> {
    auto self = weak.lock();
    return self ? self->active() : nullptr;
  };
  host.isLive = [weak](const std::string& sessionId) {
    auto self = weak.lock();
    return self && self->isLive(sessionId);
  };
  host.wake = [weak](const std::string& device) {
    if (auto self = weak.lock()) self->relay().wake(device);
  };
  host.disconnect = [weak] {
    if (auto self = weak.lock()) self->disconnect();
  };
  host.sendFiles = [weak](std::vector<std::filesystem::path> files) {
    if (auto self = weak.lock()) self->sendFiles(std::move(files));
  };
  host.cancelTransfer = [weak](const std::string& itemId) {
    if (auto self = weak.lock()) self->cancelTransfer(itemId);
  };
  host.windows = [weak]() -> std::shared_ptr<AppWindowLocator> {
    auto self = weak.lock();
    return self ? self->windowLocator() : nullptr;
  };
  return host;
}

// Call this before relying on links or commands: until then active() is null, isLive() is false
// and debugCommand only reaches the window. The interpreter is a member of this object, so its
// actions hold this object weakly; a strong reference would form a cycle that never frees it.
void PhoneScreenControl::attach(Host host) {
  host_ = std::move(host);
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  PhonePipeInterpreter::Actions actions;
  actions.state = state_;
  actions.lastStats = [video = video_] { return video->lastStats(); };
  actions.showPhone = [weak] {
    if (auto self = weak.lock()) self->showPhone();
  };
  actions.stopPhone = [weak] {
    if (auto self = weak.lock()) self->stopPhone();
  };
  // Copied from host_ now, like the other host actions below; a different host needs another
  // attach, which also replaces the interpreter.
  actions.disconnect = host_.disconnect;
  actions.unlockPhone = [weak](std::optional<std::string> secret, bool remember) {
    if (auto self = weak.lock()) self->unlockPhone(std::move(secret), remember);
  };
  actions.forgetPhoneUnlock = [weak] {
    if (auto self = weak.lock()) self->forgetPhoneUnlock();
  };
  actions.session = [weak]() -> std::shared_ptr<ServiceLink> {
    auto self = weak.lock();
    return self ? self->active() : nullptr;
  };
  actions.window = [weak]() -> std::shared_ptr<PhoneWindowPort> {
    // Read at each call, so a command finds the window that is open then, not the one open at
    // attach.
    auto self = weak.lock();
    return self ? self->window_ : nullptr;
  };
  actions.windows = host_.windows;
  actions.sendFiles = host_.sendFiles;
  actions.cancelTransfer = host_.cancelTransfer;
  commands_.emplace(std::move(actions));
}

std::shared_ptr<Session> PhoneScreenControl::active() const {
  return host_.active ? host_.active() : nullptr;
}

// False for a null session and before attach. Tasks queued for a session ask this when they run,
// because the link may have changed since.
bool PhoneScreenControl::isLive(const std::shared_ptr<Session>& session) const {
  return session && host_.isLive && host_.isLive(session->id);
}

// ---- Messages ----

Bytes PhoneScreenControl::shareStart(const std::optional<std::string>& codecs,
                                     const std::optional<std::string>& maxSide) {
  // The two codecs are separate bits, 1 for h264 and 2 for hevc, and 3 allows both. A missing or
  // other name leaves both allowed.
  std::uint8_t allowed = 3;
  if (codecs == "hevc") allowed = 2;
  if (codecs == "h264") allowed = 1;
  std::uint16_t side = 0;
  // Text that does not parse counts like an absent limit: side stays 0.
  if (maxSide) side = parseDecimal<std::uint16_t>(*maxSide).value_or(0);
  return PhoneMsg::share(true, allowed, side, 0);
}

Bytes PhoneScreenControl::shareStop() { return PhoneMsg::share(false, 3, 0, 0); }

namespace {

// What went wrong with the keyring, as the card's sentences end. The service's own words stay off
// the card, as for every refusal; the log has its code.
std::string keyringTrouble(SecretStore::Refusal::Kind kind) {
  using Kind = SecretStore::Refusal::Kind;
  switch (kind) {
    case Kind::noService:
      // None at the start, or gone since: either way none answers now.
      return "this computer's keyring can't be reached";
    case Kind::locked:
      return "this computer's keyring is locked";
    case Kind::timedOut:
      return "the keyring didn't answer in time";
    case Kind::failed:
      // Leaves the switch for the general sentence below.
      break;
  }
  return "the keyring refused it";
}

}  // namespace

// Marks whether the refusal was an unreachable keyring. Only such a sentence is withdrawn by
// tellWindowLock when the keyring is available again; the others stay until a new unlock, a forget
// or a new link clears them.
PhoneScreenControl::NotKept PhoneScreenControl::notKept(std::string sentence,
                                                        const SecretStore::Refusal& refusal) {
  return {std::move(sentence), refusal.kind == SecretStore::Refusal::Kind::noService};
}

std::string PhoneScreenControl::notRememberedSentence(const SecretStore::Refusal& refusal) {
  // A locked keyring is the one case the user can mend, so its sentence also says how.
  if (refusal.kind == SecretStore::Refusal::Kind::locked) {
    return "The PIN wasn't remembered: this computer's keyring is locked. Unlock the keyring, "
           "then unlock with Remember on again.";
  }
  return "The PIN wasn't remembered: " + keyringTrouble(refusal.kind) + ".";
}

std::string PhoneScreenControl::notForgottenSentence(const SecretStore::Refusal& refusal) {
  return "The PIN wasn't forgotten: " + keyringTrouble(refusal.kind) + ".";
}

// The result is stored directly as the card's error, so nullopt for ok also clears an earlier one.
std::optional<std::string> PhoneScreenControl::unlockSentence(PhoneUnlockResult result) {
  switch (result) {
    case PhoneUnlockResult::ok:
      return std::nullopt;
    case PhoneUnlockResult::wrong:
      return "That didn't unlock it. Check it and try again (after a few tries the phone makes "
             "you wait).";
    case PhoneUnlockResult::failed:
      return "The phone's lock screen didn't show its keypad. Unlock it on the phone.";
    case PhoneUnlockResult::noControl:
      return "Turn on Control in Vembarlow on the phone so this computer can unlock it.";
    case PhoneUnlockResult::mismatch:
      return "That doesn't fit this phone's lock. For a pattern, type its dots as numbers: 1 2 3 "
             "on the top row, 4 5 6, 7 8 9.";
    case PhoneUnlockResult::needed:
      return "The phone has a lock: type its PIN, password or pattern.";
  }
  return std::nullopt;
}

// Static and given the queue and a weak reference, so the video's queue can call it without
// touching this object there.
void PhoneScreenControl::sendPhone(const std::shared_ptr<Executor>& main,
                                   const std::weak_ptr<PhoneScreenControl>& weak, MsgType type,
                                   Bytes payload) {
  // Always a turn of the main queue later, even from there: the message goes to the link that
  // is live when it leaves, not the one that was live when the window asked.
  main->async([weak, type, payload = std::move(payload)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (auto session = self->active()) session->sendAsync(type, std::move(payload));
  });
}

// ---- The feature's state ----

std::optional<PairedDevice> PhoneScreenControl::standbyPhone() const {
  const auto& standing = state_->standbyIds.get();
  std::optional<PairedDevice> chosen;
  WallTime chosenDate;
  for (const auto& device : state_->devices.get()) {
    // Computers are passed over; a device that reports no kind counts as a phone.
    if (device.kind && (*device.kind == "mac" || *device.kind == "linux")) continue;
    if (!standing.count(lowerCased(device.id))) continue;
    // A phone paired on Tuesday and never seen since wins over one last seen on Monday.
    const WallTime date = device.lastSeen.value_or(device.pairedAt);
    // Equal dates keep the one listed first.
    if (!chosen || date > chosenDate) {
      chosen = device;
      chosenDate = date;
    }
  }
  return chosen;
}

// Recomputes the screen from the flags, first match first. What the phone reports (sharing, then
// asking) outranks this side's own request, and a request outranks the reason the last showing
// ended. The flags are only read here, so each method that changes one calls this afterwards.
void PhoneScreenControl::updatePhoneScreen() {
  using Kind = PhoneScreen::Kind;
  const auto& link = state_->link.get();
  const PhoneState& reported = phone();
  PhoneScreen screen(Kind::notLinked);
  if (link) {
    if (link->computer) {
      // A linked computer has no phone screen to show, whatever the other flags say.
      screen = PhoneScreen(Kind::notLinked);
    } else if (reported.sharing) {
      screen = PhoneScreen(Kind::sharing);
    } else if (reported.asking) {
      screen = PhoneScreen(Kind::asking);
    } else if (phoneRequested_) {
      screen = PhoneScreen(Kind::requesting);
    } else if (phoneStateSeen_) {
      if (!reported.supported) {
        screen = PhoneScreen(Kind::unsupported);
      } else {
        // The end of the last showing stays on the screen until a new request, prompt, showing or
        // link clears it.
        screen = phoneEnded_ ? PhoneScreen::ended(*phoneEnded_) : PhoneScreen(Kind::ready);
      }
    } else {
      // No state has come over this link yet. A young link still counts as connecting; after
      // kConnectingTime the silence is read as a phone that cannot share.
      screen = main_->clock().wallNow() - link->since < kConnectingTime
                   ? PhoneScreen(Kind::connecting)
                   : PhoneScreen(Kind::unsupported);
    }
  } else if (reachingPhone_) {
    screen = PhoneScreen(Kind::reaching);
  } else if (reachFailed_) {
    // A failed wake outranks standing by, so the failure stays visible even while the phone is
    // still listed as reachable.
    screen = PhoneScreen::ended(std::string(PhoneScreen::Reason::unreachable));
  } else if (standbyPhone()) {
    screen = PhoneScreen(Kind::reachable);
  }
  state_->phoneScreen = screen;
  if (window_) window_->update(reported, screen, link.has_value());
}

bool PhoneScreenControl::sharing() const { return phone().sharing; }

// Sets the flags only; the screen changes at the next updatePhoneScreen. An empty `ended` clears
// the last reason, while stateSeen can only turn its flag on.
void PhoneScreenControl::preview(std::optional<std::string> ended, bool stateSeen) {
  phoneRequested_ = false;
  phoneNoAnswer_.cancel();
  phoneEnded_ = std::move(ended);
  if (stateSeen) phoneStateSeen_ = true;
}

// Empty for a linked computer, without a session, and until the peer has given its id. The unlock
// methods use it as the key to the remembered secrets.
std::optional<std::string> PhoneScreenControl::linkedPhoneId() const {
  const auto& link = state_->link.get();
  if (link && link->computer) return std::nullopt;
  auto session = active();
  if (!session) return std::nullopt;
  auto id = session->snapshot().deviceId;
  if (!id) return std::nullopt;
  return lowerCased(*id);
}

bool PhoneScreenControl::remembered(const std::optional<std::string>& id) const {
  return id && unlockStore_ && unlockStore_->has(*id);
}

// ---- Show and stop ----

void PhoneScreenControl::showPhone() {
  using Kind = PhoneScreen::Kind;
  // Opens a window of time in which a phone that refuses because it is locked may be unlocked
  // without asking the user; phoneStateChanged uses it up.
  autoUnlockUntil_ = main_->clock().now() + kAutoUnlockWindow;
  switch (state_->phoneScreen.get().kind()) {
    case Kind::notLinked:
    case Kind::connecting:
    case Kind::unsupported:
      // Nothing can be asked of the phone here, so a window is only brought forward if it exists,
      // not created.
      if (window_) openPhoneWindow(true);
      return;
    case Kind::reaching:
    case Kind::requesting:
    case Kind::asking:
    case Kind::sharing:
      openPhoneWindow(true);
      return;
    case Kind::reachable:
      // The window comes first, so the reaching state set by reachPhone appears in it.
      openPhoneWindow(true);
      reachPhone();
      return;
    case Kind::ready:
    case Kind::ended:
      openPhoneWindow(true);
      // An ended screen can stand with or without a link: with one the phone is asked directly,
      // without one it has to be woken first.
      if (state_->link.get()) {
        requestPhoneShare();
      } else {
        reachPhone();
      }
      return;
  }
}

// Ends whichever stage is under way: a wake is called off on this side alone, while a request,
// prompt or showing is also ended on the phone.
void PhoneScreenControl::stopPhone() {
  if (reachingPhone_) {
    cancelReach();
    return;
  }
  if (!phone().sharing && !phone().asking && !phoneRequested_) return;
  if (auto session = active()) session->sendAsync(MsgType::phoneShare, shareStop());
  phoneRequested_ = false;
  phoneNoAnswer_.cancel();
  // Set before the phone answers, so phoneStateChanged finds a reason in place and keeps it over
  // the phone's own. While the phone still reports sharing, the screen goes on saying so, and this
  // reason shows once the report changes.
  phoneEnded_ = "mac";
  updatePhoneScreen();
}

// Does nothing without a session or when the phone does not support sharing, and then publishes
// nothing either; callers that changed flags update the screen first.
void PhoneScreenControl::requestPhoneShare() {
  auto session = active();
  if (!session || !phone().supported) return;
  phoneEnded_.reset();
  // Marks the request as pending before the update, so the screen goes straight to requesting.
  expectAnswer(kAnswerWait, std::string(PhoneScreen::Reason::noAnswer));
  updatePhoneScreen();
  Log::info("host: asking the phone for its screen");
  session->sendAsync(MsgType::phoneShare, shareStart(environment_("TESSARANTH_PHONE_CODECS"),
                                                     environment_("TESSARANTH_PHONE_MAX_SIDE")));
}

// Marks a request as pending and gives it a limit. If no state from the phone has settled it in
// that time, it ends with `reason`. A new call replaces the earlier timer, so at most one limit
// runs.
void PhoneScreenControl::expectAnswer(Duration within, std::string reason) {
  phoneRequested_ = true;
  phoneNoAnswer_.cancel();
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  phoneNoAnswer_ = main_->after(within, [weak, reason = std::move(reason)] {
    auto self = weak.lock();
    // The flag is tested as well: a request that was settled in the meantime must not be ended a
    // second time.
    if (!self || !self->phoneRequested_) return;
    Log::info("host: the phone didn't answer (" + reason + ")");
    self->phoneRequested_ = false;
    self->phoneEnded_ = reason;
    self->updatePhoneScreen();
  });
}

// ---- Waking a standing-by phone ----

void PhoneScreenControl::reachPhone() {
  // The phone is chosen anew at each call; if none stands by any more, that already counts as a
  // failed wake.
  const std::optional<PairedDevice> standby = standbyPhone();
  if (!standby) {
    reachFailed_ = true;
    updatePhoneScreen();
    return;
  }
  const std::string id = lowerCased(standby->id);
  const std::string name = printable(standby->name);
  reachFailed_ = false;
  reachingPhone_ = id;
  // Kept apart from reachingPhone_, which linkTakenOver clears: this one outlives the new link, so
  // the phone's first state can still trigger the request to share.
  shareOnLinkDevice_ = id;
  Log::info("host: waking " + name + " to show its screen");
  if (host_.wake) {
    host_.wake(id);
  } else {
    Log::debug("host: no relay to wake the phone");
  }
  reachWork_.cancel();
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  reachWork_ = main_->after(kReachWait, [weak, id, name] {
    auto self = weak.lock();
    // Leaves things alone when the wake was called off, when another phone is being reached by
    // now, or when any link has come up.
    if (!self || self->reachingPhone_ != id || self->state_->link.get()) return;
    Log::info("host: " + name + " didn't link after the wake");
    self->reachingPhone_.reset();
    self->shareOnLinkDevice_.reset();
    self->reachFailed_ = true;
    self->updatePhoneScreen();
  });
  updatePhoneScreen();
}

void PhoneScreenControl::woke(const std::string& device, bool ok) {
  // Success needs no step: the link is still to come, and the timer goes on limiting the wait. An
  // answer for another device is ignored. `device` has to be in the lower-case form that
  // reachPhone passed to wake.
  if (ok || reachingPhone_ != device) return;
  Log::info("host: the phone wasn't standing by any more");
  reachWork_.cancel();
  reachingPhone_.reset();
  shareOnLinkDevice_.reset();
  reachFailed_ = true;
  updatePhoneScreen();
}

// Unlike the timeout and woke(), this does not set reachFailed_, so a phone that still stands by
// goes back to reachable instead of unreachable.
void PhoneScreenControl::cancelReach() {
  reachWork_.cancel();
  reachingPhone_.reset();
  shareOnLinkDevice_.reset();
  updatePhoneScreen();
}

// ---- The phone window ----

void PhoneScreenControl::openPhoneWindow(bool activate) {
  // A window left from a lost link may be about to close by timer; opening it again has to stop
  // that.
  phoneGone_.cancel();
  refreshUnlockStore();
  if (!window_) {
    if (!makeWindow_) {
      Log::debug("host: no phone window in this build; the phone's screen is not shown");
      return;
    }
    // The window is owned by this object, so its callbacks hold this object weakly; a strong
    // reference would keep both alive.
    std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
    window_ = makeWindow_(video_, [weak, main = main_](MsgType type, Bytes payload) {
      sendPhone(main, weak, type, std::move(payload));
    });
    // The factory may return nothing; then no window is shown and phoneWindowOpen is not set.
    if (!window_) return;
    window_->onClose = [weak] {
      if (auto self = weak.lock()) self->phoneWindowClosed();
    };
    window_->onAskAgain = [weak] {
      if (auto self = weak.lock()) self->showPhone();
    };
    window_->onStop = [weak] {
      if (auto self = weak.lock()) self->stopPhone();
    };
    window_->onUnlock = [weak](std::optional<std::string> secret, bool remember) {
      if (auto self = weak.lock()) self->unlockPhone(std::move(secret), remember);
    };
    window_->onForgetUnlock = [weak] {
      if (auto self = weak.lock()) self->forgetPhoneUnlock();
    };
    // Called on the video's queue: only the hop to the main queue happens there.
    video_->setRequestKeyframe(
        [weak, main = main_] { sendPhone(main, weak, MsgType::phoneKeyframe, Bytes{}); });
  }
  // Done for an existing window too, and before show(), so it appears with the current state.
  window_->update(phone(), state_->phoneScreen.get(), state_->link.get().has_value());
  tellWindowLock();
  window_->show(activate);
  state_->phoneWindowOpen = true;
}

void PhoneScreenControl::tellWindowLock() {
  // The line follows the keyring as the remember switch beside it does, which turns on again
  // when the keyring comes back.
  if (notRemembered_ && notRemembered_->unreached && unlockStore_ && unlockStore_->available())
    notRemembered_.reset();
  // Sends the whole lock state at once, so every method that changes part of it ends by calling
  // this. Without a window it does nothing.
  if (window_)
    window_->lockChanged(phoneUnlocking_, phoneUnlockError_, remembered(linkedPhoneId()),
                         rememberedUnread_,
                         notRemembered_ ? std::optional(notRemembered_->sentence) : std::nullopt);
}

void PhoneScreenControl::refreshUnlockStore() {
  // Asks the keyring what it holds; once it answers, the window is told again, since remembered()
  // may have changed.
  if (!unlockStore_) return;
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  unlockStore_->refresh([weak] {
    if (auto self = weak.lock()) self->tellWindowLock();
  });
}

void PhoneScreenControl::closeWindowQuietly() {
  // Closes the window without going through phoneWindowClosed's steps: nothing is sent to the
  // phone and no flag of the showing changes.
  if (!window_) return;
  window_->closeQuietly();
  // Let go a turn later: the window may be closing from inside one of its own calls.
  main_->async([closed = std::move(window_)] {});
  state_->phoneWindowOpen = false;
}

// Frees the window at once, unlike closeWindowQuietly, so it must not be called from inside one of
// the window's own callbacks.
void PhoneScreenControl::closePhoneWindowNow() {
  if (!window_) return;
  window_->closeQuietly();
  window_.reset();
  state_->phoneWindowOpen = false;
}

void PhoneScreenControl::phoneWindowClosed() {
  // The window is calling this from its own onClose, so the last reference is handed to a later
  // turn. Moving it out also leaves window_ null, and the updates below no longer reach the
  // closing window.
  if (window_) main_->async([closed = std::move(window_)] {});
  state_->phoneWindowOpen = false;
  rememberedUnread_ = false;
  if (reachingPhone_) cancelReach();
  reachFailed_ = false;
  auto session = active();
  // The phone is locked again only if this computer unlocked it and it is still sharing and
  // unlocked; a phone its user unlocked is left as it is.
  if (unlockedByMac_ && phone().sharing && !phone().locked) {
    Log::info("host: locking the phone again");
    if (session) {
      session->sendAsync(MsgType::phoneNav, Bytes{static_cast<std::uint8_t>(PhoneNav::lock)});
    }
  }
  unlockedByMac_ = false;
  phoneUnlockError_.reset();
  // Closing the window ends the showing too. The reason is set here, before the phone's next
  // state, so the phone's own reason does not replace it.
  if (phone().sharing || phone().asking || phoneRequested_) {
    if (session) session->sendAsync(MsgType::phoneShare, shareStop());
    phoneRequested_ = false;
    phoneNoAnswer_.cancel();
    phoneEnded_ = "closed";
  }
  updatePhoneScreen();
}

void PhoneScreenControl::debugCommand(const std::string& line) {
  if (commands_) {
    commands_->run(line);
  } else if (window_) {
    window_->debug(line);
  }
}

// ---- The phone's messages ----

void PhoneScreenControl::phoneMessage(const std::shared_ptr<Session>& session, MsgType type,
                                      const Bytes& payload) {
  // May run outside the main queue: of this object's state it touches only the waiting states,
  // under their mutex, and the video. Everything else is posted to the main queue and checked
  // there with isLive.
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  switch (type) {
    case MsgType::phoneState: {
      // Anything but an object (too deep, not JSON at all) reads as {}: a state with defaults.
      PhoneState reported = PhoneState::fromJson(jsonObject(payload));
      {
        // At most one state waits per session. If three arrive before the main queue gets its
        // turn, one task runs and sees only the third; the two before it are never acted on.
        std::lock_guard lock(waitingMutex_);
        const auto waiting =
            std::find_if(waitingStates_.begin(), waitingStates_.end(),
                         [&](const auto& entry) { return entry.first == session; });
        if (waiting != waitingStates_.end()) {
          // The task on its way takes this one instead.
          waiting->second = std::move(reported);
          return;
        }
        waitingStates_.emplace_back(session, std::move(reported));
      }
      // Posted after the lock is released, so a task that starts at once does not wait for it.
      main_->async([weak, session] {
        auto self = weak.lock();
        if (!self) return;
        if (auto state = self->takeWaitingState(session)) {
          self->phoneStateChanged(session, std::move(*state));
        }
      });
      return;
    }
    case MsgType::phoneVideoConfig: {
      PhoneVideoConfig config;
      try {
        config = PhoneVideoConfig::read(payload);
      } catch (const WireError&) {
        return;  // the video keeps its configuration
      }
      // The video is configured here, on the calling queue, so frames that follow find it ready
      // without waiting for the main queue; only the window's copy takes the hop.
      video_->configure(config);
      main_->async([weak, session, config = std::move(config)] {
        auto self = weak.lock();
        if (self && self->isLive(session) && self->window_) self->window_->setConfig(config);
      });
      return;
    }
    case MsgType::phoneVideoFrame: {
      PhoneVideoFrame frame;
      try {
        frame = PhoneVideoFrame::read(payload);
      } catch (const WireError&) {
        // An unreadable frame is dropped and the ones after it are still tried.
        return;
      }
      video_->frame(frame);
      return;
    }
    case MsgType::phoneUnlockResult: {
      const PhoneUnlockResult result = phoneUnlockResultFromPayload(payload);
      main_->async([weak, session, result] {
        auto self = weak.lock();
        if (self && self->isLive(session)) self->phoneUnlocked(result);
      });
      return;
    }
    default:
      return;
  }
}

std::optional<PhoneState> PhoneScreenControl::takeWaitingState(
    const std::shared_ptr<Session>& session) {
  // The lock covers only the removal; the state is acted on after it is released. Erasing the
  // entry makes the next message post a new task.
  std::lock_guard lock(waitingMutex_);
  const auto waiting = std::find_if(waitingStates_.begin(), waitingStates_.end(),
                                    [&](const auto& entry) { return entry.first == session; });
  if (waiting == waitingStates_.end()) return std::nullopt;
  PhoneState state = std::move(waiting->second);
  waitingStates_.erase(waiting);
  return state;
}

// Writes up to three lines, for sharing, lock and display, each only when its own part changed.
// `seen` false marks the first state of a link, for which the sharing line is always written and
// the lock line whenever the lock is known.
void PhoneScreenControl::logState(const PhoneState& next, const PhoneState& old, bool seen) {
  if (!seen || next.sharing != old.sharing || next.asking != old.asking ||
      next.reason != old.reason || next.control != old.control) {
    std::string line = "host: phone ";
    line += next.sharing ? "sharing" : next.asking ? "asking" : "not sharing";
    if (next.reason) line += " (" + printable(*next.reason) + ")";
    line += std::string(" control=") + flag(next.control);
    stateLines_.info(sharingLine, std::move(line));
  }
  if (next.lockKnown && (!seen || next.locked != old.locked)) {
    std::string line = std::string("host: phone ") + (next.locked ? "locked" : "unlocked");
    if (!next.screenOn) line += ", screen off";
    if (next.keepsWhenLocked) line += ", keeps sharing when locked";
    stateLines_.info(lockLine, std::move(line));
  }
  if (next.display && next.display != old.display) {
    const PhoneGeometry& display = *next.display;
    std::string line = "host: phone screen " + std::to_string(display.width) + "x" +
                       std::to_string(display.height) + " corners [";
    for (std::size_t i = 0; i < display.corners.size(); ++i) {
      if (i > 0) line += ", ";
      line += std::to_string(saturating<long long>(display.corners[i]));
    }
    line += "] cutouts " + std::to_string(display.cutouts.size());
    if (display.fold) {
      line += std::string(" hinge ") + (display.fold->horizontal ? "horizontal" : "vertical");
      if (display.fold->halfOpen) line += " half-open";
      if (display.fold->guessed) line += " (guessed)";
    }
    if (next.model) line += " " + printable(*next.model);
    stateLines_.info(screenLine, std::move(line));
  }
}

void PhoneScreenControl::phoneStateChanged(const std::shared_ptr<Session>& session,
                                           PhoneState next) {
  // Tested on the main queue, because the link may have been replaced while the state waited.
  if (!isLive(session)) return;
  // A copy, not a reference: the published state is overwritten below and the steps after it
  // compare old with new.
  const PhoneState old = phone();
  const bool seen = phoneStateSeen_;
  const bool wasSharing = old.sharing;
  state_->phone = next;
  phoneStateSeen_ = true;
  // Kept from the last state that supported sharing, so the defaults set when a link goes away do
  // not erase it.
  if (next.supported) state_->phoneStartsItself = next.startsItself;
  logState(next, old, seen);
  // The window is about to show its lock card: a keyring that started since the window opened
  // can keep the PIN typed there, or may hold one already.
  const bool lockedBefore = seen && old.lockKnown && old.locked;
  if (next.lockKnown && next.locked && !lockedBefore) {
    // A new lock starts afresh: the last lock's refusal, and that the keyring could not give
    // the remembered PIN then, say nothing of this one (the keyring is asked again at the press).
    phoneUnlockError_.reset();
    rememberedUnread_ = false;
    if (window_) refreshUnlockStore();
  }

  // The end of a showing.
  if (next.sharing || next.asking) {
    phoneRequested_ = false;
    phoneNoAnswer_.cancel();
    phoneEnded_.reset();
  } else if (wasSharing) {
    // A reason set on this side, by stopPhone or by closing the window, is kept. Otherwise the
    // phone's reason is used, or the general "stopped" if it gives none.
    if (!phoneEnded_) phoneEnded_ = next.reason.value_or(std::string(PhoneScreen::Reason::stopped));
  } else if (old.asking) {
    // The prompt went away: sharing may still start within a moment.
    if (!phoneEnded_) {
      if (next.reason) {
        phoneEnded_ = next.reason;
      } else {
        // Makes the request pending again, for a shorter purpose: if sharing does not start within
        // kPromptGoneWait, the showing ends as timed out.
        expectAnswer(kPromptGoneWait, std::string(PhoneScreen::Reason::timeout));
      }
    }
  } else if (phoneRequested_ && next.reason && seen) {
    // A refusal: no prompt and no sharing, but a reason. In the first state of a link a reason is
    // not taken as the answer, since it may not belong to this request.
    phoneRequested_ = false;
    phoneNoAnswer_.cancel();
    phoneEnded_ = next.reason;
    if (*next.reason == PhoneScreen::Reason::locked && autoUnlockUntil_ &&
        *autoUnlockUntil_ > main_->clock().now() && next.canUnlock &&
        (remembered(linkedPhoneId()) || !next.secure)) {
      // Used once for each press of show: if the unlock fails and the phone refuses again, this
      // does not repeat itself.
      autoUnlockUntil_.reset();
      updatePhoneScreen();
      // No secret is passed, so unlockPhone takes the remembered one, or sends an empty request
      // when the phone's lock is not secure.
      unlockPhone(std::nullopt, false);
      return;
    }
  }

  // Unlocked after a showing that ended on the lock: ask again.
  if (next.lockKnown && old.locked && !next.locked && window_ &&
      phoneEnded_ == PhoneScreen::Reason::locked && next.supported && !next.sharing &&
      !next.asking && !phoneRequested_) {
    Log::info("host: the phone is unlocked: asking for its screen again");
    // requestPhoneShare can return before it updates anything, so the new state is published
    // first.
    updatePhoneScreen();
    requestPhoneShare();
    return;
  }

  // The first state of a phone this computer woke: ask it to share.
  if (shareOnLinkDevice_ && !seen) {
    const auto id = session->snapshot().deviceId;
    if (id && lowerCased(*id) == *shareOnLinkDevice_) {
      // Spent on the first state of the woken phone even if that phone cannot share, so a later
      // link does not ask on its own. A different phone leaves it in place.
      shareOnLinkDevice_.reset();
      if (next.supported && !next.sharing && !next.asking) {
        updatePhoneScreen();
        requestPhoneShare();
        return;
      }
    }
  }

  if (next.sharing && !wasSharing) {
    // The phone began sharing, so the window opens without being activated.
    openPhoneWindow(false);
    updatePhoneScreen();
  } else if (!next.sharing && openPhoneOnLink_ && next.supported && !next.asking &&
             !openedPhoneForLink_ && !window_) {
    // Once per link: a window the user closes is not opened again by the next state. linkTakenOver
    // clears the flag.
    openedPhoneForLink_ = true;
    // showPhone chooses by the published screen, so this has to come first; with the old one it
    // could still read as connecting and open nothing.
    updatePhoneScreen();
    showPhone();
  } else {
    updatePhoneScreen();
  }
}

// ---- Links ----

void PhoneScreenControl::linkTakenOver() {
  // Clears what belonged to the previous link, so the new phone does not inherit its reason,
  // errors or pending request. shareOnLinkDevice_ is deliberately left out, as the new link may be
  // the woken phone. The screen is not recomputed here; the caller or the next state does that.
  state_->phone = defaultPhoneState();
  openedPhoneForLink_ = false;
  phoneStateSeen_ = false;
  if (reachingPhone_) {
    reachWork_.cancel();
    reachingPhone_.reset();
  }
  reachFailed_ = false;
  phoneRequested_ = false;
  phoneEnded_.reset();
  phoneUnlocking_ = false;
  phoneUnlockError_.reset();
  notRemembered_.reset();
  unlockedByMac_ = false;
  phoneNoAnswer_.cancel();
  // The old link's attempt is over: its secret is not remembered for the new phone.
  phoneUnlockWork_.cancel();
  pendingRemember_.reset();
  usedRememberedUnlock_ = false;
  rememberedUnread_ = false;
  // Keyring answers still on their way carry the old number and are dropped when they arrive.
  ++unlockAttempt_;
}

void PhoneScreenControl::phoneLinkLost() {
  // Read before the state is reset: it decides whether the window closes by itself later.
  const bool wasSharing = phone().sharing;
  state_->phone = defaultPhoneState();
  phoneUnlocking_ = false;
  phoneUnlockWork_.cancel();
  pendingRemember_.reset();
  usedRememberedUnlock_ = false;
  rememberedUnread_ = false;
  ++unlockAttempt_;
  video_->reset();
  phoneRequested_ = false;
  phoneNoAnswer_.cancel();
  // The screen is derived from state_->link, so that has to be cleared before this method is
  // called; otherwise the result is still one of a linked phone.
  updatePhoneScreen();
  if (!window_) return;
  window_->linkLost(wasSharing);
  phoneGone_.cancel();
  // A window that was not showing the phone stays open, for instance one on which the user is
  // waiting for a wake.
  if (!wasSharing) return;
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  phoneGone_ = main_->after(kGoneWindowClose, [weak] {
    auto self = weak.lock();
    // A new link or showing within the wait keeps the window.
    if (!self || self->phone().sharing || self->state_->link.get() || !self->window_) return;
    self->closeWindowQuietly();
  });
}

// ---- Unlock ----

void PhoneScreenControl::unlockPhone(std::optional<std::string> secret, bool remember) {
  const auto id = linkedPhoneId();
  // One attempt at a time: a second call while one runs is ignored and leaves the first one's
  // secret and remember choice alone.
  if (!active() || !id || phoneUnlocking_) return;
  const std::string typed = secret.value_or("");
  usedRememberedUnlock_ = false;
  // Held back until the phone confirms the secret, so a wrong one is never saved. An empty entry
  // is not remembered either.
  pendingRemember_ = remember && !typed.empty() ? std::optional<std::string>(typed) : std::nullopt;
  phoneUnlocking_ = true;
  phoneUnlockError_.reset();
  notRemembered_.reset();
  // Each attempt has its own number, and ending one raises it again. A timer or keyring answer
  // that carries an older number is recognised as late and does nothing.
  const std::uint64_t attempt = ++unlockAttempt_;
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  phoneUnlockWork_.cancel();
  phoneUnlockWork_ = main_->after(kUnlockWait, [weak, attempt] {
    auto self = weak.lock();
    if (self && self->phoneUnlocking_ && self->unlockAttempt_ == attempt) {
      // Silence from the phone or the keyring ends the attempt like a failed result, so the card
      // does not stay busy.
      self->phoneUnlocked(PhoneUnlockResult::failed);
    }
  });
  // A keyring that came after this program is listed now, for the window and the next lock.
  refreshUnlockStore();
  // The keyring is asked only when nothing was typed and the phone has a secure lock; a typed
  // secret always goes out as it is.
  if (typed.empty() && phone().secure && unlockStore_) {
    // The keyring answers later, on the main queue; the request goes out then, within the wait.
    unlockStore_->secret(*id, [weak, attempt](PhoneUnlockStore::Read read) {
      auto self = weak.lock();
      if (!self || !self->phoneUnlocking_ || self->unlockAttempt_ != attempt) return;
      if (read.unreadable) return self->rememberedUnreadable();
      if (read.secret) self->rememberedUnread_ = false;
      // With nothing remembered an empty request goes out, and the phone's answer then decides
      // what the card says.
      self->sendUnlock(read.secret.value_or(""), read.secret.has_value());
    });
  } else {
    sendUnlock(typed, false);
  }
  tellWindowLock();
}

void PhoneScreenControl::rememberedUnreadable() {
  // An empty request would only make the phone say that it needs a PIN.
  Log::info("host: the remembered PIN could not be read; nothing is sent to the phone");
  // Ends the attempt without an error sentence; the window learns of it through rememberedUnread_
  // instead. The timer is stopped and the number raised, so neither can end the attempt again.
  phoneUnlocking_ = false;
  phoneUnlockWork_.cancel();
  ++unlockAttempt_;
  rememberedUnread_ = true;
  tellWindowLock();
}

void PhoneScreenControl::sendUnlock(const std::string& secret, bool fromStore) {
  // Noted so that phoneUnlocked removes a remembered secret only when that one was refused, not
  // when a typed one was.
  usedRememberedUnlock_ = fromStore;
  Log::info(std::string("host: unlocking the phone") + (fromStore ? " (remembered PIN)" : ""));
  // Without a session nothing is sent, and the timer set by unlockPhone ends the attempt.
  if (auto session = active()) {
    session->sendAsync(MsgType::phoneUnlock, PhoneMsg::unlock(secret));
  }
}

void PhoneScreenControl::phoneUnlocked(PhoneUnlockResult result) {
  // Results that come after the timeout, twice, or without a request are ignored.
  if (!phoneUnlocking_) return;
  phoneUnlocking_ = false;
  phoneUnlockWork_.cancel();
  ++unlockAttempt_;
  Log::info("host: phone unlock: " + std::string(phoneUnlockResultName(result)));
  if (const auto id = linkedPhoneId()) {
    if (result == PhoneUnlockResult::ok) {
      // Makes phoneWindowClosed lock the phone again when the window goes.
      unlockedByMac_ = true;
      rememberedUnread_ = false;
      if (pendingRemember_ && unlockStore_) {
        // The name stored with the secret: the one the phone reports, else the link's, else
        // "phone".
        std::string name = "phone";
        if (phone().name) {
          name = *phone().name;
        } else if (const auto& link = state_->link.get()) {
          name = link->name;
        }
        std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
        // A failure is the store's to log, and the lock card's to say (the next lock asks again,
        // and the user sees why). Once kept, the window learns that it is remembered.
        unlockStore_->save(
            *pendingRemember_, *id, name, [weak](std::optional<SecretStore::Refusal> refusal) {
              auto self = weak.lock();
              if (!self) return;
              if (refusal)
                self->notRemembered_ = notKept(notRememberedSentence(*refusal), *refusal);
              self->tellWindowLock();
            });
      }
    } else if ((result == PhoneUnlockResult::wrong || result == PhoneUnlockResult::mismatch) &&
               usedRememberedUnlock_ && unlockStore_) {
      // The remembered secret no longer fits the phone, so it is removed and the next unlock does
      // not repeat it. Timeouts and the other failures say nothing about the secret and leave it
      // stored.
      forgetRemembered(*id);
    }
  }
  // Dropped after every result, failures included; the save above has already taken its copy.
  pendingRemember_.reset();
  usedRememberedUnlock_ = false;
  phoneUnlockError_ = unlockSentence(result);
  tellWindowLock();
}

void PhoneScreenControl::forgetPhoneUnlock() {
  phoneUnlockError_.reset();
  notRemembered_.reset();
  // Without a linked phone or a keyring there is nothing to remove, and only the unread mark is
  // cleared.
  if (const auto id = linkedPhoneId(); id && unlockStore_) {
    forgetRemembered(*id);
  } else {
    rememberedUnread_ = false;
  }
  tellWindowLock();
}

void PhoneScreenControl::forgetRemembered(const std::string& id) {
  std::weak_ptr<PhoneScreenControl> weak = weak_from_this();
  // The window shows the secret as remembered until the keyring has removed it; a removal that
  // failed is said, and the secret stays remembered, as it is in the keyring.
  unlockStore_->forget(id, [weak](std::optional<SecretStore::Refusal> refusal) {
    auto self = weak.lock();
    if (!self) return;
    if (refusal) {
      self->notRemembered_ = notKept(notForgottenSentence(*refusal), *refusal);
    } else {
      // The unread mark goes only once the removal succeeded, since the secret it speaks of is
      // then gone.
      self->rememberedUnread_ = false;
    }
    self->tellWindowLock();
  });
}

}  // namespace tessaranth
