#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "stream/geometry.h"
#include "viewer/viewer_session.h"
#include "viewerwindow/remote_view_session.h"
#include "viewerwindow/shortcut_target.h"
#include "viewerwindow/viewer_viewport.h"
#include "wire/user_defaults.h"

class QScreen;

namespace tessaranth::ui {

class RemoteView;
class ShortcutTap;
class ViewerDropOverlay;
class ViewerStateCard;
class ViewerWindow;

// Owns the window in which one viewed computer is shown, for as long as that window is open:
// builds it (the bar row on top, then the picture area: the remote view, the state card, the
// banners and the drop overlay), sizes it (the first frame, the remembered frame, the aspect
// lock to the remote picture), reports the picture area's pixels, density and frame rate to the
// host as the viewport, turns the session's visibility and key state on and off with the window,
// and decides when the shortcut tap may take the keyboard (it is the tap's target), including
// the escape chord that gives the keyboard back. Closing the window stops the session for good
// and calls onClose; a closed window is not shown again.
//
// Every callback, subscription and timer holds the controller weakly and does nothing once it is
// gone or its window has closed. Main queue (the GUI thread) only.
class ViewerWindowController final : public ShortcutTarget,
                                     public std::enable_shared_from_this<ViewerWindowController> {
 public:
  // What the controller reads around it.
  struct Environment {
    Executor* main = nullptr;
    // Where frames are remembered; null: nowhere (a program under TESSARANTH_HOME).
    std::shared_ptr<UserDefaults> defaults;
    // TESSARANTH_HOME is set: new windows are 640 wide.
    bool home = false;
    // The application's one shortcut tap; null: system shortcuts are never taken.
    ShortcutTap* tap = nullptr;
    // Sending system shortcuts cannot work here (a Wayland session).
    bool wayland = false;
    // TESSARANTH_VIEWER_FPS, when set.
    std::optional<std::string> fpsSetting;
    // The primary screen's available area and every screen's geometry (y downward).
    std::function<std::optional<Rect>()> primaryArea;
    std::function<std::vector<Rect>()> screens;
    // The available area of the screen that holds a point; unset or nothing: the primary's.
    std::function<std::optional<Rect>(Point point)> areaAt;
    // "Pair again…": the pairing panel of the connect window, for this window's host.
    std::function<void()> pairAgain;
  };
  // The rest of a live resize: X11 reports no end of one.
  static constexpr Duration kResizeSettle = std::chrono::milliseconds(300);
  // How many settle times a shown window waits for its frame before its last fit: a loaded
  // machine's window manager can take seconds to frame a new window.
  static constexpr int kFrameLooks = 30;
  static constexpr double kCaptureFailedSeconds = 8;
  static constexpr double kCapturingSeconds = 5;
  static constexpr double kReleasedSeconds = 6;

  // The running program's: Qt's screens, TESSARANTH_HOME, TESSARANTH_VIEWER_FPS and the platform.
  static Environment environment(Executor& main, std::shared_ptr<UserDefaults> defaults,
                                 ShortcutTap* tap, std::function<void()> pairAgain);

  // Builds everything; shows nothing.
  static std::shared_ptr<ViewerWindowController> make(std::shared_ptr<ViewerSession> session,
                                                      Environment environment);
  ~ViewerWindowController() override;
  ViewerWindowController(const ViewerWindowController&) = delete;
  ViewerWindowController& operator=(const ViewerWindowController&) = delete;

  // Shows the window: active and focused when `activate`, else raised without the keyboard;
  // then the remote view takes the focus and the viewport is reported.
  void show(bool activate);
  // Called once when the window closes.
  std::function<void(ViewerWindowController&)> onClose;

  // The bar's actions.
  void toggleFullScreen();
  void close();
  // Asks whether to lock the other computer's screen; "Lock" sends the lock action.
  void confirmLock();

  // ShortcutTarget.
  std::string shortcutTargetName() const override;
  QWidget* shortcutWindow() const override;
  // The shortcuts switch is on, the window is active with the remote view focused, the link is
  // online, and the keyboard was not given back.
  bool wantsShortcuts() const;
  // The user completed the escape chord.
  void escapeChord();

  // Reports the viewport now.
  void reportViewport();
  // Runs the aspect lock now, as a new picture size or display mode does.
  void updateAspect();
  // Sets the content size (the bar row included) as the window's rules allow it
  // (ViewerFrames::contentSize: the lock's ratio, the minimum size, and no more than the
  // available area of the window's screen shows with the decorations) and returns the size set.
  QSize setContentSize(QSize wanted);

  ViewerSession& session() const { return *session_; }
  ViewerWindow& window() const { return *window_; }
  RemoteView& remote() const { return *remote_; }
  ViewerStateCard& card() const { return *card_; }
  ViewerDropOverlay& drop() const { return *drop_; }
  QMessageBox* lockQuestion() const { return lockQuestion_; }
  bool aspectLocked() const { return aspectLocked_; }
  std::optional<Size> aspectRatio() const { return ratio_; }
  bool keyboardReleased() const { return keyboardReleased_; }
  bool closed() const { return closed_; }
  // The frame as it was remembered or first computed (the content area with the bar row).
  Rect initialFrame() const { return initialFrame_; }

  // Use make(); public for std::make_shared.
  struct Token {};
  ViewerWindowController(Token, std::shared_ptr<ViewerSession> session, Environment environment);

 private:
  void install();
  void subscribe();
  void watchScreens();
  void activationChanged(bool active);
  void visibilityChanged();
  void stateChanged(const ViewerLinkState& state);
  void shortcutsToggled(bool on);
  void captureStep();
  void releaseKeyboard();
  void resized();
  void settled();
  void windowClosing();
  void refreshCard();
  void relayout();
  // Writes the aspect lock into the window's hints again (Qt rewrote them).
  void writeAspectHint();
  void setContentGeometry(const Rect& content);
  void remember();
  std::optional<Rect> screenArea() const;
  // The available area of the screen under the window's centre; the primary screen's when none
  // is there.
  std::optional<Rect> areaAround() const;
  // A window (remembered or made on another screen, at another scale) that reaches past the
  // available area of its screen is made to fit it, its picture's shape kept; the decorations
  // count once the window manager has drawn them, a little after a show.
  void fitToScreen();
  // fitToScreen once the window manager has framed the window, looking again every settle time
  // while it has not (a loaded machine frames late); after `triesLeft` looks, fits as it is.
  void fitWhenFramed(int triesLeft);
  QScreen* screen() const;

  const std::shared_ptr<ViewerSession> session_;
  const Environment environment_;
  std::unique_ptr<ViewerWindow> window_;
  RemoteView* remote_ = nullptr;       // owned by the window through Qt
  ViewerStateCard* card_ = nullptr;    // owned by the window through Qt
  ViewerDropOverlay* drop_ = nullptr;  // owned by the window through Qt
  std::shared_ptr<RemoteViewSession> port_;
  QPointer<QMessageBox> lockQuestion_;
  QPointer<QScreen> watchedScreen_;
  ScopedTimer settle_;
  ScopedTimer rememberLater_;
  Rect initialFrame_;
  bool keyboardReleased_ = false;
  bool aspectLocked_ = false;
  std::optional<Size> ratio_;
  bool visible_ = true;
  // The fit again a little after a show, once the window manager has drawn the decorations.
  ScopedTimer fitLater_;
  bool closed_ = false;
};

}  // namespace tessaranth::ui
