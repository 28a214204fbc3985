#include "files/send_window.h"

#include <algorithm>

namespace tessaranth {

bool SendWindow::acknowledge(std::uint64_t offset) {
  if (offset <= acked || offset > sent) return false;
  acked = offset;
  return true;
}

void SendWindow::resume(std::uint64_t offset) {
  sent = std::min(size, offset);
  acked = sent;
}

SendLimits SendLimits::forVideo(bool video) {
  if (video) {
    return SendLimits{.chunk = 65'536,
                      .window = 131'072,
                      .backlog = 65'536,
                      .rate = 2'500'000,
                      .bucket = 2 * 65'536};
  }
  return SendLimits{
      .chunk = 262'144, .window = 2'097'152, .backlog = 1'048'576, .rate = 0, .bucket = 0};
}

bool Pacer::take(std::uint64_t length, MonoTime now, const SendLimits& limits) {
  if (!last) {
    tokens = limits.bucket;
  } else {
    const double elapsed = std::max(0.0, toSeconds(now - *last));
    tokens = std::min(tokens + elapsed * limits.rate, limits.bucket);
  }
  last = now;
  if (tokens < static_cast<double>(length)) return false;
  tokens -= static_cast<double>(length);
  return true;
}

std::optional<std::uint64_t> nextChunk(const SendWindow& window, const SendLimits& limits,
                                       std::int64_t pending, Pacer& pacer, MonoTime now) {
  if (window.sent >= window.size) return std::nullopt;
  if (window.inFlight() >= limits.window) return std::nullopt;
  const std::uint64_t length = std::min(window.size - window.sent, limits.chunk);
  // The backlog is the link's last reading, taken on its own queue when it last sent or received:
  // with nothing of the file in flight no acknowledgement comes to take a new one, and a reading
  // taken just before the socket took the last chunks would hold the file until some other
  // record arrives. Without video one chunk then still goes (its acknowledgement brings a fresh
  // reading); beside video the link's records keep the reading fresh.
  const bool stale = window.inFlight() == 0 && !limits.paced();
  if (pending >= limits.backlog && !stale) return std::nullopt;
  if (limits.paced() && !pacer.take(length, now, limits)) return std::nullopt;
  return length;
}

}  // namespace tessaranth
