/*
 * Keeps strikes and a wait per source in one table. No timer runs: strikes wear off when a record
 * is next looked up or when a full table is searched for room, so even the queries change the
 * table and may erase from it.
 */
#include "host/source_penalties.h"

#include <algorithm>
#include <tuple>

namespace tessaranth {

void SourcePenalties::strike(const std::string& source, MonoTime now) {
  auto found = current(source, now);
  if (found == sources_.end()) {
    if (sources_.size() >= kMaxSources) makeRoom(now);
    // Starts with no strikes and a wait that is already over; the strike itself is counted below.
    found = sources_.emplace(source, Record{0, now, now}).first;
  }
  Record& record = found->second;
  ++record.strikes;
  record.since = now;
  if (record.strikes < 2) return;
  // Doubling from the second strike; the shift is bounded before it could overflow.
  const std::size_t doublings = std::min<std::size_t>(record.strikes - 2, 16);
  // The second strike waits 1 s, the third 2 s, the seventh 32 s; the eighth would give 64 s and
  // is held to 60.
  const Duration wait =
      std::min<Duration>(kFirstWait * (std::int64_t{1} << doublings), kLongestWait);
  // A wait already running is never shortened.
  record.until = std::max(record.until, now + wait);
}

std::optional<Duration> SourcePenalties::waiting(const std::string& source, MonoTime now) {
  const auto found = current(source, now);
  if (found == sources_.end() || found->second.until <= now) return std::nullopt;
  return found->second.until - now;
}

std::size_t SourcePenalties::strikes(const std::string& source, MonoTime now) {
  const auto found = current(source, now);
  return found == sources_.end() ? 0 : found->second.strikes;
}

SourcePenalties::Sources::iterator SourcePenalties::current(const std::string& source,
                                                            MonoTime now) {
  const auto found = sources_.find(source);
  if (found == sources_.end()) return found;
  wearOff(found->second, now);
  // A record goes only when its strikes and its wait are both over.
  if (found->second.strikes == 0 && found->second.until <= now) {
    sources_.erase(found);
    return sources_.end();
  }
  return found;
}

void SourcePenalties::wearOff(Record& record, MonoTime now) {
  if (now <= record.since) return;
  const auto quiet = static_cast<std::size_t>((now - record.since) / kForgive);
  const std::size_t gone = std::min(quiet, record.strikes);
  record.strikes -= gone;
  // Moves on by whole periods only, so the remainder still counts: 70 s of quiet takes two strikes
  // from three and leaves 10 s towards the last.
  record.since += kForgive * static_cast<std::int64_t>(gone);
}

void SourcePenalties::makeRoom(MonoTime now) {
  auto least = sources_.end();
  for (auto it = sources_.begin(); it != sources_.end(); ++it) {
    // Worn off first, so that sources are compared by what they hold now, not at their last
    // lookup.
    wearOff(it->second, now);
    if (least == sources_.end() || std::tie(it->second.strikes, it->second.since) <
                                       std::tie(least->second.strikes, least->second.since)) {
      least = it;
    }
  }
  if (least != sources_.end()) sources_.erase(least);
}

}  // namespace tessaranth
