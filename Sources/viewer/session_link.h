#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "session/file_link.h"
#include "viewer/viewer_link_state.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// What a viewer session needs of its link to the host: the self-repairing `ViewerLink` in the
// product, a scripted double in the session's tests. It is also the session's file centre's
// `FileLink` (send(op) goes out as 0x70 + op). Every call may come from any thread.
class SessionLink : public FileLink {
 public:
  struct Callbacks {
    std::function<void(const ViewerLinkState&)> onState;             // on the main queue
    std::function<void(std::uint8_t type, Bytes payload)> onRecord;  // on the link's queue
    std::function<void(bool relayed)> onOnline;                      // on the link's queue
    std::function<void()> onOffline;                                 // on the link's queue
  };
  // How far a watched record on its way has got: bytes of it the host acknowledged, of its size.
  struct Upload {
    std::uint64_t done = 0;
    std::uint64_t size = 0;
    bool operator==(const Upload&) const = default;
  };
  // The smoothed round trip and the bytes received in the last tick, read as one pair.
  struct Liveness {
    double rttMs = 0;
    std::int64_t rxRate = 0;
  };

  // Set once, before start().
  virtual void setCallbacks(Callbacks callbacks) = 0;
  virtual void start() = 0;
  // For good; with `end` the host is told first (an `end` record).
  virtual void stop(bool end) = 0;
  using FileLink::send;
  virtual void send(MsgType type, Bytes payload) = 0;
  // As send, and `settled` learns, on the link's queue, whether the record reached the host (all
  // of it acknowledged) or was cut off by the transport dropping first, or never sent at all for
  // want of a link. By default it counts as reached once handed over.
  virtual void sendWatched(MsgType type, Bytes payload, std::function<void(bool reached)> settled) {
    send(type, std::move(payload));
    if (settled) settled(true);
  }
  // The oldest watched record not yet through, as of the link's last tick; nothing when none is.
  virtual std::optional<Upload> upload() const { return std::nullopt; }
  // Sends none of the watched records not yet through: one that has not begun to go is dropped;
  // one under way in pieces ends the link, which links again (the host takes no other record
  // between a record's pieces). Each is settled as not reached.
  virtual void stopWatched() {}
  virtual void setVideoOnScreen(bool onScreen) = 0;
  // The host announces the closes it makes itself with "bye" (its "takeover" capability).
  virtual void setHostSaysBye(bool says) = 0;
  // The host of the current link takes large records in pieces (its "pieces" capability). On
  // the link's queue (from onRecord).
  virtual void setHostTakesPieces(bool /*takes*/) {}
  // Closes the current transport as if the route had dropped (the debug command pipe).
  virtual void dropForTest() = 0;
  // Host clock minus ours in microseconds, for the video decoder.
  virtual std::int64_t offset() const = 0;
  virtual Liveness liveness() const = 0;
  // How long the host has been silent: the time since the link last heard anything from it (any
  // record, the clock echo included), on the link's clock. Meaningful while online.
  virtual Duration silence() const = 0;
  // Whether the link's attempts go through the relay too (the host's room on the relay is
  // stored and the relay route is not ruled out); otherwise only direct routes are tried.
  virtual bool triesRelay() const = 0;
};

}  // namespace tessaranth
