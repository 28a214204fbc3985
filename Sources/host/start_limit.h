#pragma once

#include <cstddef>
#include <map>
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
// taken, one unfinished handshake of another source may give way to a new connection: the oldest
// of the source with the most strikes (SourcePenalties), and among those the most handshakes. It
// gives way to a newcomer with fewer strikes; with as many, to one whose source holds none yet,
// or one whose source, counted with it, would still hold fewer; any other is refused. A stranger
// whose handshake gave way thus has a strike more than those holding places and cannot take one
// back at once, which is what kept a paired device out when the strangers came from as many
// sources as there were places: the source that had just lost its place held none and took the
// oldest, soon the device's own. A paired device finishes in milliseconds with no strikes, so it
// gets in and is not the one that gives way while the strangers hold strikes; strangers at a few
// addresses settle into even shares instead of taking places from each other on every
// reconnection. Finished sessions (and relayed channels, which have no source) never give way;
// with only those, a further connection is refused. Pure.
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
  // unfinished and came from the listener. `strikes` holds the sources' strikes; one missing has
  // none.
  static Verdict decide(std::size_t sessions, const std::vector<Handshake>& handshakes,
                        const std::string& source,
                        const std::map<std::string, std::size_t>& strikes = {});
};

}  // namespace tessaranth
