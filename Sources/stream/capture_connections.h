#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/timer_handle.h"
#include "platform/x_connection.h"
#include "platform/x_screen_grabber.h"

namespace tessaranth {

// The capture's X connection to one display, kept open between the streams that capture it: a
// stream's start finds the connection made and its extensions checked. One idle connection at
// most is kept; it watches nothing (the grabber that used it ended its watches), so the server
// sends it nothing while it waits. Its shared-memory segment stays attached for a few seconds
// (kSegmentLinger) and is then let go: a stream that follows soon (a re-plan, a viewer opening
// the stream again) grabs into memory already filled, which spares its first picture the page
// faults of a new whole-screen segment, and an idle host holds no picture. Any thread.
class CaptureConnections : public std::enable_shared_from_this<CaptureConnections> {
 public:
  static constexpr Duration kSegmentLinger = std::chrono::seconds(3);

  // `displayName` empty: the session's display.
  explicit CaptureConnections(std::string displayName,
                              std::shared_ptr<Clock> clock = Clock::system())
      : displayName_(std::move(displayName)), clock_(std::move(clock)) {}
  ~CaptureConnections();
  CaptureConnections(const CaptureConnections&) = delete;
  CaptureConnections& operator=(const CaptureConnections&) = delete;

  // The idle connection with its segment (if still kept), or a new connection.
  XConnection::Result<XScreenGrabber::Parts> take();
  // Keeps `parts` for the next take (a failed connection is closed); its segment for
  // kSegmentLinger.
  void giveBack(XScreenGrabber::Parts parts);

  // Whether the idle connection still holds a segment, for tests.
  bool holdsSegment();

 private:
  void letSegmentGo(std::uint64_t serial);

  std::string displayName_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  XScreenGrabber::Parts idle_;
  TimerHandle linger_;
  std::uint64_t lingerSerial_ = 0;  // which give-back the linger timer belongs to
};

}  // namespace tessaranth
