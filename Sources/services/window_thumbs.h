#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "services/windows_msg.h"

namespace tessaranth {

// The rules of window pictures, apart from the service that applies them: how large a picture
// is, when a window's next one is due, how the capture budget and a subscriber's sending are
// paced. Pictures stay small (at most the grid width wide and 1.4 times it tall, never finer
// than the window's own pixels), are refreshed more often for the window in front, back off
// from windows that cannot be pictured, and give way to video on a busy link. Pure.
struct WindowThumbs {
  struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const Size&) const = default;
  };
  // How fast pictures may go to one peer, and how many bytes may wait on its link before the
  // next picture waits too.
  struct Limits {
    double rate = 0;  // bytes a second
    std::int64_t backlog = 0;
    bool operator==(const Limits&) const = default;
  };

  // JPEG quality of every picture, grid or large, captured or streamed.
  static constexpr double kQuality = 0.7;
  // The smallest picture side.
  static constexpr std::int64_t kMinSide = 16;
  // Large pictures ("peek"): their width when none was asked, and its bounds.
  static constexpr std::int64_t kPeekWidth = 1400;
  static constexpr std::int64_t kPeekMinWidth = 600;
  static constexpr std::int64_t kPeekMaxWidth = 2000;
  // The service's capture budget: a burst of 12 grid captures, then 2 a second; at most two
  // grid captures at a time.
  static constexpr double kBudgetRate = 2;
  static constexpr double kBudgetCapacity = 12;
  static constexpr std::size_t kInFlight = 2;
  // A subscriber's sending bucket holds this many bytes.
  static constexpr double kPacerCapacity = 262144;
  // What a link holds of a message beyond its payload.
  static constexpr std::int64_t kRecordOverhead = 40;
  // Large pictures without a stream: one a second, 3 s after a failure.
  static constexpr Duration kPeekEvery = std::chrono::seconds(1);
  static constexpr Duration kPeekRetry = std::chrono::seconds(3);
  // Stream intervals: the focused window, the others, and large pictures.
  static constexpr double kFocusedInterval = 1.0;
  static constexpr double kOtherInterval = 2.5;
  static constexpr double kPeekInterval = 1.0;
  // At most this many windows stream their grid pictures.
  static constexpr std::size_t kMaxStreams = 12;

  // A picture of a window `width` x `height` (points; a point is `scale` pixels) at most
  // `maxWidth` pixels wide: scaled to fit maxWidth x 1.4 maxWidth without going finer than the
  // window's pixels, proportions kept, each side rounded half away from zero and at least 16.
  // An empty window, or one whose size is not a number, gives 16 x 16; a scale that is not a
  // positive number counts as 1.
  static Size size(double width, double height, double scale, std::int64_t maxWidth);

  // After a grid picture of `window` was taken: how long until its next one. Nothing for a
  // minimized or hidden window (never, until the list gives it a new entry); 20 s for one not in
  // view; 2 s for the focused one; 4 s for the others.
  static std::optional<Duration> afterPicture(const WindowInfo& window);
  // After the `failures`-th failed grid capture in a row (from 1): 15, 30, 60, then 120 s.
  static Duration afterFailure(int failures);

  // The sending limits of a link: without video 6,000,000 B/s and 262,144 bytes; with video on a
  // direct link 1,500,000 B/s and 65,536 bytes; on a relayed one 400,000 B/s and 49,152 bytes.
  static Limits limits(bool video, bool relayed);

  // The width of a large picture: 1400 when none was asked, else clamped to 600..2000.
  static std::int64_t peekWidth(std::optional<std::int64_t> asked);
};

}  // namespace tessaranth
