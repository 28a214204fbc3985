#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/capture_source.h"

namespace tessaranth::test {

// A screen capture that records what its owner asks ("start 7 1280x720@60", "move", "stop"; the
// preparations apart) and
// delivers the pictures a test hands it. Starts complete at once with `startError` unless
// `holdStarts` is set, in which case the test completes them with finishStart(). Used on the
// test's thread; the pipeline treats deliveries as the capture queue's.
class FakeCaptureSource final : public CaptureSource {
 public:
  struct Log {
    std::vector<std::string> calls;
    std::vector<Config> starts;
    std::vector<Config> moves;
    std::vector<Config> prepares;  // not in `calls`
  };

  explicit FakeCaptureSource(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // A factory whose captures all write into `log`; the last one made is kept in `*made`.
  static CaptureSourceFactory factory(std::shared_ptr<Log> log,
                                      std::shared_ptr<FakeCaptureSource*> made = nullptr);

  void setCallbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
  void start(const Config& config, std::function<void(std::optional<std::string>)> done) override;
  void prepare(const Config& config) override { log_->prepares.push_back(config); }
  void stop() override;
  void move(const Config& config) override;
  std::optional<Config> config() const override { return config_; }

  // Completes the oldest held start with `error` (nothing: success).
  bool finishStart(std::optional<std::string> error = std::nullopt);
  // A picture of the running configuration's size (or the given one).
  void deliver(double changed = 1.0, bool moved = false, std::optional<Rect> extent = {},
               int width = 0, int height = 0, double arrivedAt = 0);
  void deliver(const Frame& frame) { callbacks_.onFrame(frame); }
  // A sound buffer, as the capture's audio thread hands it over (nothing without an onAudio).
  void deliverAudio(const AudioBuffer& buffer) {
    if (callbacks_.onAudio) callbacks_.onAudio(buffer);
  }
  void stoppedOnItsOwn() { callbacks_.onStop("stream stopped"); }

  std::optional<std::string> startError;
  bool holdStarts = false;

 private:
  std::shared_ptr<Log> log_;
  Callbacks callbacks_;
  std::optional<Config> config_;
  std::vector<std::pair<Config, std::function<void(std::optional<std::string>)>>> held_;
};

}  // namespace tessaranth::test
