#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "host/host_state.h"
#include "host/phone_pipe_interpreter.h"
#include "host/phone_screen_port.h"
#include "phone/phone_msg.h"
#include "phone/phone_unlock_store.h"
#include "phone/phone_video.h"
#include "phone/phone_window_port.h"
#include "wire/paced_log.h"
#include "wire/paired_device.h"

namespace tessaranth {

class HostController;
class Session;

// The phone screen feature on the host's side: it shows the linked phone's own screen in the
// phone window and drives the phone from there. It derives the published `phoneScreen` from the
// live link, the phone's reported state and its own bookkeeping; carries out the user's show and
// stop (asking the phone to share, or first waking a phone that stands by at the relay); routes
// the phone's messages (states and unlock answers to the main queue, video straight to the phone
// video); opens the phone window when sharing starts; unlocks the phone with a typed or
// remembered secret; and resets itself when the phone link is lost or taken over.
//
// Every wait (15 s for a share answer, 3 s after the prompt, 30 s for a woken phone, 14 s for an
// unlock answer, 60 s before a lost phone's window closes) is a cancellable timer on the main
// queue that holds the control weakly and checks its condition when it fires. A secret never
// reaches a log or debug line, and one waiting to be remembered is dropped with the attempt.
//
// A phone's states are taken at their latest: a state that arrives while the one before it still
// waits for the main queue replaces it, so a phone that changes its state faster than the main
// queue takes them costs one main-queue turn per turn, not one per message. The state lines are
// paced per kind (sharing, lock, screen) as the decoder's lines are, and the last held line of a
// burst is said when its window ends.
//
// Queue: the main queue, except phoneMessage(), which runs on the sending session's queue and
// hands video to the phone video there and everything else to the main queue.
class PhoneScreenControl final : public PhoneScreenPort,
                                 public std::enable_shared_from_this<PhoneScreenControl> {
 public:
  static constexpr Duration kConnectingTime = std::chrono::seconds(3);
  static constexpr Duration kAnswerWait = std::chrono::seconds(15);
  static constexpr Duration kPromptGoneWait = std::chrono::seconds(3);
  static constexpr Duration kReachWait = std::chrono::seconds(30);
  static constexpr Duration kAutoUnlockWindow = std::chrono::seconds(45);
  static constexpr Duration kUnlockWait = std::chrono::seconds(14);
  static constexpr Duration kGoneWindowClose = std::chrono::seconds(60);

  // What the control uses of the host controller; attached once the controller exists. Each is
  // called on the main queue, except isLive (any thread); an empty one stands for no live
  // session, no live id, no relay.
  struct Host {
    std::function<std::shared_ptr<Session>()> active;
    std::function<bool(const std::string& sessionId)> isLive;
    // Asks the relay to wake a standing-by phone; the answer comes back through woke().
    std::function<void(const std::string& device)> wake;
    std::function<void()> disconnect;
    std::function<void(std::vector<std::filesystem::path>)> sendFiles;
    // For the debug commands: a transfer's cancel by item id, and the window locator.
    std::function<void(const std::string& itemId)> cancelTransfer;
    std::function<std::shared_ptr<AppWindowLocator>()> windows;
  };

  struct Dependencies {
    std::shared_ptr<Executor> main;     // required
    std::shared_ptr<HostState> state;   // required
    std::shared_ptr<PhoneVideo> video;  // required: the one phone video of the process
    // The remembered unlock secrets; nothing: none is remembered.
    std::shared_ptr<PhoneUnlockStore> unlockStore;
    // Makes the phone window; nothing: opening it writes one debug line and nothing opens.
    PhoneWindowPort::Factory makeWindow;
    // TESSARANTH_OPEN_PHONE exists: a phone that links shows its screen by itself.
    bool openPhoneOnLink = false;
    // A variable of the environment, read at each share request; nothing when it is unset.
    std::function<std::optional<std::string>(const std::string& name)> environment;
  };

  // Throws std::invalid_argument without main, state or video.
  static std::shared_ptr<PhoneScreenControl> make(Dependencies dependencies);
  ~PhoneScreenControl() override;
  PhoneScreenControl(const PhoneScreenControl&) = delete;
  PhoneScreenControl& operator=(const PhoneScreenControl&) = delete;

  // The controller's members, each holding it weakly. attach() also makes the debug pipe's
  // commands over them; before it, debug lines go to the phone window only.
  static Host hostOf(const std::shared_ptr<HostController>& controller);
  void attach(Host host);

  // The user's commands (menus, the main window's panel, the phone window, the debug pipe).
  void showPhone();
  void stopPhone();
  // Sends an unlock with the typed secret (nothing or empty: the remembered one for a phone
  // whose lock needs one, else none) and, with `remember`, keeps a typed secret once the phone
  // accepts it. Nothing happens without a live phone or while an attempt waits for its answer.
  // A remembered secret that the keyring cannot give sends nothing: the window asks for it to
  // be typed, and it stays remembered.
  void unlockPhone(std::optional<std::string> secret, bool remember);
  void forgetPhoneUnlock();
  // Closes the window without onClose and lets it go at once: the windows are about to end.
  void closePhoneWindowNow();
  // The paired phone standing by at the relay that a wake would reach.
  std::optional<PairedDevice> standbyPhone() const;

  // The start message of phoneShare for the two variables' values (nothing: unset): action 1,
  // the codecs ("hevc" 2, "h264" 1, else 3), the largest side (0 to 65535, else 0), reserved 0.
  static Bytes shareStart(const std::optional<std::string>& codecs,
                          const std::optional<std::string>& maxSide);
  // The stop message of phoneShare, 00 03 00 00 00.
  static Bytes shareStop();
  // The sentence the phone window shows for an unlock answer; nothing for ok.
  static std::optional<std::string> unlockSentence(PhoneUnlockResult result);
  // The sentence the lock card shows when the keyring did not keep a secret, and why.
  static std::string notRememberedSentence(const SecretStore::Refusal& refusal);
  // The lock card's sentence for a remembered secret that the keyring did not remove.
  static std::string notForgottenSentence(const SecretStore::Refusal& refusal);

  // PhoneScreenPort.
  void updatePhoneScreen() override;
  void linkTakenOver() override;
  void phoneLinkLost() override;
  void phoneMessage(const std::shared_ptr<Session>& session, MsgType type,
                    const Bytes& payload) override;
  void woke(const std::string& device, bool ok) override;
  void debugCommand(const std::string& line) override;
  bool sharing() const override;
  void preview(std::optional<std::string> ended, bool stateSeen) override;

  // Use make(); public for std::make_shared.
  struct Token {};
  PhoneScreenControl(Token, Dependencies dependencies);

 private:
  std::shared_ptr<Session> active() const;
  bool isLive(const std::shared_ptr<Session>& session) const;
  std::optional<std::string> linkedPhoneId() const;
  bool remembered(const std::optional<std::string>& id) const;
  const PhoneState& phone() const { return state_->phone.get(); }

  void reachPhone();
  void cancelReach();
  void requestPhoneShare();
  void expectAnswer(Duration within, std::string reason);
  void openPhoneWindow(bool activate);
  void phoneWindowClosed();
  // Queues the message for the session that is live when it runs; without one it is dropped.
  static void sendPhone(const std::shared_ptr<Executor>& main,
                        const std::weak_ptr<PhoneScreenControl>& weak, MsgType type, Bytes payload);
  void closeWindowQuietly();
  void tellWindowLock();
  // Lets the unlock store read its list again when the keyring could not be read before (when
  // the window opens, when the phone locks while it is open, when an unlock starts); the window
  // hears what changed.
  void refreshUnlockStore();
  // The keyring could not give the remembered secret: the attempt ends with nothing sent.
  void rememberedUnreadable();
  // Asks the keyring to remove the phone's secret; the window hears how that went.
  void forgetRemembered(const std::string& id);

  // The latest state of `session` that waits for the main queue, taken from the waiting ones.
  std::optional<PhoneState> takeWaitingState(const std::shared_ptr<Session>& session);
  void phoneStateChanged(const std::shared_ptr<Session>& session, PhoneState state);
  enum StateLine { sharingLine, lockLine, screenLine };
  void logState(const PhoneState& next, const PhoneState& old, bool seen);
  void sendUnlock(const std::string& secret, bool fromStore);
  void phoneUnlocked(PhoneUnlockResult result);

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<HostState> state_;
  const std::shared_ptr<PhoneVideo> video_;
  const std::shared_ptr<PhoneUnlockStore> unlockStore_;
  const PhoneWindowPort::Factory makeWindow_;
  const bool openPhoneOnLink_;
  const std::function<std::optional<std::string>(const std::string&)> environment_;
  Host host_;
  // The debug pipe's interpreter over this control and the host; made by attach().
  std::optional<PhonePipeInterpreter> commands_;

  // Main queue.
  std::shared_ptr<PhoneWindowPort> window_;
  TimerHandle phoneGone_;
  bool openedPhoneForLink_ = false;
  bool phoneStateSeen_ = false;
  bool phoneRequested_ = false;
  TimerHandle phoneNoAnswer_;
  std::optional<std::string> phoneEnded_;
  std::optional<std::string> reachingPhone_;
  TimerHandle reachWork_;
  bool reachFailed_ = false;
  std::optional<std::string> shareOnLinkDevice_;
  std::optional<MonoTime> autoUnlockUntil_;
  bool phoneUnlocking_ = false;
  std::optional<std::string> phoneUnlockError_;
  // Why the last secret was not remembered (or not forgotten), until the next attempt or a forget.
  struct NotKept {
    std::string sentence;
    // It says that the keyring can't be reached: it goes once the keyring is there again.
    bool unreached = false;
  };
  std::optional<NotKept> notRemembered_;
  // The line `sentence`, given for `refusal`.
  static NotKept notKept(std::string sentence, const SecretStore::Refusal& refusal);
  TimerHandle phoneUnlockWork_;
  std::optional<std::string> pendingRemember_;
  bool usedRememberedUnlock_ = false;
  // The keyring could not give the remembered secret: the window asks for it to be typed until
  // the phone unlocks, a new lock starts, the secret is forgotten or read, or the window or the
  // link ends.
  bool rememberedUnread_ = false;
  bool unlockedByMac_ = false;
  // Counts unlock attempts and what ends them (link loss, take-over), so that a remembered
  // secret that arrives for an attempt that is over is dropped.
  std::uint64_t unlockAttempt_ = 0;
  // The phone's state lines, paced per kind: the phone decides how often they come.
  PacedLog stateLines_{*main_, 3};

  // The states that wait for the main queue, the latest per session; each has one main-queue
  // task on its way. Any thread, under the mutex.
  std::mutex waitingMutex_;
  std::vector<std::pair<std::shared_ptr<Session>, PhoneState>> waitingStates_;
};

}  // namespace tessaranth
