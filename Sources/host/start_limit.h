#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessaranth {

// The listener's rule for connections that have not proved who they are yet. A stranger that
// reopens its connections as fast as the handshake deadline ends them must not keep a paired
// device out, however many sources it speaks from (one machine on a dual-stack LAN is an IPv4
// address, a link-local and a global IPv6 address without any spoofing), while a device that
// finished its handshake is never closed to make room for anyone.
//
// So: one source holds at most half the sessions in unfinished handshakes. When every session is
// taken, the oldest unfinished handshake of the source holding the most gives way to a new
// connection whose source holds none yet, and to one whose source, counted with it, would still
// hold fewer than that; any other is refused. A paired device finishes in milliseconds and holds
// nothing else, so it gets in on every try and never gives way while the strangers come from
// fewer addresses than there are sessions; strangers at a few addresses settle into even shares
// instead of taking places from each other on every reconnection. Finished sessions (and
// relayed channels, which have no source) never give way; with only those, a further connection
// is refused. Pure.
class StartLimit {
 public:
  static constexpr std::size_t kMaxSessions = 8;
  static constexpr std::size_t kMaxPerSource = kMaxSessions / 2;

  // One session whose handshake has not finished: the owner's id for it and its source (see
  // connectionSource()).
  struct Handshake {
    std::string id;
    std::string source;
    bool operator==(const Handshake&) const = default;
  };

  struct Verdict {
    enum class Kind { admit, refuse, makeRoom };
    Kind kind = Kind::admit;
    // refuse: the unfinished handshakes the newcomer's source holds already.
    std::size_t unfinished = 0;
    // makeRoom: the index in `handshakes` of the one that gives way.
    std::size_t room = 0;
    bool operator==(const Verdict&) const = default;
  };

  // What becomes of a new connection from `source` while the owner holds `sessions` sessions
  // (established or not, relayed ones included), of which `handshakes` (oldest first) are
  // unfinished and came from the listener.
  static Verdict decide(std::size_t sessions, const std::vector<Handshake>& handshakes,
                        const std::string& source);
};

}  // namespace tessaranth
