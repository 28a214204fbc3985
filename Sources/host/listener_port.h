#pragma once

#include <string>

namespace tessaranth {

// The TCP listener with its advertisement, as the controller starts and cancels it. It hands
// each accepted connection to HostController::accept() on the main queue, and writes the
// `listening` and `lastError` values it was given. Main queue.
class ListenerPort {
 public:
  virtual ~ListenerPort() = default;
  // Starts listening (retrying on failure by itself).
  virtual void start() = 0;
  // Stops listening and advertising.
  virtual void cancel() = 0;
  // A connection it handed over, from `source` (its connectionSource()), ended in its handshake:
  // past the deadline, failed, or closed by the peer. The listener holds that against the source.
  virtual void handshakeFailed(const std::string& source) = 0;
};

}  // namespace tessaranth
