// The windows service's pictures: single captures on their schedule, the large picture of a
// peeked window, the warm-up after a desktop change, and the paced sending to subscribers.
#include <algorithm>
#include <utility>

#include "services/window_thumbs.h"
#include "services/windows_service.h"
#include "stream/pixel_hash.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A window that is never captured again until the list gives it a new entry.
constexpr MonoTime kNever = MonoTime::max();

// The warm-up pictures a desktop change at most.
constexpr std::size_t kWarmPictures = 4;
// A warm-up retakes a picture older than this.
constexpr Duration kWarmAge = std::chrono::seconds(60);

}  // namespace

std::int64_t WindowsService::gridWidth() const {
  std::int64_t widest = 0;
  for (const auto& [id, subscriber] : subscribers_) widest = std::max(widest, subscriber.width);
  return widest > 0 ? widest : kDefaultWidth;
}

const WindowInfo* WindowsService::listedWindow(std::uint32_t id) const {
  for (const auto& window : windows_) {
    if (window.id == id) return &window;
  }
  return nullptr;
}

double WindowsService::scaleOf(std::uint32_t id) const {
  auto found = scales_.find(id);
  return found != scales_.end() ? found->second : WindowList::kFallbackScale;
}

bool WindowsService::visible(const WindowInfo& window) {
  return window.onScreen && !window.minimized && !window.hidden;
}

void WindowsService::release(std::vector<std::uint32_t> windows) {
  if (!capture_ || windows.empty()) return;
  // After any capture queued before it, so a picture in flight does not redirect a window anew.
  frames_->async([capture = capture_, windows = std::move(windows)] {
    for (std::uint32_t window : windows) capture->release(window);
  });
}

// ---- Captures ----

void WindowsService::captureDue(MonoTime at) {
  if (!capture_ || handles_.empty() || debugPass_ != 0) return;

  // Large pictures that no stream serves: no budget, no limit in flight, one a second.
  for (const auto& [key, subscriber] : subscribers_) {
    if (!subscriber.peek) continue;
    const auto [id, width] = *subscriber.peek;
    if (peekStreams_.count(id)) continue;
    const WindowInfo* window = listedWindow(id);
    if (!window || !handles_.count(id) || capturingPeek_.count(id)) continue;
    auto due = peekDue_.find(id);
    if (due != peekDue_.end() && at < due->second) continue;
    capturingPeek_.insert(id);
    capture(*window, width, true);
  }

  // Grid pictures of windows that do not stream, the longest due first.
  const std::int64_t width = gridWidth();
  struct Candidate {
    const WindowInfo* window;
    MonoTime due;
  };
  std::vector<Candidate> candidates;
  for (const auto& window : windows_) {
    if (streams_.count(window.id) || !handles_.count(window.id) || capturing_.count(window.id))
      continue;
    auto due = due_.find(window.id);
    if (due == due_.end() || due->second > at) continue;
    // A visible window that can stream is left to its stream; one beyond the streamed ones still
    // gets its first picture, and keeps it.
    if (visible(window) && makeStream_ && !noStream_.count(window.id) && thumbs_.count(window.id))
      continue;
    candidates.push_back({&window, due->second});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.due < b.due; });
  for (const auto& candidate : candidates) {
    if (capturing_.size() >= WindowThumbs::kInFlight) break;
    if (!captureBudget_.refill(at, WindowThumbs::kBudgetRate, WindowThumbs::kBudgetCapacity)) break;
    captureBudget_.spend(1);
    capturing_.insert(candidate.window->id);
    capture(*candidate.window, width, false);
  }
}

void WindowsService::capture(const WindowInfo& window, std::int64_t width, bool peek) {
  const MonoTime started = now();
  const WindowThumbs::Size size =
      WindowThumbs::size(window.frame.width, window.frame.height, scaleOf(window.id), width);
  std::weak_ptr<WindowsService> weak = weak_from_this();
  frames_->async([weak, capture = capture_, queue = queue_, window, size, width, peek, started] {
    // A service that went meanwhile wants no picture.
    if (weak.expired()) return;
    auto result =
        capture->capture(window.id, static_cast<int>(size.width), static_cast<int>(size.height));
    queue->async([weak, window, result = std::move(result), width, peek, started] {
      if (auto self = weak.lock()) self->captured(window, result, width, peek, started);
    });
  });
}

void WindowsService::captured(
    const WindowInfo& window,
    const WindowCapture::Result<std::shared_ptr<const PixelBuffer>>& result, std::int64_t width,
    bool peek, MonoTime started) {
  const std::uint32_t id = window.id;
  (peek ? capturingPeek_ : capturing_).erase(id);
  const MonoTime at = now();
  ++stats_.captures;
  stats_.captureMs += millis(at - started);
  // A window that left the list meanwhile keeps no schedule and no picture: nothing would ever
  // remove them again.
  if (!shapes_.count(id)) {
    debugCaptured(window, !std::holds_alternative<WindowCaptureError>(result));
    return;
  }
  // The flags of the window as it is listed now, else as it was when the capture started.
  const WindowInfo* listed = listedWindow(id);
  const WindowInfo& flags = listed ? *listed : window;

  const auto* picture = std::get_if<std::shared_ptr<const PixelBuffer>>(&result);
  if (!picture || !*picture) {
    ++stats_.failed;
    const int failures = ++failures_[id];
    const auto* error = std::get_if<WindowCaptureError>(&result);
    Log::debug([&] {
      return "windows: no picture of " + std::to_string(id) + " (" + window.app +
             "): " + (error ? error->reason : std::string("nothing"));
    });
    if (peek) {
      peekDue_[id] = at + WindowThumbs::kPeekRetry;
    } else {
      due_[id] = at + WindowThumbs::afterFailure(failures);
    }
    debugCaptured(window, false);
    return;
  }

  failures_.erase(id);
  if (peek) {
    peekDue_[id] = at + WindowThumbs::kPeekEvery;
  } else {
    const auto after = WindowThumbs::afterPicture(flags);
    due_[id] = after ? at + *after : kNever;
  }

  const PixelBuffer& image = **picture;
  const std::uint64_t hash = PixelHash::hash(image);
  auto& table = peek ? peeks_ : thumbs_;
  auto stored = table.find(id);
  if (stored != table.end() && stored->second.hash == hash && stored->second.asked == width) {
    ++stats_.unchanged;
    debugCaptured(window, true);
    return;
  }
  const MonoTime encodeStart = now();
  auto jpeg = jpeg_.jpeg(image, WindowThumbs::kQuality);
  if (!jpeg) {
    // The due time already set brings the next attempt.
    debugCaptured(window, true);
    return;
  }
  ++stats_.encodes;
  stats_.encodeMs += millis(now() - encodeStart);
  store(table, id, hash, std::move(*jpeg), image.width(), image.height(), width);
  sendPictures(now());
  debugCaptured(window, true);
}

void WindowsService::store(std::map<std::uint32_t, Thumb>& table, std::uint32_t window,
                           std::uint64_t hash, Bytes jpeg, std::int64_t width, std::int64_t height,
                           std::int64_t asked) {
  // Wraps past 2^32 - 1 to 0; pictures are never renumbered.
  ++seq_;
  table[window] = Thumb{hash, std::move(jpeg), width, height, seq_, asked, now()};
}

// ---- Sending ----

void WindowsService::sendPictures(MonoTime at) {
  struct Queued {
    std::uint32_t id;
    const Thumb* thumb;
    bool peek;
  };
  for (auto& [key, subscriber] : subscribers_) {
    auto link = subscriber.link.lock();
    if (!link) continue;

    // The large picture first, then the grid pictures in list order.
    std::vector<Queued> queued;
    if (subscriber.peek) {
      const std::uint32_t id = subscriber.peek->first;
      auto large = peeks_.find(id);
      if (large != peeks_.end() && (!subscriber.sentPeek || subscriber.sentPeek->first != id ||
                                    subscriber.sentPeek->second != large->second.hash)) {
        queued.push_back({id, &large->second, true});
      }
    }
    for (const auto& window : windows_) {
      auto thumb = thumbs_.find(window.id);
      if (thumb == thumbs_.end()) continue;
      auto sent = subscriber.sent.find(window.id);
      if (sent == subscriber.sent.end() || sent->second != thumb->second.hash)
        queued.push_back({window.id, &thumb->second, false});
    }
    if (queued.empty()) continue;

    // Read from the link's own counters: no waiting for the session's queue.
    const FileLink::Pressure pressure = link->filePressure();
    const WindowThumbs::Limits limits = WindowThumbs::limits(pressure.video, subscriber.relayed);
    std::int64_t backlog = pressure.pending;
    for (const auto& picture : queued) {
      if (backlog >= limits.backlog) break;
      if (!subscriber.pacer.refill(at, limits.rate, WindowThumbs::kPacerCapacity)) break;
      const Thumb& thumb = *picture.thumb;
      Bytes payload =
          WindowsMsg::thumb(picture.id, thumb.seq, thumb.width, thumb.height,
                            picture.peek ? WindowsMsg::kThumbPeek : std::uint8_t{0}, thumb.jpeg);
      const auto length = static_cast<std::int64_t>(payload.size());
      link->sendAsync(MsgType::windowThumb, std::move(payload));
      subscriber.pacer.spend(static_cast<double>(length));
      backlog += length + WindowThumbs::kRecordOverhead;
      if (picture.peek) {
        subscriber.sentPeek = std::make_pair(picture.id, thumb.hash);
      } else {
        subscriber.sent[picture.id] = thumb.hash;
      }
      ++stats_.thumbsSent;
      stats_.bytesSent += length;
    }
  }
}

// ---- Large pictures ----

void WindowsService::peek(const std::shared_ptr<ServiceLink>& link, const WindowRequest& request) {
  auto found = subscribers_.find(link->id);
  if (found == subscribers_.end()) return;
  Subscriber& subscriber = found->second;
  const std::uint32_t id = request.id;
  if (id != 0) {
    subscriber.peek = std::make_pair(id, WindowThumbs::peekWidth(request.width));
    // Due at once.
    peekDue_.erase(id);
  } else {
    subscriber.peek.reset();
  }
  // Opening, moving or closing sends the current large picture afresh.
  subscriber.sentPeek.reset();
  Log::debug([&] { return "windows: peek " + (id != 0 ? std::to_string(id) : "closed"); });
  arrangeStreams();
}

// ---- The warm-up ----

void WindowsService::warmCapture() {
  warming_ = false;
  if (!capture_) return;
  const MonoTime at = now();
  std::size_t started = 0;
  for (const auto& window : windows_) {
    if (started == kWarmPictures) break;
    if (!visible(window) || !handles_.count(window.id) || capturing_.count(window.id)) continue;
    auto thumb = thumbs_.find(window.id);
    const bool fresh = thumb != thumbs_.end() && at - thumb->second.at <= kWarmAge &&
                       thumb->second.asked == lastWidth_;
    if (fresh) continue;
    capturing_.insert(window.id);
    capture(window, lastWidth_, false);
    ++started;
  }
  if (started > 0) {
    Log::debug([&] {
      return "windows: " + std::to_string(started) + " picture(s) of the desktop now showing";
    });
  }
}

}  // namespace tessaranth
