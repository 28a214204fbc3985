#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

class Session;

// The phone screen feature as the session and relay handling reach it. Main queue unless said.
class PhoneScreenPort {
 public:
  virtual ~PhoneScreenPort() = default;
  // The feature's states may have changed (a take-over, standing-by phones, a link refresh).
  virtual void updatePhoneScreen() = 0;
  // A new live link: the per-link phone state goes back to its start (the default phone state,
  // not opened for this link, no state seen, no reach under way, no request, no unlock).
  virtual void linkTakenOver() = 0;
  // The live link closed; `active` and `link` are already cleared.
  virtual void phoneLinkLost() = 0;
  // A phone message (state, video configuration, video frame, unlock answer) of any session,
  // on that session's queue; the feature moves to the main queue itself and checks there that
  // the session is still the live one.
  virtual void phoneMessage(const std::shared_ptr<Session>& session, MsgType type,
                            const Bytes& payload) = 0;
  // The relay's answer to a wake request.
  virtual void woke(const std::string& device, bool ok) = 0;
  // One line of the phone debug command pipe.
  virtual void debugCommand(const std::string& line) = 0;
  // The published phone state says the phone shares its screen now.
  virtual bool sharing() const = 0;
  // The snapshot command's sample situation: no share request under way, the last showing's end
  // set to `ended` (nothing: cleared) and, with `stateSeen`, the live phone counted as having
  // reported its state (false leaves that as it was). The caller recomputes the feature's state
  // with updatePhoneScreen() afterwards. A feature without previews does nothing.
  virtual void preview(std::optional<std::string> /*ended*/, bool /*stateSeen*/) {}
};

}  // namespace tessaranth
