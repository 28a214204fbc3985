/*
 * Puts the viewer's window interface into practice with Qt. Each call to make() builds a window
 * controller around a session and wraps it in a small handle, while the connect window is built on
 * first use and then reused. An event filter on that window turns its hide events into the
 * callback. The port must be set before the connect window can be shown; without it showConnect()
 * does nothing and returns 0.
 */
#include "viewerwindow/qt_viewer_windows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QObject>
#include <QScreen>

#include "ui/connect_window.h"
#include "ui/viewer_port.h"
#include "viewerwindow/shortcut_tap.h"
#include "viewerwindow/viewer_window_controller.h"

namespace tessaranth::ui {

namespace {

// One host's window as the viewer controller holds it.
class ControllerWindow final : public ViewerWindows::Window {
 public:
  explicit ControllerWindow(std::shared_ptr<ViewerWindowController> controller)
      : controller_(std::move(controller)) {}

  void show(bool activate) override {
    // The handle can outlive the window, because its owner drops it only after the close callback;
    // calls in between do nothing.
    if (!controller_->closed()) controller_->show(activate);
  }
  void close() override {
    if (!controller_->closed()) controller_->close();
  }
  const std::shared_ptr<ViewerWindowController>& controller() const { return controller_; }

 private:
  std::shared_ptr<ViewerWindowController> controller_;
};

}  // namespace

// Tells the controller each time the connect window hides (closed by the user, Escape, or a
// successful pairing).
class QtViewerWindows::HideWatch final : public QObject {
 public:
  explicit HideWatch(std::function<void()> onHidden) : onHidden_(std::move(onHidden)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only listens: the event is passed on, so the window still handles its own hiding.
    if (event->type() == QEvent::Hide && onHidden_) onHidden_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onHidden_;
};

QtViewerWindows::QtViewerWindows(Executor& main, std::shared_ptr<UserDefaults> defaults)
    : main_(main), defaults_(std::move(defaults)) {}

QtViewerWindows::~QtViewerWindows() { dropConnectWindow(); }

void QtViewerWindows::dropConnectWindow() {
  // The filter comes off first, so that hiding during destruction does not run the callback while
  // its owner may be shutting down too.
  if (connect_ && hideWatch_) connect_->removeEventFilter(hideWatch_.get());
  connect_.reset();
}

std::unique_ptr<ViewerWindows::Window> QtViewerWindows::make(std::shared_ptr<ViewerSession> session,
                                                             std::function<void()> onClose) {
  // Made with the first window and shared by later ones.
  if (!tap_) tap_ = ShortcutTap::forApplication();
  // The host id is copied here, before the session is moved into the controller. The port is
  // looked up when the user asks to pair again, not now, so this object must outlive the windows
  // it makes.
  auto environment = ViewerWindowController::environment(main_, defaults_, tap_.get(),
                                                         [this, id = session->hostId()] {
                                                           if (port_) port_->pairAgain(id);
                                                         });
  auto controller = ViewerWindowController::make(std::move(session), std::move(environment));
  controller->onClose = [onClose = std::move(onClose)](ViewerWindowController&) {
    if (onClose) onClose();
  };
  return std::make_unique<ControllerWindow>(std::move(controller));
}

std::shared_ptr<ViewerWindowController> QtViewerWindows::controllerOf(const Window& window) {
  const auto* made = dynamic_cast<const ControllerWindow*>(&window);
  // Null for a window of another implementation, such as a test's fake.
  return made ? made->controller() : nullptr;
}

std::uint64_t QtViewerWindows::showConnect(bool activate, std::function<void()> onHidden) {
  if (!port_) return 0;
  if (!connect_) {
    connect_ = std::make_unique<ConnectWindow>(*port_, main_);
    hideWatch_ = std::make_unique<HideWatch>(std::move(onHidden));
    connect_->installEventFilter(hideWatch_.get());
    // Centred once, when made; afterwards it stays where the user puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      connect_->adjustSize();
      connect_->move(screen->availableGeometry().center() - connect_->rect().center());
    }
  }
  connect_->present(activate);
  return static_cast<std::uint64_t>(connect_->winId());
}

void QtViewerWindows::closeConnect() {
  if (connect_ && connect_->isVisible()) connect_->close();
}

}  // namespace tessaranth::ui
