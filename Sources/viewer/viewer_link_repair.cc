// The viewer link's repair and liveness: the tick with its ping and silence check, the clock echo,
// what a drop and a failed race lead to, the back-off, the test for a direct route while on the
// relay, and the reactions to network changes and wakes. All on the link's queue.

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/client_handshake.h"
#include "viewer/host_system.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_msg.h"
#include "wire/byte_reader.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

constexpr std::uint64_t kMaxRoundTripUs = 60'000'000;

__extension__ typedef __int128 Int128;

// host - (echo + roundTrip / 2) without overflow, saturated to 64 bits.
std::int64_t clockOffset(std::uint64_t host, std::uint64_t echo, std::uint64_t roundTrip) {
  const Int128 value =
      static_cast<Int128>(host) - (static_cast<Int128>(echo) + static_cast<Int128>(roundTrip / 2));
  constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr Int128 kMin = std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::clamp(value, kMin, kMax));
}

std::uint64_t readU64(ByteView bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

std::uint64_t ViewerLink::micros() const {
  const auto since = q_->clock().now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void ViewerLink::startTimer() {
  timer_ = q_->every(
      kTick,
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
      },
      kTickFirst);
}

void ViewerLink::tick() {
  if (!conn_) return;
  // The host's rate sets what may wait ahead of the next record; and the transport tells when it
  // has taken a write, this hands over for one that cannot.
  sender_.tick(q_->clock().now());
  if (!conn_) return;
  sendRaw(byteOf(MsgType::ping), ViewerMsg::ping(MonotonicMicros{micros()}));
  if (!conn_) return;  // sealing failed
  {
    std::lock_guard lock(readings_);
    rxRate_ = rxBytes_;
    pendingBytes_ = static_cast<std::int64_t>(queuedHere());
  }
  rxBytes_ = 0;
  const MonoTime now = q_->clock().now();
  // Bytes of a record still arriving, or waiting unread while this queue was busy, show a live
  // host as a whole record does. While the transport holds reading (a large clipboard picture
  // going out over a slow link), or while the picture is still on its way and the host
  // acknowledges it, the host's answers wait behind it: that time is not its silence, and the
  // host is judged by what it acknowledges instead.
  LinkWatch::Look look = LinkWatch::look(*conn_);
  look.pending = pendingHere();
  const LinkWatch::Verdict verdict = watch_.tick(now, look, {.silent = kSilence, .stuck = kStuck});
  lastHeard_ = watch_.lastHeard();
  settleWatched(false);
  if (verdict.closes()) {
    const std::string limit = std::to_string(verdict.limitSeconds()) + " s";
    if (verdict.ground == LinkWatch::Ground::stuck) {
      Log::info("viewer: " + std::to_string(verdict.waiting) +
                " bytes still wait to be sent to the host");
      Log::info("viewer: the host has been stuck for " + limit + " (" + LinkWatch::kStuckWhy + ")");
      closeConn(ViewerLinkError::stuck);
    } else {
      Log::info("viewer: the host has been silent for " + limit);
      closeConn(ViewerLinkError::silent);
    }
    return;
  }
  if (conn_->isRelayed() && nextProbe_ && now >= *nextProbe_) probeDirect();
}

void ViewerLink::pong(ByteView payload) {
  if (payload.size() < 8) return;
  const std::uint64_t echo = readU64(payload, 0);
  const std::uint64_t now = micros();
  if (now < echo) return;
  const std::uint64_t roundTrip = now - echo;
  // A round trip this long is no echo of ours worth keeping.
  if (roundTrip > kMaxRoundTripUs) return;
  const double sample = static_cast<double>(roundTrip) / 1000.0;
  {
    std::lock_guard lock(readings_);
    rttMs_ = rttMs_ == 0 ? sample : 0.7 * rttMs_ + 0.3 * sample;
  }
  if (payload.size() < 16) return;
  const std::uint64_t host = readU64(payload, 8);
  const MonoTime at = q_->clock().now();
  if (roundTrip < bestRttUs_ || !bestRttAt_ || at - *bestRttAt_ > kBestRttAge) {
    bestRttUs_ = roundTrip;
    bestRttAt_ = at;
    const std::int64_t offset = clockOffset(host, echo, roundTrip);
    std::lock_guard lock(readings_);
    offset_ = offset;
  }
}

void ViewerLink::lost(const std::optional<ViewerError>& error) {
  const MonoTime now = q_->clock().now();
  const Duration lived = now - onlineAt_;
  std::string line = "viewer: link to " + shortId() + " dropped after " +
                     std::to_string(static_cast<long long>(toSeconds(lived))) + " s";
  if (error) line += " (" + ViewerLinkError::describe(*error, std::nullopt) + ")";
  Log::info(line);
  dropped();
  if (!wanted_) return;

  bool quick = lived < kQuickDrop && !hostSaysBye_;
  if (quick && error) {
    const auto* relay = error->relayClosed();
    quick = relay && relay->code == 1000;
  }
  if (quick) {
    std::erase_if(quickDrops_, [&](MonoTime at) { return now - at >= kQuickDropWindow; });
    quickDrops_.push_back(now);
    if (quickDrops_.size() >= 3) {
      wanted_ = false;
      publish(State::ended("In use from another device"));
      return;
    }
  }
  publish(State::relinking("Reconnecting…"));
  retryLater(lived);
}

void ViewerLink::attemptFailed(const ViewerError& error) {
  if (!wanted_) return;
  std::optional<HostSystem> system;
  if (auto host = store_->host(hostId_)) system = HostSystem::from(host->os, host->desktop);
  const std::string message = ViewerLinkError::describe(error, system);
  Log::info("viewer: link attempt to " + shortId() + " failed: " + message);
  if (const auto* handshake = error.handshake()) {
    if (handshake->kind() == HandshakeError::Kind::thisComputer) {
      wanted_ = false;
      publish(State::failed(message, false));
      return;
    }
    const bool refusal =
        (handshake->kind() == HandshakeError::Kind::rejected && handshake->status() == 1) ||
        handshake->kind() == HandshakeError::Kind::badProof;
    if (refusal && ++refusals_ >= 3) {
      // The pairing is gone: nothing runs again until the user acts.
      wanted_ = false;
      publish(State::failed(message, true));
      return;
    }
  }
  if (attempt_ > 1 || hasBeenOnline_) {
    publish(State::relinking(message));
  } else {
    publish(State::connecting());
  }
  retryLater(Duration::zero());
}

void ViewerLink::cancelRetry() {
  ++retrySerial_;
  retry_.cancel();
}

void ViewerLink::retryLater(Duration lived) {
  cancelRetry();
  if (!wanted_) return;
  double delay = 0;
  if (lived <= std::chrono::seconds(10) && attempt_ >= 2) {
    delay = std::min(0.25 * std::pow(2.0, std::min(attempt_, 6) - 2), 3.0);
  }
  auto run = [weak = weak_from_this(), serial = retrySerial_] {
    auto self = weak.lock();
    if (self && self->retrySerial_ == serial) self->connect();
  };
  if (delay == 0) {
    q_->async(std::move(run));
  } else {
    retry_ = q_->after(seconds(delay), std::move(run));
  }
}

void ViewerLink::probeDirect() {
  nextProbe_ = q_->clock().now() + kProbeInterval;
  if (forcePath_ == "relay" || probe_) return;
  const auto host = store_->host(hostId_);
  const auto key = host ? store_->key(hostId_) : std::nullopt;
  if (!host || !key) return;
  ViewerConnector::Options options;
  options.direct = candidates(*host, *nearby_);
  if (options.direct.empty()) return;
  options.makeHandshake = resumeHandshakes(*key);
  options.commit = false;
  options.timeout = kProbeTimeout;
  options.completion = [weak = weak_from_this()](ViewerConnector::Result result) {
    if (auto self = weak.lock()) self->probeDone(std::move(result));
  };
  probe_ = ViewerConnector::make(q_, routes_, std::move(options));
  auto probe = probe_;
  probe->start();
}

void ViewerLink::probeDone(ViewerConnector::Result result) {
  q_->async([finished = std::exchange(probe_, nullptr)] {});
  const auto* won = std::get_if<ViewerWon>(&result);
  if (!won || !conn_ || !conn_->isRelayed()) return;
  Log::info("viewer: direct path " + printable(won->address.value_or("?")) +
            " answers again: leaving the relay");
  closeConn(ViewerLinkError::closed);
}

void ViewerLink::watchNetwork() {
  std::weak_ptr<ViewerLink> weak = weak_from_this();
  if (makePathMonitor_) {
    monitor_ = makePathMonitor_();
    if (monitor_) {
      monitor_->start([weak, q = q_](const NetworkPath& path) {
        q->async([weak, path] {
          if (auto self = weak.lock()) self->pathChanged(path);
        });
      });
    }
  }
  if (makeWakeSignal_) {
    wake_ = makeWakeSignal_();
    if (wake_) {
      wake_->start([weak, q = q_] {
        q->async([weak] {
          if (auto self = weak.lock()) self->nudge();
        });
      });
    }
  }
}

void ViewerLink::unwatch() {
  monitor_.reset();
  lastPathKey_.reset();
  wake_.reset();
}

void ViewerLink::nudge() {
  if (!wanted_ || conn_ || connector_) return;
  attempt_ = 0;
  connect();
}

void ViewerLink::pathChanged(const NetworkPath& path) {
  std::string key = path.signature();
  if (lastPathKey_ && *lastPathKey_ != key && path.status == NetworkPath::Status::satisfied &&
      wanted_) {
    if (conn_ && conn_->isRelayed()) {
      Log::info("viewer: the network changed: relinking");
      lastPathKey_ = key;
      closeConn(ViewerLinkError::closed);
      return;
    }
    if (!conn_ && !connector_) {
      attempt_ = 0;
      lastPathKey_ = key;
      connect();
      return;
    }
  }
  lastPathKey_ = std::move(key);
}

}  // namespace tessaranth
