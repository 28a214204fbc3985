// The pointer commands: mouse, scroll and gesture events at fractions of the picture, sent to
// the remote view as X's events reach it through Qt. Modifier words do not apply here.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <array>
#include <cmath>
#include <limits>

#include "diagnosticsui/viewer_debug_command.h"
#include "viewerwindow/remote_view.h"

namespace tessaranth::ui::viewer_debug {

namespace {

constexpr int kMaxButton = 31;
// The view counts clicks up to this; more in one command would only keep the GUI thread busy.
constexpr std::int64_t kMaxClicks = 255;
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

bool refused(const Command& command) {
  command.badValue();
  return true;
}

// The view point of a picture point; the view's y grows downward.
QPointF pointIn(const QRect& picture, double x, double y) {
  return {picture.x() + picture.width() * x, picture.y() + picture.height() * y};
}

void mouse(RemoteView& view, QEvent::Type type, QPointF at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &event);
}

void click(RemoteView& view, QPointF at, Qt::MouseButton button) {
  mouse(view, QEvent::MouseButtonPress, at, button, button);
  mouse(view, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void gesture(RemoteView& view, Qt::NativeGestureType type, QPointF at, double value) {
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                            view.mapToGlobal(at), value, QPointF());
  QCoreApplication::sendEvent(&view, &event);
}

void wheel(RemoteView& view, QPointF at, QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
  QWheelEvent event(at, view.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase,
                    false);
  QCoreApplication::sendEvent(&view, &event);
}

// Fractions of the picture from words `index` and `index` + 1 (0.5 each by default); nothing
// when the point they give is not a view coordinate.
std::optional<QPointF> point(const Command& command, std::size_t index, double x, double y) {
  const QPointF at =
      pointIn(command.picture, command.number(index, x), command.number(index + 1, y));
  if (!coordinate(at.x()) || !coordinate(at.y())) return std::nullopt;
  return at;
}

// "drag": down at once, then n moves spread over the duration, the last one letting go.
void drag(const Command& command) {
  const auto from = point(command, 1, 0.3, 0.3);
  const auto to = point(command, 3, 0.6, 0.6);
  const double ms = command.number(5, 300);
  const auto duration = milliseconds(ms);
  const auto steps = truncated(ms * 0.125, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max());
  if (!from || !to || !duration || !steps) {
    command.badValue();
    return;
  }
  const std::int64_t n = std::max<std::int64_t>(*steps, 2);
  RemoteView& view = *command.target.remote;
  mouse(view, QEvent::MouseButtonPress, *from, Qt::LeftButton, Qt::LeftButton);
  const Duration total = std::max(*duration, Duration::zero());
  schedule(
      *command.main, n,
      [total, n](std::int64_t k) {
        return Duration(
            static_cast<Duration::rep>(static_cast<long double>(total.count()) * (k + 1) / n));
      },
      [target = command.target, from = *from, to = *to, n](std::int64_t k) {
        const double t = static_cast<double>(k + 1) / n;
        const QPointF at = from + (to - from) * t;
        mouse(*target.remote, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        if (k + 1 == n)
          mouse(*target.remote, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
      });
}

// "scroll": a trackpad gesture of eight moves, then its momentum, one record per 16 ms.
void scroll(const Command& command) {
  const auto dy = truncated(command.number(1, -40), kInt32Min, kInt32Max);
  const auto dx = truncated(command.number(2, 0), kInt32Min, kInt32Max);
  if (!dy || !dx) {
    command.badValue();
    return;
  }
  struct Record {
    std::int64_t dy, dx;
    Qt::ScrollPhase phase;
  };
  std::vector<Record> records;
  records.push_back({0, 0, Qt::ScrollBegin});
  for (int i = 0; i < 8; ++i) records.push_back({*dy / 8, *dx / 8, Qt::ScrollUpdate});
  records.push_back({0, 0, Qt::ScrollEnd});
  // Qt's momentum as the view reads it: the first momentum event begins the glide, the end after
  // it ends the glide.
  records.push_back({*dy / 10, *dx / 10, Qt::ScrollMomentum});
  for (int i = 0; i < 6; ++i) records.push_back({*dy / 16, *dx / 16, Qt::ScrollMomentum});
  records.push_back({0, 0, Qt::ScrollEnd});
  const QPointF centre = pointIn(command.picture, 0.5, 0.5);
  const auto count = static_cast<std::int64_t>(records.size());
  schedule(
      *command.main, count, [](std::int64_t k) { return std::chrono::milliseconds(16) * k; },
      [target = command.target, records = std::move(records), centre](std::int64_t k) {
        const Record& record = records[static_cast<std::size_t>(k)];
        const QPoint pixels(static_cast<int>(record.dx), static_cast<int>(record.dy));
        wheel(*target.remote, centre, pixels, QPoint(), record.phase);
      });
}

// "pinch" and "rotate": begin, three equal changes, end, 20 ms apart.
void twoFingers(const Command& command, Qt::NativeGestureType type, double fallback) {
  // The view hands the value on as a float.
  const double value = command.number(1, fallback);
  if (!singlePrecision(value)) {
    command.badValue();
    return;
  }
  const QPointF centre = pointIn(command.picture, 0.5, 0.5);
  schedule(
      *command.main, 5, [](std::int64_t k) { return std::chrono::milliseconds(20) * k; },
      [target = command.target, type, value, centre](std::int64_t k) {
        if (k == 0) {
          gesture(*target.remote, Qt::BeginNativeGesture, centre, 0);
        } else if (k == 4) {
          gesture(*target.remote, Qt::EndNativeGesture, centre, 0);
        } else {
          gesture(*target.remote, type, centre, value / 3);
        }
      });
}

}  // namespace

bool runPointer(const Command& command) {
  const std::string& word = command.word();
  RemoteView& view = *command.target.remote;
  if (word == "move") {
    const auto at = point(command, 1, 0.5, 0.5);
    if (!at) return refused(command);
    mouse(view, QEvent::MouseMove, *at, Qt::NoButton, Qt::NoButton);
  } else if (word == "click") {
    const auto at = point(command, 1, 0.5, 0.5);
    const auto count =
        truncated(command.number(3, 1), std::numeric_limits<std::int64_t>::min(), kMaxClicks);
    if (!at || !count) return refused(command);
    // The view counts the clicks: presses back to back give 1, 2, 3, ...
    for (std::int64_t i = 0; i < std::max<std::int64_t>(*count, 1); ++i) {
      click(view, *at, Qt::LeftButton);
    }
  } else if (word == "rclick") {
    const auto at = point(command, 1, 0.5, 0.5);
    if (!at) return refused(command);
    click(view, *at, Qt::RightButton);
  } else if (word == "mclick") {
    const auto at = point(command, 1, 0.5, 0.5);
    if (!at) return refused(command);
    click(view, *at, Qt::MiddleButton);
  } else if (word == "button") {
    const auto number =
        truncated(command.number(1, 3), std::numeric_limits<std::int64_t>::min(), kMaxButton);
    const auto at = point(command, 2, 0.5, 0.5);
    if (!number || !at) return refused(command);
    // Below 2 the button stays the other button as made: the middle one.
    const auto button =
        *number < 2 ? Qt::MiddleButton : static_cast<Qt::MouseButton>(1u << *number);
    click(view, *at, button);
  } else if (word == "drag") {
    drag(command);
  } else if (word == "scroll") {
    scroll(command);
  } else if (word == "wheel") {
    const auto lines = truncated(command.number(1, -3), kInt32Min / 120, kInt32Max / 120);
    if (!lines) return refused(command);
    wheel(view, pointIn(command.picture, 0.5, 0.5), QPoint(),
          QPoint(0, static_cast<int>(*lines * 120)), Qt::NoScrollPhase);
  } else if (word == "pinch") {
    twoFingers(command, Qt::ZoomNativeGesture, 0.2);
  } else if (word == "rotate") {
    twoFingers(command, Qt::RotateNativeGesture, 15);
  } else if (word == "smart") {
    gesture(view, Qt::SmartZoomNativeGesture, pointIn(command.picture, 0.5, 0.5), 0);
  } else {
    return false;
  }
  return true;
}

}  // namespace tessaranth::ui::viewer_debug
