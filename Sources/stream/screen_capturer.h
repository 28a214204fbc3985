#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/executor.h"
#include "platform/readable_watch.h"
#include "platform/x_screen_grabber.h"
#include "stream/audio_capture.h"
#include "stream/capture_connections.h"
#include "stream/geometry.h"
#include "stream/region_cropper.h"

namespace tessaranth {

// Captures one X monitor at a given size and rate, with or without the pointer and the
// computer's sound, and hands each changed picture to its owner with its timing and how much of
// it changed. Pictures come from MIT-SHM grabs on the capture queue ("tessaranth.capture.video"),
// only when XDamage reports damage inside the monitor (or, when the picture shows the pointer,
// the pointer or its image changed), plus one picture at every start and reconfiguration.
//
// Latency first, within the frame rate: damage is grabbed as soon as the server reports it (a
// watch on the X connection wakes the capture queue), unless the pacing holds it back; then it
// is grabbed the moment the pacing allows, at most one frame interval after the last picture.
// The pacing keeps pictures half an interval apart and never lets more than fps + 1 through in
// any one second; it gives a screen that changes faster than the frame rate `fps` pictures a
// second, and follows one that changes at about the frame rate at its own rhythm. So a change
// waits for no timer tick. The pointer's position
// has no events of its own: a timer at the frame rate looks at it, and at anything the watch may
// have missed.
//
// Zooming peers get the monitor at full size, cropped and scaled by the RegionCropper, so moving
// the region needs no restart. A monitor that changes size or place (a new mode) keeps streaming:
// the grabs take its new area as soon as RandR reports the change, also when the picture size
// stays and nothing restarts the capture, and every start reads the area again. The owner (the
// stream pipeline) calls start, stop and move from one queue at a time; callbacks run on the
// capture queues.
//
// A stream that cannot keep up yields: one tick at a time waits on the capture queue however long
// a picture takes, and after a picture that took longer than a frame interval the queue rests as
// long again before the next, so work queued behind the pictures (a stop, the end) runs soon and
// the crop's threads leave the processor to others half the time. The owner never waits for the
// capture queue: dropping the capturer (make() hands out the only owner) ends the picture in
// progress and hands the rest of the ending to the capture queue, which frees the X connection,
// the sound and the crop's threads after its last picture work; the owner gives that at most
// kEndWait.
class ScreenCapturer {
 public:
  struct Retire {
    void operator()(ScreenCapturer* capturer) const;
  };
  // How long the owner gives the capture queue to end the capture before going on without it.
  static constexpr Duration kEndWait = std::chrono::seconds(1);
  using Owned = std::unique_ptr<ScreenCapturer, Retire>;

  struct Config {
    std::uint32_t displayID = 0;
    int width = 0;
    int height = 0;
    int fps = 60;
    bool audio = false;
    bool showsCursor = true;
    bool crop = false;
    Rect source = Rect::unit();
    std::uint16_t seq = 0;

    // Equal in every field but `seq`.
    bool operator==(const Config& other) const;
    // Both exist and crop, agree in everything else and only their sources differ.
    bool differsOnlyBySource(const std::optional<Config>& other) const;
  };

  struct Frame {
    std::shared_ptr<PixelBuffer> pixelBuffer;
    double changed = 1.0;
    Rect extent = Rect::unit();
    std::uint16_t seq = 0;
    bool moved = false;
    double displayedAt = 0;  // X11 gives no display time: always 0
    double arrivedAt = 0;
    double readyAt = 0;
  };

  // `displayName` empty: the session's display (not available under Wayland). Without a watch
  // of the X connection pictures are grabbed at the timer's ticks only. The X connection comes
  // from `connections` and goes back there when the capture ends (none given: a set of this
  // capturer's own).
  static Owned make(std::string displayName = {}, std::shared_ptr<Executor> videoQueue = nullptr,
                    AudioCaptureFactory audioFactory = AudioCapture::pulse,
                    ReadableWatchFactory watches = pollingWatches(),
                    std::shared_ptr<CaptureConnections> connections = nullptr);
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  std::function<void(const Frame&)> onFrame;
  std::function<void(const AudioBuffer&)> onAudio;
  std::function<void(const std::string& error)> onStop;

  // Runs the capture with `config`; `done` gets nothing on success or the error's text, on the
  // capture queue. A display that is not listed is looked for 20 times, 150 ms apart.
  void start(const Config& config, std::function<void(std::optional<std::string>)> done);
  // Gets a start with `config` ready while the owner does other work (the connection, the
  // grabber, the monitor's place and the first picture, grabbed and converted), so that the start
  // that follows hands its first picture over at once. Nothing when a capture runs; a start of
  // another display leaves it unused, a start of another size or region grabs anew.
  void prepare(const Config& config);
  // Ends the running capture, if any.
  void stop();
  // Retargets a cropping capture to a configuration that differs only in its source.
  void move(const Config& config);

  // The configuration the capture runs with (read on the owner's queue).
  std::optional<Config> config() const;

  // The changed fraction of `region` (normalised) of a picture of `content` pixels whose dirty
  // rectangles are `dirty` (content coordinates); nothing known means 1.0.
  static double changedFraction(const std::optional<std::vector<XRect>>& dirty,
                                const XRect& content, const Rect& region);

 private:
  ScreenCapturer(std::string displayName, std::shared_ptr<Executor> videoQueue,
                 AudioCaptureFactory audioFactory, ReadableWatchFactory watches,
                 std::shared_ptr<CaptureConnections> connections);
  // On the capture queue, by Retire's hand-off (or wherever the queue dropped it, once it runs
  // nothing more).
  ~ScreenCapturer();

  struct CropTarget {
    Rect source;
    int width = 0;
    int height = 0;
    std::uint16_t seq = 0;
    bool operator==(const CropTarget&) const = default;
  };
  struct StreamState;
  // A first picture made by prepare() for a start with `config`.
  struct PreparedPicture {
    Config config;
    Frame frame;
    BgrxView native;  // in the grabber's segment
    std::optional<XRect> cursorRect;
    std::optional<std::pair<int, int>> pointer;
  };
  // The X side made by prepare(), for the next start.
  struct Prepared {
    std::unique_ptr<XScreenGrabber> grabber;
    std::uint32_t displayID = 0;
    XRect monitor;
    std::optional<PreparedPicture> picture;
  };
  // Where the pointer was drawn into a picture, and where it is.
  struct DrawnCursor {
    std::optional<XRect> rect;  // monitor coordinates
    std::optional<std::pair<int, int>> pointer;
  };

  // The next frame-rate tick, one interval from now: one tick at a time, never a backlog.
  void scheduleTick();
  void fullStart(const Config& config, int attempt,
                 std::function<void(std::optional<std::string>)> done);
  void setTarget(const Config& config);
  // The three ways in: the frame-rate timer, the watch, and the pacing's own timer.
  void tick();
  void wake();
  void pacingAllows();
  void collect(const XScreenGrabber::Events& events);
  // The stream's display is now at `area` (root coordinates): grabs take it from now on.
  void followArea(const XRect& area);
  void lookAtPointer();
  void noteChange();
  // Grabs what is owed now, or when the pacing allows.
  void serve();
  void grab();
  // Takes in what the server sent, grabs what is owed when it may, and lets the watch look again.
  void settle();
  void deliver(const BgrxView& native, double changed, double arrivedAt);
  // The picture of `native` as the stream sends it: cropped to `target` when there is one, else
  // scaled to `width` x `height`; nothing when no buffer was free or the conversion failed.
  std::optional<Frame> convert(const BgrxView& native, const std::optional<CropTarget>& target,
                               int width, int height);
  static DrawnCursor drawCursor(XScreenGrabber& grabber, BgrxView native, const XRect& monitor);
  // Grabs and converts the prepared start's first picture.
  void preparePicture(const Config& config);
  void setConfig(std::optional<Config> config);
  // Ends the stream on the capture queue; its connection goes back for the next one.
  void endStream();
  void giveBack(std::unique_ptr<XScreenGrabber> grabber);
  XConnection::Result<std::unique_ptr<XScreenGrabber>> openGrabber();
  void failed(const std::string& error);
  double now() const;
  std::string cropDescription(const Config& config) const;

  std::string displayName_;
  std::shared_ptr<Executor> videoQueue_;
  AudioCaptureFactory audioFactory_;
  ReadableWatchFactory watches_;
  std::shared_ptr<CaptureConnections> connections_;
  mutable std::mutex configMutex_;
  std::optional<Config> config_;  // the configuration in force; set with the stream
  // Everything below belongs to the capture queue.
  std::unique_ptr<StreamState> stream_;
  std::optional<Prepared> prepared_;
  std::optional<CropTarget> target_;
  std::optional<BgrxView> lastNative_;
  RegionCropper cropper_;
  // False once the owner dropped the capturer: work still queued returns at once.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tessaranth
