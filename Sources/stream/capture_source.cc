/*
 * Puts ScreenCapturer behind the CaptureSource interface by forwarding each call, and supplies the
 * factory that gives all its sources the same connection keeper.
 */
#include "stream/capture_source.h"

namespace tessaranth {
namespace {

class ScreenCaptureSource final : public CaptureSource {
 public:
  ScreenCaptureSource(const std::string& displayName,
                      std::shared_ptr<CaptureConnections> connections)
      : capturer_(ScreenCapturer::make(displayName, nullptr, AudioCapture::pulse, pollingWatches(),
                                       std::move(connections))) {}

  // The handlers are moved into the capturer's own members, so a second call replaces all three,
  // and a handler left empty clears the earlier one.
  void setCallbacks(Callbacks callbacks) override {
    capturer_->onFrame = std::move(callbacks.onFrame);
    capturer_->onAudio = std::move(callbacks.onAudio);
    capturer_->onStop = std::move(callbacks.onStop);
  }
  void start(const Config& config, std::function<void(std::optional<std::string>)> done) override {
    capturer_->start(config, std::move(done));
  }
  void prepare(const Config& config) override { capturer_->prepare(config); }
  void stop() override { capturer_->stop(); }
  void move(const Config& config) override { capturer_->move(config); }
  std::optional<Config> config() const override { return capturer_->config(); }

 private:
  // Dropped with the pipeline, on the session's queue: the capture ends on its own queue.
  ScreenCapturer::Owned capturer_;
};

}  // namespace

CaptureSourceFactory screenCaptures(std::string displayName) {
  // Made once, outside the lambda: copies of the factory share this keeper, which therefore
  // outlives any single source. Creating it inside would give each source its own, with no idle
  // connection to inherit.
  auto connections = std::make_shared<CaptureConnections>(displayName);
  return [displayName, connections]() -> std::unique_ptr<CaptureSource> {
    return std::make_unique<ScreenCaptureSource>(displayName, connections);
  };
}

}  // namespace tessaranth
