#pragma once

#include <memory>

#include "services/apps_msg.h"
#include "session/service_link.h"
#include "wire/msg_type.h"

namespace tessaranth {

// What carries out the app actions (activate, open, hide, quit, new window, raise: 0x84-0x89)
// for the apps service, which parses each request and hands it over. It answers the asking peer
// with exactly one `appResult`. Main queue.
class AppActionsPort {
 public:
  virtual ~AppActionsPort() = default;
  // Taken whole: a request's texts come from the peer and may be long, and one that waits for
  // its answer keeps them.
  virtual void act(const std::shared_ptr<ServiceLink>& link, MsgType type, AppRequest request) = 0;
};

}  // namespace tessaranth
