#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "phone/phone_msg.h"
#include "phone/phone_screen.h"
#include "phone/phone_video.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// The phone window as the phone screen control drives it: it shows the phone's state, the
// feature's state and the unlock progress, shows the phone video around the phone's frame, and
// reports the user's actions through five callbacks. The control makes one through a Factory
// when the user opens the phone screen, handing it the phone video and a send function that
// delivers phone messages to whichever link is live when they go out.
//
// Main queue: every member is called there, and the window calls its callbacks and the send
// function there.
class PhoneWindowPort {
 public:
  using Send = std::function<void(MsgType type, Bytes payload)>;
  using Factory =
      std::function<std::shared_ptr<PhoneWindowPort>(std::shared_ptr<PhoneVideo> video, Send send)>;

  virtual ~PhoneWindowPort() = default;

  // The phone's last state, the feature's state and whether a link is live.
  virtual void update(const PhoneState& state, const PhoneScreen& screen, bool linked) = 0;
  // The unlock progress: an attempt under way, the sentence of the last failed one, whether a
  // secret is remembered for the live phone, whether the keyring could not give it (it is
  // typed this time instead), and the sentence saying why the last secret to remember was not
  // kept.
  virtual void lockChanged(bool unlocking, const std::optional<std::string>& error, bool remembered,
                           bool rememberedUnreadable,
                           const std::optional<std::string>& notRemembered) = 0;
  // Enables the video and brings the window to the front; `activate` also makes this
  // application active and the window key, otherwise the window is only ordered to the front.
  virtual void show(bool activate) = 0;
  // The link with the phone was lost; `sharing`: the phone shared its screen until then.
  virtual void linkLost(bool sharing) = 0;
  // The phone's new video configuration; the window reshapes its frame to it.
  virtual void setConfig(const PhoneVideoConfig& config) = 0;
  // Closes the window without calling onClose.
  virtual void closeQuietly() = 0;
  // One test command for the window's input (touches, keys, text, navigation, placement).
  virtual void debug(const std::string& line) = 0;
  // The window system's number of the window, 0 while it has none.
  virtual std::uint64_t windowNumber() const = 0;

  // The user's actions; empty ones do nothing.
  std::function<void()> onClose;  // the user closed the window
  std::function<void()> onAskAgain;
  std::function<void()> onStop;
  // The lock card's unlock: the typed secret (nothing: none typed) and whether to remember it.
  std::function<void(std::optional<std::string> secret, bool remember)> onUnlock;
  std::function<void()> onForgetUnlock;
};

}  // namespace tessaranth
