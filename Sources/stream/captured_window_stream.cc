#include "stream/captured_window_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace tessaranth {
namespace {

// A shape's interval as a timer period: at most 100 pictures a second, one a second when the
// interval is not a number.
Duration period(double interval) {
  if (!std::isfinite(interval)) return seconds(interval > 0 ? 3600 : 1);
  return seconds(std::clamp(interval, 0.01, 3600.0));
}

}  // namespace

struct CapturedWindowStream::Core {
  std::uint32_t window = 0;
  std::shared_ptr<Executor> frames;
  std::shared_ptr<WindowCapture> capture;
  // Held while something is handed to the owner, and by stop() from another queue.
  std::mutex handOut;
  std::atomic<bool> stopped{false};

  // The frame queue's.
  bool started = false;
  Shape shape;
  FrameHandler onFrame;
  StopHandler onStop;
  std::unique_ptr<WindowWatch> watch;
  ScopedTimer timer;
  bool owed = true;  // a picture is due whatever the damage says
  std::optional<std::uint64_t> lastHash;

  // Runs `give` unless the stream was stopped; from the frame queue.
  template <typename F>
  void handOutUnlessStopped(F&& give) {
    std::lock_guard lock(handOut);
    if (!stopped) give();
  }

  void schedule(const std::shared_ptr<Core>& self) {
    std::weak_ptr<Core> weak = self;
    timer = frames->every(
        period(shape.interval),
        [weak] {
          if (auto core = weak.lock()) core->tick();
        },
        Duration::zero());
  }

  void halt() {
    timer.cancel();
    watch.reset();
  }

  void end(const WindowCaptureError& error) {
    halt();
    StopHandler notify = std::move(onStop);
    onFrame = nullptr;
    onStop = nullptr;
    handOutUnlessStopped([&] {
      stopped = true;
      if (notify) notify(error);
    });
  }

  void tick() {
    if (stopped || !watch) return;
    const WindowWatch::Look look = watch->look();
    if (look.ended) return end(*look.ended);
    if (look.damaged) owed = true;
    // Without a taker no picture is taken, and the one owed stays owed.
    if (!owed || !onFrame) return;
    auto result = capture->capture(window, shape.width, shape.height);
    if (auto* error = std::get_if<WindowCaptureError>(&result)) return end(*error);
    owed = false;
    auto picture = std::get<std::shared_ptr<const PixelBuffer>>(std::move(result));
    const std::uint64_t h = WindowStream::hash(*picture);
    if (lastHash == h) return;
    lastHash = h;
    handOutUnlessStopped([&] { onFrame(h, std::move(picture)); });
  }
};

CapturedWindowStream::CapturedWindowStream(std::uint32_t windowId, Shape shape,
                                           std::shared_ptr<Executor> frames,
                                           std::shared_ptr<WindowCapture> capture)
    : WindowStream(windowId, shape), core_(std::make_shared<Core>()) {
  core_->window = windowId;
  core_->frames = std::move(frames);
  core_->capture = std::move(capture);
}

CapturedWindowStream::~CapturedWindowStream() { stop(); }

void CapturedWindowStream::start(Done done) {
  // The handlers travel as copies, so the frame queue never reads the owner's members.
  core_->frames->async([core = core_, shape = shape(), onFrame = onFrame, onStop = onStop,
                        done = std::move(done)]() mutable {
    if (core->stopped) return;
    if (core->started) {
      core->handOutUnlessStopped([&] {
        if (done) done(WindowCaptureError{WindowCaptureError::Kind::failed, "already started"});
      });
      return;
    }
    core->started = true;
    auto watch = core->capture->watch(core->window);
    if (auto* error = std::get_if<WindowCaptureError>(&watch)) {
      core->handOutUnlessStopped([&] {
        if (done) done(*error);
      });
      return;
    }
    core->watch = std::get<std::unique_ptr<WindowWatch>>(std::move(watch));
    core->shape = shape;
    core->onFrame = std::move(onFrame);
    core->onStop = std::move(onStop);
    core->owed = true;
    core->schedule(core);
    core->handOutUnlessStopped([&] {
      if (done) done(std::nullopt);
    });
  });
}

void CapturedWindowStream::reshaped(const Shape& shape) {
  core_->frames->async([core = core_, shape] {
    if (core->stopped) return;
    const bool newPeriod = period(shape.interval) != period(core->shape.interval);
    core->shape = shape;
    core->lastHash.reset();
    core->owed = true;
    // A new period starts with a tick at once; otherwise the next tick takes the picture.
    if (core->watch && newPeriod) core->schedule(core);
  });
}

void CapturedWindowStream::stop() {
  if (core_->stopped) return;
  if (core_->frames->isCurrent()) {
    // On the frame queue nothing is being handed out but what called us.
    core_->stopped = true;
  } else {
    std::lock_guard lock(core_->handOut);
    core_->stopped = true;
  }
  onFrame = nullptr;
  core_->frames->async([core = core_] {
    core->halt();
    core->onFrame = nullptr;
    core->onStop = nullptr;
  });
}

WindowStreamFactory capturedWindowStreams(std::shared_ptr<Executor> frames,
                                          std::shared_ptr<WindowCapture> capture) {
  return [frames = std::move(frames), capture = std::move(capture)](
             std::uint32_t windowId, WindowStream::Shape shape) -> std::shared_ptr<WindowStream> {
    return std::make_shared<CapturedWindowStream>(windowId, shape, frames, capture);
  };
}

}  // namespace tessaranth
