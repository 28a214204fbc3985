#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/x_connection.h"

namespace tessaranth {

// The capture's X connection to one display, kept open between the streams that capture it: a
// stream's start finds the connection made and its extensions checked. One idle connection at
// most is kept; it watches nothing (the grabber that used it ended its watches), so the server
// sends it nothing while it waits. Any thread.
class CaptureConnections {
 public:
  // `displayName` empty: the session's display.
  explicit CaptureConnections(std::string displayName) : displayName_(std::move(displayName)) {}

  // The idle connection, or a new one.
  XConnection::Result<std::unique_ptr<XConnection>> take();
  // Keeps `connection` for the next take (a failed one is closed).
  void giveBack(std::unique_ptr<XConnection> connection);

 private:
  std::string displayName_;
  std::mutex mutex_;
  std::unique_ptr<XConnection> idle_;
};

}  // namespace tessaranth
