#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stream/audio_capture.h"
#include "stream/screen_capturer.h"

namespace tessaranth {

// What the stream pipeline needs of a screen capture: start it with a configuration (reusing the
// running stream where it can), stop it, move a cropping capture's region, and read the
// configuration in force. The real one is ScreenCapturer; tests use a fake. The owner calls it
// from one queue at a time; the callbacks and `done` run on the capture's own queues.
class CaptureSource {
 public:
  using Config = ScreenCapturer::Config;
  using Frame = ScreenCapturer::Frame;

  struct Callbacks {
    std::function<void(const Frame&)> onFrame;
    std::function<void(const AudioBuffer&)> onAudio;
    std::function<void(const std::string& error)> onStop;  // the capture ended on its own
  };

  virtual ~CaptureSource() = default;

  // Set once, before the first start.
  virtual void setCallbacks(Callbacks callbacks) = 0;
  // `done` gets nothing on success or the error's text.
  virtual void start(const Config& config,
                     std::function<void(std::optional<std::string>)> done) = 0;
  // Gets ready for a start with `config` while the owner does other work; a start may follow
  // or not. Nothing by default.
  virtual void prepare(const Config& config) { (void)config; }
  virtual void stop() = 0;
  // Retargets a cropping capture to a configuration that differs only in its source.
  virtual void move(const Config& config) = 0;
  virtual std::optional<Config> config() const = 0;
};

using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>()>;

// ScreenCapturers of X display `displayName` (empty: the session's display); they share one kept
// X connection, so a stream that follows another starts on a connection already made.
CaptureSourceFactory screenCaptures(std::string displayName = {});

}  // namespace tessaranth
