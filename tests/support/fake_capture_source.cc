/*
 * Stands in for a screen capture by writing requests into a shared log and passing made-up frames
 * to the owner's callbacks. A start either completes at once or waits in held_ until finishStart()
 * answers it, and config_ is set only when a start succeeds.
 */
#include "support/fake_capture_source.h"

namespace tessaranth::test {

CaptureSourceFactory FakeCaptureSource::factory(std::shared_ptr<Log> log,
                                                std::shared_ptr<FakeCaptureSource*> made) {
  return [log, made]() -> std::unique_ptr<CaptureSource> {
    auto source = std::make_unique<FakeCaptureSource>(log);
    // A borrowed pointer: the caller of the factory owns the source, and *made is valid only as
    // long as that owner keeps it.
    if (made) *made = source.get();
    return source;
  };
}

void FakeCaptureSource::start(const Config& config,
                              std::function<void(std::optional<std::string>)> done) {
  log_->calls.push_back("start " + std::to_string(config.displayID) + " " +
                        std::to_string(config.width) + "x" + std::to_string(config.height) + "@" +
                        std::to_string(config.fps));
  log_->starts.push_back(config);
  if (holdStarts) {
    held_.emplace_back(config, std::move(done));
    return;
  }
  if (!startError) config_ = config;
  done(startError);
}

bool FakeCaptureSource::finishStart(std::optional<std::string> error) {
  if (held_.empty()) return false;
  auto [config, done] = std::move(held_.front());
  // Removed before done runs, so a start() made from inside done joins the queue behind the
  // remaining ones.
  held_.erase(held_.begin());
  if (!error) config_ = config;
  done(error);
  return true;
}

void FakeCaptureSource::stop() {
  log_->calls.push_back("stop");
  config_.reset();
}

void FakeCaptureSource::move(const Config& config) {
  // A change of more than the source is ignored and leaves no trace in the log.
  if (!config.differsOnlyBySource(config_)) return;
  log_->calls.push_back("move");
  log_->moves.push_back(config);
  config_ = config;
}

void FakeCaptureSource::deliver(double changed, bool moved, std::optional<Rect> extent, int width,
                                int height, double arrivedAt) {
  Frame frame;
  // The given size wins, then the running configuration's, then 64 when nothing runs.
  const int w = width > 0 ? width : (config_ ? config_->width : 64);
  const int h = height > 0 ? height : (config_ ? config_->height : 64);
  frame.pixelBuffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, w, h);
  frame.changed = changed;
  frame.moved = moved;
  frame.extent = extent.value_or(Rect::unit());
  frame.arrivedAt = arrivedAt;
  frame.readyAt = arrivedAt;
  callbacks_.onFrame(frame);
}

}  // namespace tessaranth::test
