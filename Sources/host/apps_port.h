#pragma once

#include <memory>

#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

class Session;

// The apps and windows service as the controller feeds it; made on first use.
class AppsPort {
 public:
  virtual ~AppsPort() = default;
  // An app or window request of a session; called on that session's queue, which may reuse
  // `payload`'s storage once this returns.
  virtual void handle(const std::shared_ptr<Session>& session, MsgType type, ByteView payload) = 0;
  // The session went away: its subscriptions go. Main queue.
  virtual void remove(const std::shared_ptr<Session>& session) = 0;
  // Whether a client is linked, for the windows service when it exists (nothing otherwise; the
  // windows service is not made for this). Main queue.
  virtual void setLinked(bool linked) = 0;
};

}  // namespace tessaranth
