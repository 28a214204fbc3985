#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"

namespace tessaranth {

// What the listener remembers of the sources whose handshakes ended without finishing: given way,
// past the deadline, or failed. Each such end is a strike against its source. From the second
// strike on the source waits before the listener takes a connection from it again, twice as long
// with each further strike up to kLongestWait, and strikes wear off one per kForgive of quiet.
// A stranger that reconnects as soon as it is closed thus spends most of its time refused at the
// door, where it costs an accept and a close but no session and no key pair, and a source with
// strikes never takes a place from one with fewer (StartLimit). One failed attempt of a paired
// device (a wrong key, a handshake that gave way) costs it nothing but that strike.
//
// Sources are chosen by whoever connects, so the table holds at most kMaxSources: a full table
// drops the source with the fewest strikes left, the longest quiet first. Pure: the caller passes
// the time. One owner's queue.
class SourcePenalties {
 public:
  static constexpr std::size_t kMaxSources = 1024;
  static constexpr Duration kFirstWait = std::chrono::seconds(1);
  static constexpr Duration kLongestWait = std::chrono::seconds(60);
  static constexpr Duration kForgive = std::chrono::seconds(30);

  // A handshake from `source` ended at `now` without finishing.
  void strike(const std::string& source, MonoTime now);
  // How long `source` still waits at `now`; nothing when it may connect.
  std::optional<Duration> waiting(const std::string& source, MonoTime now);
  // The strikes `source` holds at `now`, those worn off taken away.
  std::size_t strikes(const std::string& source, MonoTime now);
  // How many sources the table holds.
  std::size_t size() const { return sources_.size(); }

 private:
  struct Record {
    std::size_t strikes = 0;
    MonoTime since;  // the last strike, or the last moment one wore off
    MonoTime until;  // the end of its wait; at or before `since` when it has none
  };
  using Sources = std::map<std::string, Record>;

  // The record of `source` with the strikes worn off by `now`; end() once nothing is left of it.
  Sources::iterator current(const std::string& source, MonoTime now);
  static void wearOff(Record& record, MonoTime now);
  void makeRoom(MonoTime now);

  Sources sources_;
};

}  // namespace tessaranth
