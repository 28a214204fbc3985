/*
 * Grabs the X keyboard for one viewer window so that the system's shortcuts reach it, and gives it
 * back as soon as that window is no longer the one in use. capture() takes or moves the grab;
 * release() ends it on request. Lost focus and the events seen by eventFilter() go through
 * releaseByItself(), which also calls `onReleased`. Both ways end in letGo(), which resets the
 * grab, window and watches together.
 */
#include "viewerwindow/shortcut_tap.h"

#include <QtGui/qguiapplication_platform.h>

#include <QApplication>
#include <QGuiApplication>

#include "wire/log.h"

namespace tessaranth::ui {

// Without an application or on a platform other than X11, the connection stays null.
std::unique_ptr<ShortcutTap> ShortcutTap::forApplication() {
  xcb_connection_t* connection = nullptr;
  if (auto* x11 =
          qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    connection = x11->connection();
  }
  return std::make_unique<ShortcutTap>(std::make_unique<XKeyboardGrab>(connection));
}

ShortcutTap::ShortcutTap(std::unique_ptr<KeyboardGrab> grab) : grab_(std::move(grab)) {}

// letGo() uses qApp, so a tap that still holds the keyboard must go before the application does.
ShortcutTap::~ShortcutTap() {
  if (grabbed_) letGo();
}

bool ShortcutTap::capture(ShortcutTarget& target) {
  QWidget* window = target.shortcutWindow() ? target.shortcutWindow()->window() : nullptr;
  target_ = &target;
  // For the window already grabbed, only the target is replaced.
  if (grabbed_ && window == window_) return true;

  auto refuse = [&](const char* why) {
    // A failed move to another window also gives up the earlier grab.
    if (grabbed_) letGo();
    target_ = nullptr;
    Log::info(std::string("viewer: can't take system shortcuts (") + why + ")");
    return false;
  };
  if (QGuiApplication::platformName() == QLatin1String("wayland")) {
    return refuse("not available on Wayland");
  }
  KeyboardGrab::Result result = KeyboardGrab::Result::notViewable;
  // A missing or hidden window is never grabbed and ends in the default refusal.
  if (window && window->isVisible()) {
    result = grab_->grab(static_cast<std::uint32_t>(window->winId()));
  }
  switch (result) {
    case KeyboardGrab::Result::success:
      break;
    case KeyboardGrab::Result::unavailable:
      return refuse("not available on this system");
    default:
      return refuse("another program holds the keyboard");
  }

  // The event filter and the focus watch are installed once per grab; moving it to another window
  // replaces only the window and its destroyed watch.
  const bool fresh = !grabbed_;
  grabbed_ = true;
  if (window_ != window) {
    QObject::disconnect(windowGone_);
    window_ = window;
    windowGone_ = connect(window, &QObject::destroyed, this, [this] { releaseByItself(); });
  }
  if (fresh) {
    qApp->installEventFilter(this);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      // No focus widget means the focus left the application.
      if (!now || now->window() != window_) releaseByItself();
    });
    Log::info("viewer: taking system shortcuts for " + target.shortcutTargetName());
  }
  return true;
}

void ShortcutTap::release(ShortcutTarget* target) {
  // A target can't end a grab another target holds; a null target releases whoever has it.
  if (target && target_ && target != target_ && window_) return;
  target_ = nullptr;
  if (!grabbed_) return;
  letGo();
  Log::info("viewer: system shortcuts are this computer's again");
}

void ShortcutTap::letGo() {
  grab_->ungrab();
  grabbed_ = false;
  qApp->removeEventFilter(this);
  QObject::disconnect(focusWatch_);
  QObject::disconnect(windowGone_);
  window_ = nullptr;
}

void ShortcutTap::releaseByItself() {
  // One loss can arrive as several events; the first ends the grab, so `onReleased` runs once.
  if (!grabbed_) return;
  release();
  if (onReleased) onReleased();
}

// Installed on the application, it sees the events of all its objects and only watches, passing
// them on.
bool ShortcutTap::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::Close:
    case QEvent::Hide:
      if (watched == window_) releaseByItself();
      break;
    case QEvent::Show: {
      // A menu, a dialog or another window of ours: the keyboard must be free for it. A tooltip
      // takes no keys.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget != window_ && widget->isWindow() &&
          widget->windowType() != Qt::ToolTip) {
        releaseByItself();
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tessaranth::ui
