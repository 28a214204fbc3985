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

// The decorations the window manager draws around the window; none before it has drawn them.
QMargins decorationsOf(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

// Moves `start` (with `length`) into [low, low + room): the low edge wins.
int within(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

}  // namespace

ScreenFit::ScreenFit(QWidget& window, Shape shape)
    : QObject(&window), window_(window), shape_(shape) {}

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

void ScreenFit::fit(QWidget& window, Shape shape) {
  if (!window.isWindow() || window.isFullScreen() || window.isMaximized()) return;
  const QMargins decorations = decorationsOf(window);
  // pos() is the frame's corner; size() the client area's.
  const QRect frame(window.pos(),
                    QSize(window.width() + decorations.left() + decorations.right(),
                          window.height() + decorations.top() + decorations.bottom()));
  const QScreen* screen = screenOf(window, frame);
  if (!screen) return;
  const QRect goal = fitted(frame, decorations, screen->availableGeometry(), shape);
  const QSize client(goal.width() - decorations.left() - decorations.right(),
                     goal.height() - decorations.top() - decorations.bottom());
  if (client != window.size()) {
    // A minimum larger than the screen would keep the window past its edges.
    window.setMinimumSize(window.minimumSize().boundedTo(client));
    window.resize(client);
  }
  // A window that was never placed is left to the window manager, which places it on screen.
  if (goal.topLeft() != frame.topLeft() &&
      (window.testAttribute(Qt::WA_Moved) || window.isVisible())) {
    window.move(goal.topLeft());
  }
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show) {
    fit(window_, shape_);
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
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tessaranth::ui
