#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tessaranth {

// True when frame id `a` comes before `b` in serial-number arithmetic (RFC 1982, 32 bits): ids
// wrap from 2^32 - 1 to 0, and a frame sent after the wrap still counts as newer.
constexpr bool serialBefore(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ahead = b - a;
  return ahead != 0 && ahead < 0x8000'0000u;
}

// The frames in flight and the round-trip figures measured from their acknowledgements, with the
// two admission limits they give: frames in flight (about 1.5 round trips of frames) and bytes
// in flight (two round trips at the current rate). Times are media-clock seconds. Confined to the
// pipeline's queue.
class FlowControl {
 public:
  struct Inflight {
    double sentAt = 0;
    std::int64_t bytes = 0;
  };
  struct Ack {
    double sample = 0;  // this frame's round trip
    std::int64_t bytes = 0;
  };

  explicit FlowControl(double now) : minRttResetAt_(now) {}

  void sent(std::uint32_t id, double now, std::int64_t bytes);
  // A new encoder: frames of the old picture are no longer waited for.
  void clear() { inflight_.clear(); }
  // Removes `id` and every older frame; nothing (and no change) when `id` is not in flight.
  // Updates the minimum round trip (a fresh 10 s window when the last began over 10 s ago) and the
  // smoothed one.
  std::optional<Ack> ack(std::uint32_t id, double now);

  std::size_t count() const { return inflight_.size(); }
  std::int64_t bytes() const;
  // `fps` already capped for the relay.
  int maxInflight(int fps) const;
  std::int64_t byteBudget(std::int64_t bitrate) const;
  // Admission of one more picture into the encoder, given the frames inside it and the transport
  // backlog.
  bool canSend(int encoding, std::int64_t pendingBytes, int fps, std::int64_t bitrate) const;

  double minRtt() const { return minRtt_; }
  double srtt() const { return srtt_; }

 private:
  // The round trip the limits use: the window's minimum, else the smoothed one; 0 with neither.
  double rtt() const;

  std::vector<std::pair<std::uint32_t, Inflight>> inflight_;  // in sending order
  double minRtt_ = std::numeric_limits<double>::infinity();
  double minRttResetAt_;
  double srtt_ = 0;
};

}  // namespace tessaranth
