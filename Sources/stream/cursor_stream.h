#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "stream/cursor_capture.h"
#include "stream/geometry.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// Tells the peer where the pointer is on the streamed display (CURSOR), thirty times a second but
// only when it moved, and, for peers that draw the pointer themselves, what it looks like
// (CURSOR_SHAPE), again only when it changed. Everything runs on the pipeline's queue (the
// session's queue): the timer, the reads of the pointer and the sends. XFixes can be asked from
// any one thread, so the shape is read there too rather than on the main thread.
//
// How the pipeline owns it:
//   - create it with the session's queue and the wiring's `send`, and call start() at once: the
//     first check comes 0.5 s later, then every 1/30 s;
//   - setVideo(settings.video) whenever the settings are applied;
//   - setLocalCursor(...) and forgetShape() whenever the peer's client information is applied;
//   - setTarget(bounds of the applied display in root coordinates) in each apply, and
//     setTarget(std::nullopt) when no display is streamed;
//   - stop() from the pipeline's stop(); destroying it also stops it.
class CursorStream : public std::enable_shared_from_this<CursorStream> {
 public:
  // Where the pointer is and what it looks like; either may answer nothing.
  struct Source {
    std::function<std::optional<std::pair<double, double>>()> location;
    std::function<std::optional<CursorShape>()> shape;
  };
  using Send = std::function<void(MsgType, Bytes)>;

  static constexpr Duration kFirstCheck = std::chrono::milliseconds(500);
  static constexpr Duration kInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

  static std::shared_ptr<CursorStream> make(std::shared_ptr<Executor> queue, Source source,
                                            Send send);
  // The source over the X server's pointer and cursor image.
  static Source fromCapture(std::shared_ptr<CursorCapture> capture);

  CursorStream(std::shared_ptr<Executor> queue, Source source, Send send);
  ~CursorStream();
  CursorStream(const CursorStream&) = delete;
  CursorStream& operator=(const CursorStream&) = delete;

  // All of these on the queue.
  void start();
  void stop();
  void setVideo(bool on) { video_ = on; }
  void setLocalCursor(bool on) { localCursor_ = on; }
  // The streamed display's bounds in root coordinates (one point is one pixel on X11).
  void setTarget(std::optional<Rect> bounds) { target_ = bounds; }
  // The next shape check sends the current shape even when unchanged.
  void forgetShape() { lastShapeKey_.clear(); }

  // The CURSOR payload: x, y (f32) and 1 when the pointer is on the display.
  static Bytes cursorPayload(float x, float y, bool visible);
  // The CURSOR_SHAPE payload: size and hot spot in points (f32), then the PNG.
  static Bytes shapePayload(double width, double height, double hotX, double hotY, ByteView png);

  // One timer tick; public for the pipeline's tests.
  void trackCursor();

 private:
  void checkCursorShape();
  // The next check, `delay` from now.
  void schedule(Duration delay);

  std::shared_ptr<Executor> queue_;
  Source source_;
  Send send_;
  ScopedTimer timer_;
  bool stopped_ = false;
  bool video_ = true;
  bool localCursor_ = false;
  std::optional<Rect> target_;
  struct Last {
    float x = -1;
    float y = -1;
    bool visible = false;
  } lastCursor_;
  std::int64_t cursorTicks_ = 0;
  std::string lastShapeKey_;
};

}  // namespace tessaranth
