#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "platform/monitor.h"
#include "session/file_link.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// One linked peer as the host's services (apps, windows, statistics) see it: who it is, how to
// send to it, how much its link holds back, and how to make its stream follow a window. The host
// session implements it; tests drive the services through a recording double. The services keep
// it weakly, as a session may go at any moment. Every operation may be called from any thread and
// returns at once.
class ServiceLink {
 public:
  virtual ~ServiceLink() = default;

  // Identity of the link (a random UUID): the key of every subscription and watcher.
  const std::string id;
  // The peer's address for log lines, already made printable.
  const std::string remote;
  // Whether the link goes through the relay.
  const bool relayed;

  // Queues one record (type and payload); records handed over one after another leave in order.
  // Dropped when the link is not, or no longer, established.
  virtual void sendAsync(MsgType type, Bytes payload) = 0;
  // The bytes waiting on the link and whether video streams, from an atomic backlog and a
  // snapshot: no hop onto the session's queue.
  virtual FileLink::Pressure filePressure() const = 0;
  // A window with this frame (root coordinates) on `display` came forward: the stream follows
  // when the peer's settings allow, and the pointer goes to the window.
  virtual void follow(DisplayId display, double frameX, double frameY, double frameWidth,
                      double frameHeight) = 0;
  // The services acted on process `app`: `after` from now the stream moves to the display of its
  // front window, looking again for at most `wait` more.
  virtual void follow(std::int32_t app, Duration after, Duration wait) = 0;

 protected:
  ServiceLink(std::string id, std::string remote, bool relayed)
      : id(std::move(id)), remote(std::move(remote)), relayed(relayed) {}
};

}  // namespace tessaranth
