#pragma once

#include <memory>

#include "wire/bytes.h"

namespace tessaranth {

class Session;

// The system statistics service as the controller feeds it; made on first use.
class StatsPort {
 public:
  virtual ~StatsPort() = default;
  // A statistics request of a session; called on that session's queue.
  virtual void handle(const std::shared_ptr<Session>& session, const Bytes& payload) = 0;
  // The session stops watching (it went away). Main queue.
  virtual void stopWatching(const std::shared_ptr<Session>& session) = 0;
};

}  // namespace tessaranth
