#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "phone/phone_msg.h"
#include "phone/phone_video_layer.h"
#include "platform/libav_log.h"
#include "platform/video_decoder.h"

namespace tessaranth {

// The phone picture pipeline: takes the phone's video configuration and compressed frames,
// keeps the display layer fed with a stream it can decode (after every start it waits for a key
// frame), asks the phone for a key frame when the stream cannot go on, and measures what
// arrives: frames and megabits per second and the time from a touch to the first large frame
// after it. One per process, created by the host controller and kept for its life; the phone
// window enables it while shown and attaches its sink to layer().
//
// Queues: all state lives on its serial queue ("tessaranth.phone-video"); every member may be
// called from any thread and does its work there, in call order, except lastStats() (main
// queue only: it waits for the video queue, which never waits on the main queue). The media
// clock is the queue's clock. requestKeyframe is called on the video queue (its owner hops
// elsewhere itself); onFirstFrame on the main queue.
class PhoneVideo : public std::enable_shared_from_this<PhoneVideo> {
 public:
  // Configurations of more pixels than the layer decodes are not taken.
  static constexpr std::int64_t kMaxPixels = PhoneVideoLayer::kMaxPixels;
  static constexpr Duration kKeyRequestInterval = std::chrono::milliseconds(500);
  static constexpr Duration kStatsInterval = std::chrono::seconds(5);
  static constexpr Duration kTouchWindow = std::chrono::milliseconds(1500);
  static constexpr std::size_t kTouchFrameBytes = 6000;
  static constexpr Duration kRestartLogQuiet = std::chrono::seconds(5);

  static std::shared_ptr<PhoneVideo> make(std::shared_ptr<Executor> main,
                                          std::shared_ptr<Executor> queue,
                                          std::shared_ptr<PhoneVideoLayer> layer);
  // On a new "tessaranth.phone-video" queue with the decoding layer.
  static std::shared_ptr<PhoneVideo> make(std::shared_ptr<Executor> main);

  const std::shared_ptr<PhoneVideoLayer>& layer() const { return layer_; }

  // Callbacks, stored on the video queue in call order; empty ones do nothing.
  void setRequestKeyframe(std::function<void()> request);
  void setOnFirstFrame(std::function<void()> onFirstFrame);

  void configure(PhoneVideoConfig config);
  // Copies the frame's data: the payload it views may go once this returns.
  void frame(const PhoneVideoFrame& frame);
  // Forgets the configuration (the link is lost); the picture stays.
  void reset();
  void setEnabled(bool enabled);
  // Records a touch at this moment (read here, on the caller's thread).
  void markTouch();
  // The last statistics line, without "phone: ". Main queue.
  std::string lastStats();

  // Use make(); public for std::make_shared.
  struct Token {};
  PhoneVideo(Token, std::shared_ptr<Executor> main, std::shared_ptr<Executor> queue,
             std::shared_ptr<PhoneVideoLayer> layer);

 private:
  struct Frame {
    bool isKey = false;
    std::uint64_t ptsMicros = 0;
    Bytes data;
  };

  void takeConfig(PhoneVideoConfig config);
  void restart();
  void decode(Frame frame);
  void countStats(MonoTime now, std::size_t bytes);
  // A key frame request from a waiting path: at most one per kKeyRequestInterval.
  void requestKeyframeAtMostEvery(MonoTime now);
  void logRestart(const std::string& line, MonoTime now);
  void post(std::function<void(PhoneVideo&)> work);

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> queue_;
  const std::shared_ptr<PhoneVideoLayer> layer_;

  // On the queue.
  std::function<void()> requestKeyframe_;
  std::function<void()> onFirstFrame_;
  std::optional<PhoneVideoConfig> config_;
  std::optional<VideoFormat> format_;
  std::optional<PhoneVideoConfig> refused_;  // the last configuration too large to show
  bool awaitingKey_ = true;
  int shownSinceConfig_ = 0;
  std::optional<MonoTime> lastKeyRequest_;
  bool enabled_ = false;
  int statFrames_ = 0;
  std::size_t statBytes_ = 0;
  MonoTime statSince_;
  std::optional<MonoTime> touchAt_;
  std::vector<double> latencies_;
  std::string lastStats_;
  std::string lastRestartLine_;
  std::optional<MonoTime> lastRestartLogged_;
  int heldRestarts_ = 0;
  // A phone that sends one bad configuration after another is said a few times, as libav's own
  // lines about it are.
  LibavLog::Pace badSetsPace_;
};

}  // namespace tessaranth
