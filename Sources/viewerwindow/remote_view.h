#pragma once

#include <QCursor>
#include <QPointF>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "viewer/escape_chord.h"
#include "viewer/viewer_keys.h"
#include "viewer/viewer_msg.h"
#include "viewerwindow/click_counter.h"
#include "viewerwindow/remote_view_session.h"

class QKeyEvent;
class QMouseEvent;
class QNativeGestureEvent;

namespace tessaranth {
class ViewerSession;
}

namespace tessaranth::ui {

class PhonePictureSink;

// The viewer window's picture of the other computer and the source of everything sent to it
// from here: pointer, buttons, scroll, gestures, keys and dropped files.
//
// The picture: the video queue converts each frame at the picture rectangle's size in device
// pixels into the view's sink; the newest picture waits there and one coalesced update() draws
// it 1:1 (a QImage over the buffer, no copy; no GL: there is no GPU to gain from and a GL widget
// costs a copy). Around it the view is the canvas colour. After a resize the last picture is
// drawn scaled until its conversion at the new size arrives.
//
// Input, sent only while the session's link is online: pointer moves coalesced to one per 8 ms
// on a direct link and per 1/60 s on a relayed one (the newest position always goes out, an
// unchanged one never); buttons, scroll and gestures send the newest position first; keys by
// physical position (ViewerKeys). It remembers the keys, modifiers and buttons it pressed on the
// host, never sends a release for something it did not press, and releases them all at once
// (releaseAll). Control+Alt+Super pressed together and let go gives the keyboard back
// (onEscape). While focused it takes every key before the window's shortcuts, Tab included.
//
// GUI thread (the main queue); the move timer runs on `main` and its clock.
class RemoteView : public QWidget {
 public:
  // A picture without video yet is this shape.
  static constexpr double kEmptyWidth = 16;
  static constexpr double kEmptyHeight = 10;
  static constexpr Duration kMoveInterval = std::chrono::milliseconds(8);
  static constexpr Duration kRelayedMoveInterval = std::chrono::nanoseconds(16'666'667);
  // Qt's angle delta per wheel notch; a notch scrolls one click of the host's wheel.
  static constexpr double kAnglePerNotch = 120;

  RemoteView(std::shared_ptr<RemoteViewSession> session, Executor& main, QWidget* parent = nullptr);
  // The product's: over a viewer session (held weakly), following its video size and cursor.
  RemoteView(const std::shared_ptr<ViewerSession>& session, Executor& main,
             QWidget* parent = nullptr);
  ~RemoteView() override;
  RemoteView(const RemoteView&) = delete;
  RemoteView& operator=(const RemoteView&) = delete;

  // Callbacks; empty ones do nothing.
  std::function<void()> onEscape;        // the escape chord was completed
  std::function<void()> onClick;         // the left button went down in the view
  std::function<void(bool)> onDragging;  // a file drag entered (true) or left or ended

  // Where the picture lies, in view coordinates.
  QRect pictureRect() const { return pictureRect_; }
  // The session's video size changed: the picture rectangle follows. (A view made over a
  // ViewerSession follows it by itself.)
  void updateLayout();
  // The session's cursor, its visibility, the host's system or the link state changed. (Likewise.)
  void cursorChanged();

  // One key event of this view (or handed over by the window's key monitor).
  void key(const QKeyEvent& event);
  // The one path by which a key record leaves (also for keys the shortcut tap hands over).
  void sendKey(std::uint16_t code, KeyState state, std::uint64_t flags, bool modifier);
  // Releases every key, modifier and button held on the host, then the host's own release.
  void releaseAll();

  const std::set<std::uint16_t>& keysDown() const { return keysDown_; }
  const std::set<std::uint16_t>& modifiersDown() const { return modifiersDown_; }
  const std::set<std::uint8_t>& buttonsDown() const { return buttonsDown_; }
  bool chordArmed() const { return chord_.armed; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool live() const { return session_->online(); }
  void move(QPointF at);
  void flushMove();
  void moveNow(QPointF at);
  void press(QMouseEvent& event);
  void button(std::uint8_t number, bool down, QPointF at, int clicks);
  void gesture(const QNativeGestureEvent& event);
  void send(MsgType type, Bytes payload);
  // The cursor over the picture; nothing where the arrow shows.
  std::optional<QCursor> pictureCursor() const;
  void placeCursor(QPointF at);

  const std::shared_ptr<RemoteViewSession> session_;
  Executor& main_;
  const std::shared_ptr<PhonePictureSink> sink_;

  QRect pictureRect_;
  std::set<std::uint16_t> keysDown_;
  std::set<std::uint16_t> modifiersDown_;
  std::set<std::uint8_t> buttonsDown_;
  EscapeChord chord_;
  ViewerKeys keys_;
  ClickCounter clicks_;
  std::optional<MonoTime> lastMoveAt_;
  std::optional<QPointF> pendingMove_;
  ScopedTimer moveTimer_;
  std::optional<Point> lastSentPoint_;
  // The gesture running since Qt's begin: the kind of its last event and whether one went out.
  std::optional<GestureKind> gestureKind_;
  bool gestureBegun_ = false;
  // A momentum glide is running: Qt names its every event ScrollMomentum and its end ScrollEnd,
  // so its first event is the momentum's begin and the end that follows it the momentum's end.
  bool gliding_ = false;
  std::optional<QCursor> cursor_;
};

}  // namespace tessaranth::ui
