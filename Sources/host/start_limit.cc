#include "host/start_limit.h"

#include <map>
#include <optional>
#include <utility>

namespace tessaranth {

StartLimit::Verdict StartLimit::decide(std::size_t sessions,
                                       const std::vector<Handshake>& handshakes,
                                       const std::string& source,
                                       const std::map<std::string, std::size_t>& strikes) {
  std::map<std::string, std::size_t> held;
  for (const Handshake& handshake : handshakes) ++held[handshake.source];
  const std::size_t own = held[source];
  if (own >= kMaxPerSource) return {Verdict::Kind::refuse, own, 0};
  if (sessions < kMaxSessions) return {};

  const auto strikesOf = [&strikes](const std::string& from) {
    const auto found = strikes.find(from);
    return found == strikes.end() ? std::size_t{0} : found->second;
  };
  // The source that gives way: the most strikes, then the most handshakes held. Strikes first,
  // so a stranger that has already lost handshakes never takes the place of a device that has
  // not, however the places are shared.
  std::optional<std::pair<std::size_t, std::size_t>> worst;
  for (const auto& [from, count] : held) {
    if (from == source || count == 0) continue;
    const std::pair key{strikesOf(from), count};
    if (!worst || key > *worst) worst = key;
  }
  if (!worst) return {Verdict::Kind::refuse, own, 0};
  const std::size_t mine = strikesOf(source);
  // Between sources of as many strikes, a source with nothing pending takes a place even from
  // one that holds a single handshake, and one with handshakes pending only when the sources end
  // up more even than before (counted with its new connection, it still holds fewer); otherwise
  // strangers at a few addresses would take places from each other on every reconnection, each
  // time a new session, without end.
  const bool takes =
      mine < worst->first || (mine == worst->first && (own == 0 || own + 1 < worst->second));
  if (!takes) return {Verdict::Kind::refuse, own, 0};
  for (std::size_t i = 0; i < handshakes.size(); ++i) {
    const std::string& from = handshakes[i].source;
    if (from != source && std::pair{strikesOf(from), held[from]} == *worst) {
      return {Verdict::Kind::makeRoom, 0, i};
    }
  }
  return {Verdict::Kind::refuse, own, 0};  // not reached: some source is the worst
}

}  // namespace tessaranth
