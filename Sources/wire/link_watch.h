#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "wire/read_hold.h"
#include "wire/send_progress.h"
#include "wire/send_watch.h"
#include "wire/silence_watch.h"

namespace tessaranth {

class FrameTransport;

// The one liveness rule of a link, the same at both ends (the host's session, the viewer's link
// to its host), judged at each tick of the end's watchdog on the link's queue. A peer is closed
// on one of two grounds, never blamed for what has not reached it:
// - stuck: something waits to be sent to it (in the link's queue, or unacknowledged in the
//   network) and none of it has been acknowledged for the stuck limit. Whether this end reads the
//   peer meanwhile does not matter: a hold of this end's own making (too much waits for the peer,
//   or its records wait to be handled) stops the silence clock only.
// - silent: nothing of it arrived for the silence limit, counted only over time in which the peer
//   could have answered: not while this end held reading it, nor while this end's own bytes were
//   still on their way to it and being acknowledged (its answers wait behind what it is sent),
//   nor the lateness of a tick the host's own work held up (SilenceWatch, SendWatch).
// Stuck is judged first: a peer that takes nothing and says nothing is stuck, its silence only
// its consequence. A peer whose TCP shows a shut window (its buffers full) after it acknowledged
// some of what waits is a slow link's far end, not a stuck one: its acknowledgements come in steps
// seconds apart as it drains, and it is held to kShutWindowStuck instead. A value on its owner's
// queue; not thread-safe.
class LinkWatch {
 public:
  enum class Ground : std::uint8_t { none, silent, stuck };
  struct Limits {
    Duration silent;
    Duration stuck;
  };
  // What the watchdog reads of the transport at a tick.
  struct Look {
    // Every byte of the peer that reached this end (arrivedBytes), or nothing while only whole
    // frames count (a handshake).
    std::optional<std::uint64_t> arrived;
    ReadHoldState hold;
    // Not yet taken by the network.
    std::size_t pending = 0;
    SendProgress progress;
  };
  // What a tick found.
  struct Verdict {
    Ground ground = Ground::none;
    // The limit passed, for the log line.
    Duration limit{};
    // What waited for the peer: in the link's queue, or sent and not yet acknowledged.
    std::uint64_t waiting = 0;

    bool closes() const { return ground != Ground::none; }
    // The limit in whole seconds.
    long long limitSeconds() const;
    // "stuck for 8s (nothing sent to it was acknowledged)" or "silent for 8s".
    std::string reason() const;
  };
  // Why a stuck peer is stuck, for the log lines of both ends.
  static constexpr const char* kStuckWhy = "nothing sent to it was acknowledged";

  // Every time limit of an established link at the host, side by side (the viewer holds its host
  // to 6 s on both grounds). None is shorter than the idle one: a record under way, or a wait
  // for room, never ends a link sooner than a peer that sends nothing at all would be.
  // Nothing of the peer arrives: the silent ground (Session).
  static constexpr Duration kHostSilent = std::chrono::seconds(8);
  // Nothing sent to the peer is acknowledged: the stuck ground (Session).
  static constexpr Duration kHostStuck = std::chrono::seconds(8);
  // A record holding room does not move while the link sends other records (RecordInbox).
  static constexpr Duration kRecordStalled = kHostSilent;
  // One wait for room in the host's read budget, from its start (RecordInbox).
  static constexpr Duration kRoomWait = kHostSilent;
  // The stuck limit for a peer draining behind a shut window.
  static constexpr Duration kShutWindowStuck = std::chrono::seconds(60);

  explicit LinkWatch(Duration interval) : silence_(interval), sending_(interval) {}

  // What `transport` shows now; `arrivedCounts`: its arrived bytes count as heard.
  static Look look(const FrameTransport& transport, bool arrivedCounts = true);

  // Starts watching at `now` with the counts so far.
  void start(MonoTime now, std::uint64_t arrived = 0, std::uint64_t acknowledged = 0);
  // A whole frame was handed over (SilenceWatch::heard).
  void heard(MonoTime now, std::uint64_t received = 0) { silence_.heard(now, received); }
  // A tick at `now`: both clocks look, so that each knows what moved since its last look.
  Verdict tick(MonoTime now, const Look& look, Limits limits);

  MonoTime lastHeard() const { return silence_.lastHeard(); }
  std::uint64_t waiting() const { return sending_.waiting(); }

 private:
  SilenceWatch silence_;
  SendWatch sending_;
};

}  // namespace tessaranth
