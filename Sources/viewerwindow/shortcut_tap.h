#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/keyboard_grab.h"
#include "viewerwindow/shortcut_target.h"

namespace tessaranth::ui {

// Sends system shortcuts (the window manager's Alt+Tab, Super, Ctrl+Alt+arrows) to the viewed
// computer while a viewer window wants them: it holds an active keyboard grab on that window,
// so the window manager's passive key grabs never fire and every key reaches the window as an
// ordinary key event, which its remote view sends on with its own held-key rules (a key that
// was down before the grab has no release sent) and its own escape chord. One per application;
// the window controller that should receive keys calls capture() and release().
//
// The grab is given back on every way out: the window losing the focus or deactivating, any
// dialog, menu or other window of this application showing, the window closing, hiding or
// going, release() and the destructor. A grab held while a menu or dialog waits would leave the
// user's keyboard with nowhere to go. onReleased tells the controller when the tap let go by
// itself, so it can publish that it no longer captures.
//
// GUI thread.
class ShortcutTap : public QObject {
 public:
  // On the application's own X connection (a grab by any other connection would take the keys
  // away from the application); unavailable under Wayland or without X.
  static std::unique_ptr<ShortcutTap> forApplication();

  explicit ShortcutTap(std::unique_ptr<KeyboardGrab> grab);
  ~ShortcutTap() override;
  ShortcutTap(const ShortcutTap&) = delete;
  ShortcutTap& operator=(const ShortcutTap&) = delete;

  // Makes `target` the receiver and takes the keyboard for its window (a second window takes a
  // running grab over silently). False, with no target kept and one log line, when the grab
  // cannot be had: another program holds the keyboard, the window is not shown, or Wayland.
  bool capture(ShortcutTarget& target);
  // Lets go for `target`, or for whoever holds the grab when none is given; a release from a
  // window that is not the current target does nothing.
  void release(ShortcutTarget* target = nullptr);

  bool capturing() const { return grabbed_; }
  ShortcutTarget* target() const { return target_; }

  // The tap let go by itself (focus, a dialog or menu, the window closing); not called for
  // release().
  std::function<void()> onReleased;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void letGo();
  void releaseByItself();

  const std::unique_ptr<KeyboardGrab> grab_;
  ShortcutTarget* target_ = nullptr;
  QPointer<QWidget> window_;
  bool grabbed_ = false;
  QMetaObject::Connection focusWatch_;
  QMetaObject::Connection windowGone_;
};

}  // namespace tessaranth::ui
