#include "stream/screen_capturer.h"

#include <algorithm>
#include <cstdio>

#include "base/serial_queue.h"
#include "wire/log.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

XRect intersect(const XRect& a, const XRect& b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width);
  const int y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return XRect{};
  return XRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// The running capture: the X side, the pacing timer and the sound.
struct ScreenCapturer::StreamState {
  std::unique_ptr<XScreenGrabber> grabber;
  Config config;
  XRect monitor;  // root coordinates
  int width = 0;  // size of the delivered stream (the monitor's when cropping)
  int height = 0;
  TimerHandle timer;
  std::unique_ptr<AudioCapture> audio;
  bool pictureOwed = true;    // a picture is due at start and after each change
  std::vector<XRect> damage;  // monitor coordinates, since the last picture
  std::optional<std::pair<int, int>> pointer;
  std::optional<XRect> cursorRect;  // monitor coordinates, where the pointer was last drawn
};

bool ScreenCapturer::Config::operator==(const Config& other) const {
  return displayID == other.displayID && width == other.width && height == other.height &&
         fps == other.fps && audio == other.audio && showsCursor == other.showsCursor &&
         crop == other.crop && source == other.source;
}

bool ScreenCapturer::Config::differsOnlyBySource(const std::optional<Config>& other) const {
  if (!other || !crop || !other->crop) return false;
  return displayID == other->displayID && width == other->width && height == other->height &&
         fps == other->fps && audio == other->audio && showsCursor == other->showsCursor &&
         !(source == other->source);
}

ScreenCapturer::ScreenCapturer(std::string displayName, std::shared_ptr<Executor> videoQueue,
                               AudioCaptureFactory audioFactory)
    : displayName_(std::move(displayName)),
      videoQueue_(videoQueue
                      ? std::move(videoQueue)
                      : std::make_shared<SerialQueue>("tessaranth.capture.video", Clock::system(),
                                                      SerialQueue::Threading::dedicatedThread)),
      audioFactory_(std::move(audioFactory)) {}

ScreenCapturer::~ScreenCapturer() {
  *alive_ = false;
  if (videoQueue_->isCurrent()) {
    stream_.reset();
  } else {
    videoQueue_->sync([this] { stream_.reset(); });
  }
}

std::optional<ScreenCapturer::Config> ScreenCapturer::config() const {
  std::lock_guard lock(configMutex_);
  return config_;
}

void ScreenCapturer::setConfig(std::optional<Config> config) {
  std::lock_guard lock(configMutex_);
  config_ = std::move(config);
}

double ScreenCapturer::now() const {
  return toSeconds(videoQueue_->clock().now().time_since_epoch());
}

std::string ScreenCapturer::cropDescription(const Config& c) const {
  if (!c.crop) return "";
  if (c.source == Rect::unit())
    return " → " + std::to_string(c.width) + "x" + std::to_string(c.height) + " whole screen";
  char text[160];
  std::snprintf(text, sizeof text, " → %dx%d region %.3f,%.3f %.3fx%.3f", c.width, c.height,
                c.source.x, c.source.y, c.source.width, c.source.height);
  return text;
}

void ScreenCapturer::start(const Config& config,
                           std::function<void(std::optional<std::string>)> done) {
  videoQueue_->async([this, alive = alive_, config, done = std::move(done)] {
    if (!*alive) return;
    if (stream_ && stream_->config.displayID == config.displayID &&
        stream_->config.audio == config.audio) {
      StreamState& s = *stream_;
      const int width = config.crop ? s.monitor.width : config.width;
      const int height = config.crop ? s.monitor.height : config.height;
      const bool sameStream = width == s.width && height == s.height &&
                              config.fps == s.config.fps &&
                              config.showsCursor == s.config.showsCursor;
      if (sameStream) {
        s.config = config;
        setConfig(config);
        setTarget(config);
        Log::info("capture: display " + std::to_string(config.displayID) + " picture now " +
                  std::to_string(config.width) + "x" + std::to_string(config.height) +
                  cropDescription(config));
        return done(std::nullopt);
      }
      // In place: the grab, the scaler and the pacing follow the new values.
      if (config.fps != s.config.fps) {
        s.timer = videoQueue_->every(seconds(1.0 / std::max(config.fps, 1)), [this] { tick(); });
      }
      s.config = config;
      s.width = width;
      s.height = height;
      s.pictureOwed = true;
      setConfig(config);
      setTarget(config);
      Log::info("capture: display " + std::to_string(config.displayID) + " now " +
                std::to_string(width) + "x" + std::to_string(height) + "@" +
                std::to_string(config.fps) + cropDescription(config));
      return done(std::nullopt);
    }
    stream_.reset();
    setConfig(std::nullopt);
    target_.reset();
    lastNative_.reset();
    fullStart(config, 0, std::move(done));
  });
}

void ScreenCapturer::fullStart(const Config& config, int attempt,
                               std::function<void(std::optional<std::string>)> done) {
  auto opened = displayName_.empty() ? XConnection::openSession() : XConnection::open(displayName_);
  if (auto* unavailable = std::get_if<XUnavailable>(&opened)) return done(unavailable->message());
  auto grabbed = XScreenGrabber::open(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
  if (auto* unavailable = std::get_if<XUnavailable>(&grabbed)) return done(unavailable->message());
  auto grabber = std::move(std::get<std::unique_ptr<XScreenGrabber>>(grabbed));

  std::optional<Monitor> found;
  for (const auto& monitor : grabber->connection().monitors()) {
    if (monitor.id == config.displayID) found = monitor;
  }
  if (!found) {
    // A display being set up (a new virtual output) can take a moment to be listed.
    if (attempt + 1 >= 20) {
      return done(
          WireError::badMessage("display " + std::to_string(config.displayID) + " not shareable")
              .describe());
    }
    videoQueue_->after(seconds(0.15),
                       [this, alive = alive_, config, attempt, done = std::move(done)]() mutable {
                         if (*alive) fullStart(config, attempt + 1, std::move(done));
                       });
    return;
  }

  auto state = std::make_unique<StreamState>();
  state->grabber = std::move(grabber);
  state->config = config;
  state->monitor =
      XRect{found->x, found->y, std::max(found->width, 16), std::max(found->height, 16)};
  state->width = config.crop ? state->monitor.width : config.width;
  state->height = config.crop ? state->monitor.height : config.height;
  if (config.audio && audioFactory_) {
    state->audio = audioFactory_([this, alive = alive_](const AudioBuffer& buffer) {
      if (*alive && onAudio) onAudio(buffer);
    });
  }
  state->timer = videoQueue_->every(seconds(1.0 / std::max(config.fps, 1)), [this] { tick(); });
  stream_ = std::move(state);
  setConfig(config);
  setTarget(config);
  Log::info("capture: display " + std::to_string(config.displayID) + " " +
            std::to_string(stream_->width) + "x" + std::to_string(stream_->height) + "@" +
            std::to_string(config.fps) + " audio=" + (config.audio ? "true" : "false") +
            cropDescription(config));
  done(std::nullopt);
}

void ScreenCapturer::stop() {
  setConfig(std::nullopt);
  videoQueue_->async([this, alive = alive_] {
    if (!*alive) return;
    stream_.reset();
    lastNative_.reset();
    target_.reset();
  });
}

void ScreenCapturer::move(const Config& config) {
  {
    std::lock_guard lock(configMutex_);
    if (!config.differsOnlyBySource(config_)) return;
    config_ = config;
  }
  videoQueue_->async([this, alive = alive_, config] {
    if (!*alive || !stream_) return;
    stream_->config = config;
    setTarget(config);
  });
}

void ScreenCapturer::setTarget(const Config& config) {
  std::optional<CropTarget> next;
  if (config.crop) next = CropTarget{config.source, config.width, config.height, config.seq};
  if (!next) {
    if (target_) {
      target_.reset();
      lastNative_.reset();
    }
    return;
  }
  if (target_ == next) return;
  const bool onlySeq = target_ && target_->source == next->source &&
                       target_->width == next->width && target_->height == next->height;
  target_ = next;
  if (onlySeq || !lastNative_) return;
  // Panning shows the new region before the screen next changes.
  auto cropped = cropper_.crop(*lastNative_, next->source, next->width, next->height);
  if (cropped && onFrame) {
    Frame frame;
    frame.pixelBuffer = std::move(cropped->picture);
    frame.changed = 1.0;
    frame.extent = cropped->extent;
    frame.seq = next->seq;
    frame.moved = true;
    onFrame(frame);
  }
}

double ScreenCapturer::changedFraction(const std::optional<std::vector<XRect>>& dirty,
                                       const XRect& content, const Rect& region) {
  if (!dirty || content.width <= 0 || content.height <= 0) return 1.0;
  const double rx = content.x + region.x * content.width;
  const double ry = content.y + region.y * content.height;
  const double rw = region.width * content.width;
  const double rh = region.height * content.height;
  if (rw <= 0 || rh <= 0) return 1.0;
  double sum = 0;
  for (const auto& r : *dirty) {
    const double w = std::min<double>(r.x + r.width, rx + rw) - std::max<double>(r.x, rx);
    const double h = std::min<double>(r.y + r.height, ry + rh) - std::max<double>(r.y, ry);
    if (w > 0 && h > 0) sum += w * h;
  }
  return std::min(1.0, sum / (rw * rh));
}

void ScreenCapturer::failed(const std::string& error) {
  Log::info("capture: stopped with error " + error);
  stream_.reset();
  lastNative_.reset();
  target_.reset();
  setConfig(std::nullopt);
  if (onStop) onStop(error);
}

void ScreenCapturer::tick() {
  if (!stream_) return;
  StreamState& s = *stream_;
  auto events = s.grabber->poll();
  if (!s.grabber->connection().healthy()) return failed("the X connection was lost");
  const XRect monitorLocal{0, 0, s.monitor.width, s.monitor.height};
  for (const auto& rect : events.damage) {
    XRect local{rect.x - s.monitor.x, rect.y - s.monitor.y, rect.width, rect.height};
    local = intersect(local, monitorLocal);
    if (local.width > 0) s.damage.push_back(local);
  }

  std::optional<XCursorImage> cursor;
  if (s.config.showsCursor) {
    auto pointer = s.grabber->pointer();
    if (events.cursorChanged || pointer != s.pointer) {
      s.pointer = pointer;
      cursor = s.grabber->cursorImage();
      // Where the pointer was and where it is now both change in the picture.
      if (s.cursorRect) s.damage.push_back(*s.cursorRect);
      if (cursor) {
        const XRect now =
            intersect(XRect{cursor->x - cursor->hotX - s.monitor.x,
                            cursor->y - cursor->hotY - s.monitor.y, cursor->width, cursor->height},
                      monitorLocal);
        if (now.width > 0) s.damage.push_back(now);
      }
    }
  }
  if (!s.pictureOwed && s.damage.empty()) return;

  auto native = s.grabber->grab(s.monitor);
  if (!native) return;
  const double arrivedAt = now();
  if (s.config.showsCursor) {
    if (!cursor) cursor = s.grabber->cursorImage();
    s.cursorRect.reset();
    if (cursor) {
      const int x = cursor->x - cursor->hotX - s.monitor.x;
      const int y = cursor->y - cursor->hotY - s.monitor.y;
      compositeCursor(*native, *cursor, x, y);
      const XRect drawn = intersect(XRect{x, y, cursor->width, cursor->height}, monitorLocal);
      if (drawn.width > 0) s.cursorRect = drawn;
    }
  }
  const Rect region = target_ ? target_->source : Rect::unit();
  const double changed = s.pictureOwed ? 1.0 : changedFraction(s.damage, monitorLocal, region);
  s.damage.clear();
  s.pictureOwed = false;
  deliver(*native, changed, arrivedAt);
}

void ScreenCapturer::deliver(const BgrxView& native, double changed, double arrivedAt) {
  const StreamState& s = *stream_;
  Frame frame;
  frame.changed = changed;
  frame.arrivedAt = arrivedAt;
  if (target_) {
    lastNative_ = native;
    auto cropped = cropper_.crop(native, target_->source, target_->width, target_->height);
    if (!cropped) return;
    frame.pixelBuffer = std::move(cropped->picture);
    frame.extent = cropped->extent;
    frame.seq = target_->seq;
  } else {
    auto scaled = cropper_.crop(native, Rect::unit(), s.config.width, s.config.height);
    if (!scaled) return;
    frame.pixelBuffer = std::move(scaled->picture);
  }
  frame.readyAt = now();
  if (onFrame) onFrame(frame);
}

}  // namespace tessaranth
