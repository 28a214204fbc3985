// The windows service's live window streams: which windows stream, at which shape, and what their
// pictures, stops and failed starts do.
#include <algorithm>
#include <utility>

#include "services/window_thumbs.h"
#include "services/windows_service.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string reasonOf(const std::optional<WindowCaptureError>& error) {
  return error ? error->reason : std::string("-");
}

}  // namespace

WindowStream::Shape WindowsService::streamShape(const WindowInfo& window, std::int64_t width,
                                                double interval) const {
  // Unlike a single capture, the scale comes from the list alone.
  const WindowThumbs::Size size =
      WindowThumbs::size(window.frame.width, window.frame.height, scaleOf(window.id), width);
  return {static_cast<int>(size.width), static_cast<int>(size.height), interval};
}

void WindowsService::arrangeStreams() {
  if (debugPass_ != 0 || !makeStream_) return;
  const std::int64_t width = gridWidth();

  // Visible windows that can stream, in list order.
  std::vector<const WindowInfo*> candidates;
  std::map<std::uint32_t, const WindowInfo*> candidateIds;
  for (const auto& window : windows_) {
    if (visible(window) && handles_.count(window.id) && !noStream_.count(window.id)) {
      candidates.push_back(&window);
      candidateIds[window.id] = &window;
    }
  }
  std::vector<const WindowInfo*> chosen;
  if (!subscribers_.empty()) {
    chosen.assign(candidates.begin(),
                  candidates.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(candidates.size(), WindowThumbs::kMaxStreams)));
  }
  std::set<std::uint32_t> chosenIds;
  for (const WindowInfo* window : chosen) chosenIds.insert(window->id);

  // Grid streams.
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (chosenIds.count(it->first)) {
      ++it;
      continue;
    }
    it->second->stop();
    it = streams_.erase(it);
  }
  for (const WindowInfo* window : chosen) {
    const WindowStream::Shape shape = streamShape(
        *window, width,
        window->focused ? WindowThumbs::kFocusedInterval : WindowThumbs::kOtherInterval);
    if (auto running = streams_.find(window->id); running != streams_.end()) {
      // A new shape hands out the next picture even when its pixels stay.
      running->second->update(shape);
      continue;
    }
    auto stream = makeStream_(window->id, shape);
    if (!stream) continue;
    // In the table before it starts, so that a failed start finds it there.
    streams_[window->id] = stream;
    startStream(stream, false, width);
  }

  // Large streams: one per peeked visible window, for the widest peeker.
  std::map<std::uint32_t, std::int64_t> wanted;
  for (const auto& [key, subscriber] : subscribers_) {
    if (!subscriber.peek) continue;
    auto& widest = wanted[subscriber.peek->first];
    widest = std::max(widest, subscriber.peek->second);
  }
  for (auto it = peekStreams_.begin(); it != peekStreams_.end();) {
    if (wanted.count(it->first) && candidateIds.count(it->first)) {
      ++it;
      continue;
    }
    it->second->stop();
    it = peekStreams_.erase(it);
  }
  for (const auto& [id, peekWidth] : wanted) {
    // A window that cannot stream gets single large captures instead.
    auto candidate = candidateIds.find(id);
    if (candidate == candidateIds.end()) continue;
    const WindowStream::Shape shape =
        streamShape(*candidate->second, peekWidth, WindowThumbs::kPeekInterval);
    if (auto running = peekStreams_.find(id); running != peekStreams_.end()) {
      running->second->update(shape);
      continue;
    }
    auto stream = makeStream_(id, shape);
    if (!stream) continue;
    peekStreams_[id] = stream;
    startStream(stream, true, peekWidth);
  }
}

void WindowsService::startStream(const std::shared_ptr<WindowStream>& stream, bool peek,
                                 std::int64_t width) {
  std::weak_ptr<WindowsService> weak = weak_from_this();
  std::weak_ptr<WindowStream> weakStream = stream;
  // On the frames queue: compressed there, stored on the windows queue.
  stream->onFrame = [weak, weakStream, peek, width, queue = queue_, jpeg = frameJpeg_](
                        std::uint64_t hash, std::shared_ptr<const PixelBuffer> picture) {
    if (!picture || weak.expired()) return;
    Clock& clock = queue->clock();
    const MonoTime encodeStart = clock.now();
    auto encoded = jpeg->jpeg(*picture, WindowThumbs::kQuality);
    // A picture that cannot be compressed is dropped; the stored one stays.
    if (!encoded) return;
    const double encodeMs = millis(clock.now() - encodeStart);
    queue->async([weak, weakStream, peek, width, hash, encoded = std::move(*encoded),
                  pictureWidth = picture->width(), pictureHeight = picture->height(),
                  encodeMs]() mutable {
      if (auto self = weak.lock())
        self->streamFrame(weakStream, peek, width, hash, std::move(encoded), pictureWidth,
                          pictureHeight, encodeMs);
    });
  };
  stream->onStop = [weak, weakStream, peek,
                    queue = queue_](std::optional<WindowCaptureError> error) {
    queue->async([weak, weakStream, peek, error = std::move(error)] {
      if (auto self = weak.lock()) self->streamStopped(weakStream, peek, error);
    });
  };
  ++stats_.streams;
  stream->start([weak, weakStream, peek, queue = queue_](std::optional<WindowCaptureError> error) {
    if (!error) return;
    queue->async([weak, weakStream, peek, error = std::move(*error)] {
      if (auto self = weak.lock()) self->streamFailed(weakStream, peek, error);
    });
  });
}

namespace {

// The stream, when `table` still holds this very one under its window: late notices of a stopped
// or replaced stream find nothing.
std::shared_ptr<WindowStream> current(
    const std::map<std::uint32_t, std::shared_ptr<WindowStream>>& table,
    const std::weak_ptr<WindowStream>& weak) {
  auto stream = weak.lock();
  if (!stream) return nullptr;
  auto found = table.find(stream->windowId());
  return found != table.end() && found->second == stream ? stream : nullptr;
}

}  // namespace

void WindowsService::streamFrame(const std::weak_ptr<WindowStream>& weak, bool peek,
                                 std::int64_t width, std::uint64_t hash, Bytes jpeg,
                                 std::int64_t pictureWidth, std::int64_t pictureHeight,
                                 double encodeMs) {
  auto stream = current(peek ? peekStreams_ : streams_, weak);
  if (!stream) return;
  ++stats_.frames;
  ++stats_.encodes;
  stats_.encodeMs += encodeMs;
  // The stream hands out changed pictures only: no comparison, and the schedule stays.
  store(peek ? peeks_ : thumbs_, stream->windowId(), hash, std::move(jpeg), pictureWidth,
        pictureHeight, width);
  sendPictures(now());
}

void WindowsService::streamStopped(const std::weak_ptr<WindowStream>& weak, bool peek,
                                   const std::optional<WindowCaptureError>& error) {
  auto& table = peek ? peekStreams_ : streams_;
  auto stream = current(table, weak);
  if (!stream) return;
  const std::uint32_t id = stream->windowId();
  Log::debug([&] {
    return "windows: stream of " + std::to_string(id) + " stopped (" + reasonOf(error) + ")";
  });
  table.erase(id);
  // The next list starts a new stream when the window is still a visible candidate.
  if (!subscribers_.empty()) refreshSoon(kAgainDelay);
}

void WindowsService::streamFailed(const std::weak_ptr<WindowStream>& weak, bool peek,
                                  const WindowCaptureError& error) {
  auto& table = peek ? peekStreams_ : streams_;
  auto stream = current(table, weak);
  if (!stream) return;
  const std::uint32_t id = stream->windowId();
  Log::debug([&] {
    return "windows: no stream of " + std::to_string(id) + " (" + error.reason +
           "); pictures instead";
  });
  table.erase(id);
  if (peek) return;
  // Single captures take over at once, and the window does not stream again while listed.
  noStream_.insert(id);
  due_[id] = now();
}

}  // namespace tessaranth
