#pragma once

#include <xcb/xcb.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/xtest_event_sink.h"
#include "remote_view_rig.h"
#include "support/test_display.h"
#include "viewerwindow/shortcut_target.h"

namespace tessaranth::ui::testing {

// Lets Qt run until `done` holds; false after `timeout`.
inline bool settle(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// Another X client on the window-manager display, as a window manager or a screen locker is:
// it grabs keys or the whole keyboard and reports the key presses it gets.
class GrabbingClient {
 public:
  explicit GrabbingClient(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X on " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~GrabbingClient() { xcb_disconnect(connection_); }
  GrabbingClient(const GrabbingClient&) = delete;
  GrabbingClient& operator=(const GrabbingClient&) = delete;

  // A passive grab of `keycode` with `modifiers` on the root window (a window manager's Alt+Tab).
  void grabKey(std::uint16_t modifiers, std::uint8_t keycode) {
    xcb_grab_key(connection_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    xcb_aux_sync();
  }
  // An active grab of the whole keyboard; whether the server granted it.
  bool grabKeyboard() {
    auto* reply =
        xcb_grab_keyboard_reply(connection_,
                                xcb_grab_keyboard(connection_, 1, root_, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr);
    const bool granted = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return granted;
  }
  void ungrabKeyboard() {
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    xcb_aux_sync();
  }
  // Whether a press of `keycode` reaches this client while Qt runs for `timeout`.
  bool pressed(std::uint8_t keycode, std::chrono::milliseconds timeout) {
    bool seen = false;
    settle(
        [&] {
          while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS &&
                reinterpret_cast<xcb_key_press_event_t*>(event)->detail == keycode) {
              seen = true;
            }
            std::free(event);
          }
          return seen;
        },
        timeout);
    return seen;
  }

 private:
  void xcb_aux_sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

// XTest on `display`; throws std::runtime_error when it cannot be had.
inline std::unique_ptr<XTestEventSink> xtestOn(const std::string& display) {
  auto opened = XConnection::open(display);
  if (std::holds_alternative<XUnavailable>(opened)) throw std::runtime_error("no X on " + display);
  auto created = XTestEventSink::create(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
  if (std::holds_alternative<XUnavailable>(created)) throw std::runtime_error("no XTest");
  return std::move(std::get<std::unique_ptr<XTestEventSink>>(created));
}

// A viewer window on the window-manager display: a top-level window whose one child is a remote
// view over `viewSession` (by default a recording session), shown and active; keys posted through
// XTest. Holds the display for the whole test.
struct WmViewRig : ShortcutTarget {
  explicit WmViewRig(std::shared_ptr<RemoteViewSession> viewSession = nullptr,
                     QSize size = QSize(640, 400))
      : display(test::testWmDisplay()),
        input(xtestOn(display)),
        window(std::make_unique<QWidget>()) {
    if (!viewSession) viewSession = session;
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new RemoteView(std::move(viewSession), main);
    layout->addWidget(view);
    window->resize(size);
    window->show();
    window->activateWindow();
  }
  ~WmViewRig() override { window.reset(); }

  // Shown, active and the view focused; false when the window manager never gave the focus.
  bool ready() {
    if (!QTest::qWaitForWindowActive(window.get(), 5000)) return false;
    view->setFocus();
    return settle([&] { return view->hasFocus(); });
  }

  void post(XKeycode keycode, bool down) { input->key(keycode, down); }
  void tap(XKeycode keycode) {
    post(keycode, true);
    post(keycode, false);
  }
  // Whether the recording session got a key record for the Mac `code` with `state`, while Qt
  // runs.
  bool viewSent(std::uint16_t code, KeyState state,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return settle(
        [&] {
          for (const auto& [type, payload] : session->sent) {
            if (type == MsgType::key && payload.size() == 7 &&
                ((payload[0] << 8) | payload[1]) == code &&
                payload[2] == static_cast<std::uint8_t>(state)) {
              return true;
            }
          }
          return false;
        },
        timeout);
  }

  std::string shortcutTargetName() const override { return "test computer"; }
  QWidget* shortcutWindow() const override { return window.get(); }

  test::WmDisplayLock lock;
  std::string display;
  test::ManualQueue main;
  std::shared_ptr<RecordingViewSession> session = std::make_shared<RecordingViewSession>();
  std::unique_ptr<XTestEventSink> input;
  std::unique_ptr<QWidget> window;
  RemoteView* view = nullptr;
};

}  // namespace tessaranth::ui::testing
