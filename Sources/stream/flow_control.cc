/*
 * Tracks sent frames until they are acknowledged and decides whether another picture may enter the
 * encoder. sent() records a frame, ack() removes it and feeds its round trip into the minimum and
 * smoothed figures, and canSend() turns those figures into a frame limit and a byte limit.
 */
#include "stream/flow_control.h"

#include <algorithm>
#include <cmath>

namespace tessaranth {

void FlowControl::sent(std::uint32_t id, double now, std::int64_t bytes) {
  inflight_.emplace_back(id, Inflight{now, bytes});
}

std::optional<FlowControl::Ack> FlowControl::ack(std::uint32_t id, double now) {
  auto it = std::find_if(inflight_.begin(), inflight_.end(),
                         [&](const auto& entry) { return entry.first == id; });
  if (it == inflight_.end()) return std::nullopt;
  // Copied out because the erase below invalidates `it`.
  const Inflight frame = it->second;
  // Older frames go with it, so a late acknowledgement of one of them changes nothing.
  std::erase_if(inflight_, [&](const auto& entry) {
    return entry.first == id || serialBefore(entry.first, id);
  });
  const double sample = now - frame.sentAt;
  if (now - minRttResetAt_ > 10.0) {
    minRttResetAt_ = now;
    // The new window starts from this sample alone, so a link that has become slower is not judged
    // by an old minimum.
    minRtt_ = sample;
  } else {
    minRtt_ = std::min(sample, minRtt_);
  }
  // 0 means no sample yet. After that, 0.1 s followed by 0.2 s gives 0.115 s.
  srtt_ = srtt_ == 0 ? sample : 0.85 * srtt_ + 0.15 * sample;
  return Ack{sample, frame.bytes};
}

std::int64_t FlowControl::bytes() const {
  std::int64_t sum = 0;
  for (const auto& entry : inflight_) sum += entry.second.bytes;
  return sum;
}

double FlowControl::rtt() const {
  if (minRtt_ > 0 && std::isfinite(minRtt_)) return minRtt_;
  if (srtt_ > 0) return srtt_;
  return 0;
}

int FlowControl::maxInflight(int fps) const {
  const double r = rtt() > 0 ? rtt() : 0.03;
  // At 60 fps and 0.03 s, 2.7 frames round up to 3, plus 2 gives 5.
  const double n = std::ceil(r * fps * 1.5) + 2;
  return static_cast<int>(std::clamp(n, 4.0, 40.0));
}

std::int64_t FlowControl::byteBudget(std::int64_t bitrate) const {
  const double window = rtt() > 0 ? std::max(2 * rtt(), 0.1) : 0.1;
  // Bits to bytes: 40 Mbit/s over a 0.16 s window (80 ms round trip) allows 800,000 bytes.
  const double budget = static_cast<double>(bitrate) * 0.125 * window;
  return std::max<std::int64_t>(static_cast<std::int64_t>(budget), 300'000);
}

bool FlowControl::canSend(int encoding, std::int64_t pendingBytes, int fps,
                          std::int64_t bitrate) const {
  const std::int64_t total = bytes() + pendingBytes;
  if (encoding > 0) return false;
  if (encoding + static_cast<int>(inflight_.size()) >= maxInflight(fps)) return false;
  // With nothing in flight the byte budget is skipped, so a large backlog alone cannot hold back
  // the next picture.
  if (inflight_.empty()) return true;
  return total < byteBudget(bitrate);
}

}  // namespace tessaranth
