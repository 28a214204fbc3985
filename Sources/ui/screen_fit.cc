#include "ui/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace tessaranth::ui {

namespace {

// The screen the window stands on: the one under its frame's centre, else its own, else the
// primary one.
const QScreen* screenOf(const QWidget& window, const QRect& frame) {
  if (const QScreen* under = QGuiApplication::screenAt(frame.center())) return under;
  if (const QScreen* own = window.screen()) return own;
  return QGuiApplication::primaryScreen();
}

// Moves `start` (with `length`) into [low, low + room): the low edge wins.
int within(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

}  // namespace

ScreenFit::ScreenFit(QWidget& window, Shape shape)
    : QObject(&window), window_(window), shape_(shape) {
  looking_.setInterval(kLookMilliseconds);
  connect(&looking_, &QTimer::timeout, this, [this] { look(); });
}

void ScreenFit::keep(QWidget& window, Shape shape) {
  window.installEventFilter(new ScreenFit(window, shape));
}

QRect ScreenFit::fitted(const QRect& frame, const QMargins& decorations, const QRect& area,
                        Shape shape) {
  const int aroundX = decorations.left() + decorations.right();
  const int aroundY = decorations.top() + decorations.bottom();
  QSize client(std::max(frame.width() - aroundX, 1), std::max(frame.height() - aroundY, 1));
  const QSize room(std::max(area.width() - aroundX, 1), std::max(area.height() - aroundY, 1));
  if (shape == Shape::keepAspect) {
    const double scale = std::min(
        {1.0, double(room.width()) / client.width(), double(room.height()) / client.height()});
    if (scale < 1.0) {
      client = QSize(std::max(1, static_cast<int>(std::floor(client.width() * scale))),
                     std::max(1, static_cast<int>(std::floor(client.height() * scale))));
    }
  }
  client = client.boundedTo(room);
  const QSize outer(client.width() + aroundX, client.height() + aroundY);
  return QRect(QPoint(within(frame.x(), outer.width(), area.x(), area.width()),
                      within(frame.y(), outer.height(), area.y(), area.height())),
               outer);
}

std::optional<QMargins> ScreenFit::plausibleDecorations(const QMargins& around,
                                                        const QSize& client) {
  if (around.isNull()) return std::nullopt;
  // Qt can hold the margins of a frame the window manager was still building, or of an old one:
  // far larger than any title bar and borders, or not around the window at all.
  const int width = client.width() + around.left() + around.right();
  const int height = client.height() + around.top() + around.bottom();
  const auto plausible = [](int side, int span) { return side >= 0 && side * 4 <= span; };
  if (!plausible(around.left(), width) || !plausible(around.right(), width) ||
      !plausible(around.top(), height) || !plausible(around.bottom(), height)) {
    return std::nullopt;
  }
  return around;
}

std::optional<QMargins> ScreenFit::decorations(const QWidget& window) {
  // The window's own margins, which Qt reads again whenever the window manager changes them: the
  // widget's frameGeometry() keeps the margins of its last move, which can be those of a frame the
  // window manager had only begun to build (1x1) for as long as the window does not move again.
  const QWindow* handle = window.windowHandle();
  if (!handle) return std::nullopt;
  return plausibleDecorations(handle->frameMargins(), window.size());
}

void ScreenFit::fit(QWidget& window, Shape shape) {
  if (!window.isWindow() || window.isFullScreen() || window.isMaximized()) return;
  // Unframed, or a frame Qt has not caught up with: the client area alone.
  const std::optional<QMargins> framed = ScreenFit::decorations(window);
  const QMargins decorations = framed.value_or(QMargins());
  // Framed, the frame is the client area with the decorations around it; unframed, pos() is
  // where the window (and then its frame) is to go.
  const QRect frame =
      framed ? window.geometry().marginsAdded(decorations) : QRect(window.pos(), window.size());
  const QScreen* screen = screenOf(window, frame);
  if (!screen) return;
  // Above scale 1 Qt rounds the window's place and its frame's margins to points (at scale 3 a
  // one-pixel border is none), so a frame put at the area's very edge can land a pixel past it:
  // a point of room on each side absorbs that.
  const int slack = window.devicePixelRatioF() > 1.0 ? 1 : 0;
  const QRect area = screen->availableGeometry().adjusted(slack, slack, -slack, -slack);
  const QRect goal = fitted(frame, decorations, area, shape);
  const QRect content = goal.marginsRemoved(decorations);
  if (content.size() != window.size()) {
    // A minimum larger than the screen would keep the window past its edges.
    window.setMinimumSize(window.minimumSize().boundedTo(content.size()));
    window.resize(content.size());
  }
  // A window that was never placed is left to the window manager, which places it on screen.
  if (goal.topLeft() != frame.topLeft() &&
      (window.testAttribute(Qt::WA_Moved) || window.isVisible())) {
    // Framed, the client area is placed itself: move() would place the frame by the widget's
    // own, possibly stale, margins.
    if (framed)
      window.setGeometry(content);
    else
      window.move(goal.topLeft());
  }
}

void ScreenFit::look() {
  const bool last = --looksLeft_ <= 0;
  if (!window_.isVisible()) {
    looking_.stop();
    return;
  }
  if (decorations(window_) || last) {
    looking_.stop();
    fit(window_, shape_);
  }
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show) {
    fit(window_, shape_);
    looking_.stop();
    // The decorations are known once the window manager has framed the window.
    if (QWindow* handle = window_.windowHandle()) {
      handle->removeEventFilter(this);
      handle->installEventFilter(this);
      exposedSinceShow_ = false;
    }
  } else if (!exposedSinceShow_ && watched == window_.windowHandle() &&
             event->type() == QEvent::Expose && window_.windowHandle()->isExposed()) {
    exposedSinceShow_ = true;
    fit(window_, shape_);
    // Not framed yet: a loaded machine's window manager can frame the window well after Qt has
    // drawn it.
    if (!decorations(window_)) {
      looksLeft_ = kFrameLooks;
      looking_.start();
    }
  } else if (watched == &window_ && event->type() == QEvent::Hide) {
    looking_.stop();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tessaranth::ui
