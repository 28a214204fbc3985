#include "host/start_limit.h"

#include <algorithm>
#include <map>

namespace tessaranth {

StartLimit::Verdict StartLimit::decide(std::size_t sessions,
                                       const std::vector<Handshake>& handshakes,
                                       const std::string& source) {
  std::map<std::string, std::size_t> held;
  for (const Handshake& handshake : handshakes) ++held[handshake.source];
  const std::size_t own = held[source];
  if (own >= kMaxPerSource) return {Verdict::Kind::refuse, own, 0};
  if (sessions < kMaxSessions) return {};

  std::size_t most = 0;
  for (const auto& [from, count] : held) {
    if (from != source) most = std::max(most, count);
  }
  // A source with nothing pending takes a place even from one that holds a single handshake, so
  // a paired device gets a place whatever the strangers do. A source with handshakes pending takes
  // one only when the sources end up more even than before (counted with its new connection, it
  // still holds fewer than the most); otherwise strangers at a few addresses would take places
  // from each other on every reconnection, each time a new session, without end.
  if (most == 0 || (own > 0 && own + 1 >= most)) return {Verdict::Kind::refuse, own, 0};
  for (std::size_t i = 0; i < handshakes.size(); ++i) {
    if (held[handshakes[i].source] == most) return {Verdict::Kind::makeRoom, 0, i};
  }
  return {Verdict::Kind::refuse, own, 0};  // not reached: some source holds `most`
}

}  // namespace tessaranth
