#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace tessaranth {

// How fast the peer of a link takes what this end sends, as its acknowledgements tell, and so
// how much a sender may keep ahead of what it sends later: a fraction of a second of it. Only an
// interval over which records waited for their turn all along is a measure (a link with little
// to send says nothing of what it could take); an interval in which nothing was acknowledged is
// the send watch's to judge, not a rate. A value on its owner's queue; not thread-safe.
class SendRate {
 public:
  // What a sender keeps ahead of a control record: this long of sending.
  static constexpr Duration kAhead = std::chrono::milliseconds(250);

  // Starts over at `now` with `acknowledged` bytes so far; no rate is known then.
  void start(MonoTime now, std::uint64_t acknowledged);
  // A look at `now`: `acknowledged` bytes so far, `backlogged` whether records wait for their
  // turn now. The interval since the last look measures when they waited at both looks.
  void tick(MonoTime now, std::uint64_t acknowledged, bool backlogged);

  std::optional<double> bytesPerSecond() const { return rate_; }
  // kAhead of sending at the rate, or nothing before the first measure.
  std::optional<std::size_t> ahead() const;

 private:
  MonoTime last_{};
  std::uint64_t acknowledged_ = 0;
  bool backlogged_ = false;
  std::optional<double> rate_;
};

}  // namespace tessaranth
