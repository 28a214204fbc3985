#pragma once

#include <memory>

#include "session/service_link.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth {

// The windows service as the apps service feeds it: made by the first window message of any
// peer, then handed every window request (0x8a-0x8e, already parsed: anything but a JSON object
// reads as {}), every peer that goes, and whether a client is linked. Main queue.
class WindowsPort {
 public:
  virtual ~WindowsPort() = default;
  virtual void handle(const std::shared_ptr<ServiceLink>& link, MsgType type,
                      const JsonValue& request) = 0;
  virtual void remove(const ServiceLink& link) = 0;
  virtual void setLinked(bool linked) = 0;
};

}  // namespace tessaranth
