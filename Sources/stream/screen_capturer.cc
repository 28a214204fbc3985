#include "stream/screen_capturer.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>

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

Duration frameInterval(int fps) { return seconds(1.0 / std::max(fps, 1)); }

// Where display `id` is on the root window now (at least 16 x 16); nothing when it is not listed.
std::optional<XRect> monitorArea(XConnection& connection, std::uint32_t id) {
  for (const auto& monitor : connection.monitors()) {
    if (monitor.id == id) {
      return XRect{monitor.x, monitor.y, std::max(monitor.width, 16), std::max(monitor.height, 16)};
    }
  }
  return std::nullopt;
}

// The pacing. A credit: a picture costs one frame interval of it, time earns it back, and at
// most two intervals' worth is kept, so that a change which comes a little early after a late
// one still goes out at once. A picture of a single change costs an eighth less: a screen that
// changes at the frame rate but out of step with the pacing is caught up with in a few frames
// (at the full cost the grabs stay locked to whatever phase the screen's slowest moment gave
// them, and each change waits for up to an interval). Pictures that take in several changes (a
// screen changing faster than the frame rate) cost the whole interval. Over all, never more than
// fps + 1 pictures in any one second, and never two within half an interval.
constexpr int kCreditIntervals = 2;
constexpr int kSingleChangeDiscount = 8;

}  // namespace

// The running capture: the X side, its pacing and the sound. Destroyed on the capture queue; the
// timers die with it, and the watch's thread is joined before the grabber's connection closes.
struct ScreenCapturer::StreamState {
  std::unique_ptr<XScreenGrabber> grabber;
  Config config;
  XRect monitor;  // root coordinates
  int width = 0;  // size of the delivered stream (the monitor's when cropping)
  int height = 0;
  Duration interval{};
  ScopedTimer timer;  // every frame interval: the pointer, and what the watch missed
  ScopedTimer due;    // when the pacing lets owed damage out
  std::optional<MonoTime> lastGrab;
  // When the last picture was handed over, and how long it took when that was longer than a
  // frame interval (zero otherwise): the rest the queue takes before the next.
  MonoTime lastReady{};
  Duration rest{};
  std::deque<MonoTime> recentGrabs;    // within the last second, at most fps + 1
  int changes = 0;                     // changes of the screen since the last picture
  std::optional<MonoTime> lastReport;  // of damage
  Duration credit{};                   // pacing credit, as of `creditAt`
  MonoTime creditAt{};
  std::unique_ptr<ReadableWatch> watch;
  std::unique_ptr<AudioCapture> audio;
  bool pictureOwed = true;    // a picture is due at start and after each change
  std::vector<XRect> damage;  // monitor coordinates, since the last picture
  std::optional<std::pair<int, int>> pointer;
  bool cursorChanged = false;       // the pointer's image changed since the pointer was looked at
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
                               AudioCaptureFactory audioFactory, ReadableWatchFactory watches,
                               std::shared_ptr<CaptureConnections> connections)
    : displayName_(std::move(displayName)),
      videoQueue_(videoQueue
                      ? std::move(videoQueue)
                      : std::make_shared<SerialQueue>("tessaranth.capture.video", Clock::system(),
                                                      SerialQueue::Threading::dedicatedThread)),
      audioFactory_(std::move(audioFactory)),
      watches_(std::move(watches)),
      connections_(connections ? std::move(connections)
                               : std::make_shared<CaptureConnections>(displayName_)) {}

ScreenCapturer::Owned ScreenCapturer::make(std::string displayName,
                                           std::shared_ptr<Executor> videoQueue,
                                           AudioCaptureFactory audioFactory,
                                           ReadableWatchFactory watches,
                                           std::shared_ptr<CaptureConnections> connections) {
  return Owned(new ScreenCapturer(std::move(displayName), std::move(videoQueue),
                                  std::move(audioFactory), std::move(watches),
                                  std::move(connections)));
}

void ScreenCapturer::Retire::operator()(ScreenCapturer* capturer) const {
  if (!capturer) return;
  // What is queued returns at once and the picture in progress stops at its next band; the end
  // itself runs on the capture queue after them. The owner gives it a moment, so that an end
  // that is quick (as it is once nothing is queued) is over before the owner goes on (and before
  // a process that ends meanwhile takes the shared threads that the capture's timers run on),
  // but never waits longer: past the moment the end goes on alone.
  *capturer->alive_ = false;
  capturer->cropper_.cancel();
  std::shared_ptr<ScreenCapturer> last(capturer, [](ScreenCapturer* c) { delete c; });
  std::shared_ptr<Executor> queue = capturer->videoQueue_;
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> over = ended->get_future();
  const bool onQueue = queue->isCurrent();
  queue->async([last, ended]() mutable {
    last.reset();
    ended->set_value();
  });
  if (!onQueue) over.wait_for(kEndWait);
}

ScreenCapturer::~ScreenCapturer() {
  *alive_ = false;
  endStream();
  if (prepared_) giveBack(std::move(prepared_->grabber));
  prepared_.reset();
}

void ScreenCapturer::endStream() {
  cropper_.idle();
  if (!stream_) return;
  auto state = std::move(stream_);
  // The watch's thread ends before the connection moves on.
  state->watch.reset();
  state->audio.reset();
  auto grabber = std::move(state->grabber);
  state.reset();
  giveBack(std::move(grabber));
}

void ScreenCapturer::giveBack(std::unique_ptr<XScreenGrabber> grabber) {
  if (grabber) connections_->giveBack(XScreenGrabber::release(std::move(grabber)));
}

XConnection::Result<std::unique_ptr<XScreenGrabber>> ScreenCapturer::openGrabber() {
  auto taken = connections_->take();
  if (auto* unavailable = std::get_if<XUnavailable>(&taken)) return *unavailable;
  auto& parts = std::get<XScreenGrabber::Parts>(taken);
  return XScreenGrabber::open(std::move(parts.connection), std::move(parts.segment));
}

void ScreenCapturer::prepare(const Config& config) {
  videoQueue_->async([this, alive = alive_, config] {
    if (!*alive || stream_) return;
    if (!prepared_ || prepared_->displayID != config.displayID) {
      if (prepared_) giveBack(std::move(prepared_->grabber));
      prepared_.reset();
      auto opened = openGrabber();
      auto* grabber = std::get_if<std::unique_ptr<XScreenGrabber>>(&opened);
      if (!grabber) return;  // the start that follows says why
      const auto area = monitorArea((*grabber)->connection(), config.displayID);
      if (!area) return giveBack(std::move(*grabber));
      prepared_ = Prepared{std::move(*grabber), config.displayID, *area, std::nullopt};
    }
    preparePicture(config);
  });
}

void ScreenCapturer::preparePicture(const Config& config) {
  // The first grab into a new segment and the first conversion into new buffers fill memory for
  // the first time, which is slow where page faults are dear: paid here, beside the encoder's
  // opening, instead of after it.
  Prepared& prepared = *prepared_;
  prepared.picture.reset();
  auto native = prepared.grabber->grab(prepared.monitor);
  if (!native) return;
  const double arrivedAt = now();
  PreparedPicture picture;
  picture.config = config;
  picture.native = *native;
  if (config.showsCursor) {
    const DrawnCursor drawn = drawCursor(*prepared.grabber, *native, prepared.monitor);
    picture.cursorRect = drawn.rect;
    picture.pointer = drawn.pointer;
  }
  std::optional<CropTarget> target;
  if (config.crop) target = CropTarget{config.source, config.width, config.height, config.seq};
  auto frame = convert(*native, target, config.width, config.height);
  if (!frame) return;
  frame->changed = 1.0;
  frame->arrivedAt = arrivedAt;
  frame->readyAt = now();
  picture.frame = std::move(*frame);
  prepared.picture = std::move(picture);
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
      // The display may have another size or place than when the stream began (a start often
      // follows just such a change): the stream goes on with its area as it is now.
      const auto area = monitorArea(s.grabber->connection(), config.displayID);
      if (!area) {
        Log::info("capture: in-place change failed (display " + std::to_string(config.displayID) +
                  " is not listed); restarting");
      } else {
        const bool sameArea = *area == s.monitor;
        followArea(*area);
        const int width = config.crop ? s.monitor.width : config.width;
        const int height = config.crop ? s.monitor.height : config.height;
        const bool sameStream = sameArea && width == s.width && height == s.height &&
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
          s.interval = frameInterval(config.fps);
          s.credit = std::min(s.credit, kCreditIntervals * s.interval);
          scheduleTick();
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
    }
    endStream();
    setConfig(std::nullopt);
    target_.reset();
    lastNative_.reset();
    fullStart(config, 0, std::move(done));
  });
}

void ScreenCapturer::fullStart(const Config& config, int attempt,
                               std::function<void(std::optional<std::string>)> done) {
  std::unique_ptr<XScreenGrabber> grabber;
  std::optional<XRect> found;
  std::optional<PreparedPicture> picture;
  const bool wasPrepared = prepared_ && prepared_->displayID == config.displayID;
  if (wasPrepared) {
    grabber = std::move(prepared_->grabber);
    found = prepared_->monitor;
    if (prepared_->picture && prepared_->picture->config == config) {
      picture = std::move(prepared_->picture);
    }
  } else {
    if (prepared_) giveBack(std::move(prepared_->grabber));
    auto grabbed = openGrabber();
    if (auto* unavailable = std::get_if<XUnavailable>(&grabbed))
      return done(unavailable->message());
    grabber = std::move(std::get<std::unique_ptr<XScreenGrabber>>(grabbed));
    found = monitorArea(grabber->connection(), config.displayID);
  }
  prepared_.reset();
  if (!found) {
    giveBack(std::move(grabber));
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
  state->monitor = *found;
  state->width = config.crop ? state->monitor.width : config.width;
  state->height = config.crop ? state->monitor.height : config.height;
  if (config.audio && audioFactory_) {
    state->audio = audioFactory_([this, alive = alive_](const AudioBuffer& buffer) {
      if (*alive && onAudio) onAudio(buffer);
    });
  }
  state->interval = frameInterval(config.fps);
  state->credit = kCreditIntervals * state->interval;
  state->creditAt = videoQueue_->clock().now();
  if (watches_) {
    state->watch = watches_(state->grabber->descriptor(), videoQueue_, [this, alive = alive_] {
      if (*alive) wake();
    });
  }
  stream_ = std::move(state);
  scheduleTick();
  setConfig(config);
  setTarget(config);
  Log::info("capture: display " + std::to_string(config.displayID) + " " +
            std::to_string(stream_->width) + "x" + std::to_string(stream_->height) + "@" +
            std::to_string(config.fps) + " audio=" + (config.audio ? "true" : "false") +
            cropDescription(config));
  done(std::nullopt);
  if (picture) {
    // The prepared picture is this start's first: what changed since its grab is in the
    // damage that settle() takes in below.
    StreamState& s = *stream_;
    const MonoTime at = videoQueue_->clock().now();
    s.pictureOwed = false;
    s.credit -= s.interval;
    s.lastGrab = at;
    s.recentGrabs.push_back(at);
    s.cursorRect = picture->cursorRect;
    if (picture->pointer) s.pointer = picture->pointer;
    if (target_) lastNative_ = picture->native;
    picture->frame.seq = target_ ? target_->seq : 0;
    if (onFrame) onFrame(picture->frame);
    if (!stream_) return;
  }
  // A prepared start has its segment ready: the first picture now, not at the first tick.
  if (wasPrepared) settle();
}

void ScreenCapturer::stop() {
  setConfig(std::nullopt);
  // Nobody waits for the picture being cropped now.
  cropper_.cancel();
  videoQueue_->async([this, alive = alive_] {
    if (!*alive) return;
    endStream();
    if (prepared_) giveBack(std::move(prepared_->grabber));
    prepared_.reset();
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
  endStream();
  lastNative_.reset();
  target_.reset();
  setConfig(std::nullopt);
  if (onStop) onStop(error);
}

void ScreenCapturer::scheduleTick() {
  // A one-shot timer armed as each tick begins: a repeating one would queue a tick every
  // interval whether or not the last one has run, and a capture slower than its frame rate (a
  // loaded machine) would then fall further behind with every picture, with everything queued
  // after the ticks (a stop, the end) waiting behind all of them.
  stream_->timer = videoQueue_->after(stream_->interval, [this, alive = alive_] {
    if (*alive) tick();
  });
}

void ScreenCapturer::tick() {
  if (!stream_) return;
  scheduleTick();
  collect(stream_->grabber->poll());
  if (!stream_) return;
  lookAtPointer();
  serve();
  settle();
}

void ScreenCapturer::wake() {
  // No round trip here: its reply would wake the watch again. What the server sent is read
  // as it is; a wake caused by a reply that a grab already read finds nothing. A wake queued
  // before a restart may reach the next stream: it only looks once more.
  settle();
}

void ScreenCapturer::pacingAllows() {
  if (!stream_) return;
  stream_->due.cancel();  // has fired: the next hold-back needs a timer of its own
  settle();
}

void ScreenCapturer::collect(const XScreenGrabber::Events& events) {
  StreamState& s = *stream_;
  if (!s.grabber->connection().healthy()) return failed("the X connection was lost");
  const XRect monitorLocal{0, 0, s.monitor.width, s.monitor.height};
  bool changed = false;
  for (const auto& rect : events.damage) {
    XRect local{rect.x - s.monitor.x, rect.y - s.monitor.y, rect.width, rect.height};
    local = intersect(local, monitorLocal);
    if (local.width > 0) {
      s.damage.push_back(local);
      changed = true;
    }
  }
  if (changed) noteChange();
  if (events.cursorChanged) s.cursorChanged = true;
  // A display that changes mode keeps its id: the grabs follow its area without a restart. While
  // it is not listed (between the steps of a change), the next notification looks again.
  if (events.screenChanged) {
    if (auto area = monitorArea(s.grabber->connection(), s.config.displayID)) followArea(*area);
  }
}

void ScreenCapturer::followArea(const XRect& area) {
  StreamState& s = *stream_;
  if (area == s.monitor) return;
  Log::info("capture: display " + std::to_string(s.config.displayID) + " area now " +
            std::to_string(area.width) + "x" + std::to_string(area.height) + " at " +
            std::to_string(area.x) + "," + std::to_string(area.y));
  s.monitor = area;
  if (s.config.crop) {
    s.width = area.width;
    s.height = area.height;
  }
  // Damage and the pointer's place were in the old area's coordinates, and the last full-size
  // picture shows the old area (its memory may go when the segment grows): the whole new area
  // is owed.
  s.damage.clear();
  s.cursorRect.reset();
  lastNative_.reset();
  s.pictureOwed = true;
}

void ScreenCapturer::noteChange() {
  StreamState& s = *stream_;
  // One drawing often comes as several reports (its requests, the pointer): those within a
  // quarter interval of each other count as one change.
  const MonoTime at = videoQueue_->clock().now();
  if (!s.lastReport || at - *s.lastReport >= s.interval / 4) ++s.changes;
  s.lastReport = at;
}

void ScreenCapturer::lookAtPointer() {
  StreamState& s = *stream_;
  if (!s.config.showsCursor) return;
  auto pointer = s.grabber->pointer();
  if (!s.cursorChanged && pointer == s.pointer) return;
  s.pointer = pointer;
  s.cursorChanged = false;
  // Where the pointer was and where it is now both change in the picture.
  noteChange();
  if (s.cursorRect) s.damage.push_back(*s.cursorRect);
  if (auto cursor = s.grabber->cursorImage()) {
    const XRect monitorLocal{0, 0, s.monitor.width, s.monitor.height};
    const XRect now =
        intersect(XRect{cursor->x - cursor->hotX - s.monitor.x,
                        cursor->y - cursor->hotY - s.monitor.y, cursor->width, cursor->height},
                  monitorLocal);
    if (now.width > 0) s.damage.push_back(now);
  }
}

void ScreenCapturer::serve() {
  StreamState& s = *stream_;
  if (!s.pictureOwed && s.damage.empty()) return;
  const MonoTime at = videoQueue_->clock().now();
  s.credit = std::min(s.credit + (at - s.creditAt), kCreditIntervals * s.interval);
  s.creditAt = at;
  const Duration cost =
      s.changes > 1 ? s.interval : s.interval - s.interval / kSingleChangeDiscount;
  Duration wait = std::max(cost - s.credit, Duration::zero());
  if (s.lastGrab) wait = std::max(wait, *s.lastGrab + s.interval / 2 - at);
  // A capture that cannot keep up takes fewer pictures rather than all of the queue's time.
  if (s.rest > Duration::zero()) wait = std::max(wait, s.lastReady + s.rest - at);
  const std::size_t perSecond = static_cast<std::size_t>(std::max(s.config.fps, 1)) + 1;
  while (!s.recentGrabs.empty() && at - s.recentGrabs.front() >= std::chrono::seconds(1))
    s.recentGrabs.pop_front();
  if (s.recentGrabs.size() >= perSecond)
    wait = std::max(wait, s.recentGrabs.front() + std::chrono::seconds(1) - at);
  if (wait > Duration::zero()) {
    if (!s.due.isActive()) {
      s.due = videoQueue_->after(wait, [this, alive = alive_] {
        if (*alive) pacingAllows();
      });
    }
    return;
  }
  s.due.cancel();
  s.credit -= cost;
  s.lastGrab = at;
  s.recentGrabs.push_back(at);
  s.changes = 0;
  grab();
  if (!stream_) return;
  const MonoTime ready = videoQueue_->clock().now();
  stream_->lastReady = ready;
  stream_->rest = ready - at > stream_->interval ? ready - at : Duration::zero();
}

void ScreenCapturer::settle() {
  if (!stream_) return;
  // What the server sent, also what replies read meanwhile brought along (which the watch
  // cannot see any more).
  collect(stream_->grabber->takeQueued());
  if (!stream_) return;
  serve();
  if (stream_->watch) stream_->watch->rearm();
}

void ScreenCapturer::grab() {
  StreamState& s = *stream_;
  const XRect monitorLocal{0, 0, s.monitor.width, s.monitor.height};
  auto native = s.grabber->grab(s.monitor);
  if (!native) return;
  const double arrivedAt = now();
  if (s.config.showsCursor) {
    const DrawnCursor drawn = drawCursor(*s.grabber, *native, s.monitor);
    s.cursorRect = drawn.rect;
    s.cursorChanged = false;
    if (drawn.pointer) s.pointer = drawn.pointer;
  }
  const Rect region = target_ ? target_->source : Rect::unit();
  const double changed = s.pictureOwed ? 1.0 : changedFraction(s.damage, monitorLocal, region);
  s.damage.clear();
  s.pictureOwed = false;
  deliver(*native, changed, arrivedAt);
}

ScreenCapturer::DrawnCursor ScreenCapturer::drawCursor(XScreenGrabber& grabber, BgrxView native,
                                                       const XRect& monitor) {
  DrawnCursor drawn;
  auto cursor = grabber.cursorImage();
  if (!cursor) return drawn;
  const int x = cursor->x - cursor->hotX - monitor.x;
  const int y = cursor->y - cursor->hotY - monitor.y;
  drawn.pointer = std::pair<int, int>{cursor->x, cursor->y};
  compositeCursor(native, *cursor, x, y);
  const XRect rect = intersect(XRect{x, y, cursor->width, cursor->height},
                               XRect{0, 0, monitor.width, monitor.height});
  if (rect.width > 0) drawn.rect = rect;
  return drawn;
}

std::optional<ScreenCapturer::Frame> ScreenCapturer::convert(
    const BgrxView& native, const std::optional<CropTarget>& target, int width, int height) {
  Frame frame;
  if (target) {
    auto cropped = cropper_.crop(native, target->source, target->width, target->height);
    if (!cropped) return std::nullopt;
    frame.pixelBuffer = std::move(cropped->picture);
    frame.extent = cropped->extent;
    frame.seq = target->seq;
  } else {
    auto scaled = cropper_.crop(native, Rect::unit(), width, height);
    if (!scaled) return std::nullopt;
    frame.pixelBuffer = std::move(scaled->picture);
  }
  return frame;
}

void ScreenCapturer::deliver(const BgrxView& native, double changed, double arrivedAt) {
  if (target_) lastNative_ = native;
  auto frame = convert(native, target_, stream_->config.width, stream_->config.height);
  if (!frame) return;
  frame->changed = changed;
  frame->arrivedAt = arrivedAt;
  frame->readyAt = now();
  if (onFrame) onFrame(*frame);
}

}  // namespace tessaranth
