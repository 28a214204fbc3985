#pragma once

#include <QPoint>
#include <QPointF>
#include <optional>

class QMouseEvent;
class QWidget;

namespace tessaranth::ui {

// Moves a window by a drag on its background (what no control takes): the one way every window
// of the program does so. A left press only arms it; the move begins once the pointer has gone
// the platform's drag distance with the button held, so a click, however quick, never moves the
// window. The move is then the window manager's (from the press, so the window keeps its place
// under the pointer), asked for only while the server still has the button down, and cancelled
// should the button's release still reach the window: the manager never took the pointer then,
// and would otherwise keep the window on it with no button held until the next click. Where no
// manager offers the move, the window follows the pointer's motion itself; so it does for a
// made-up pointer (a debug pipe's), which the manager's move would not follow.
// GUI thread (the main queue).
class WindowDrag {
 public:
  // `widget`: the background; its window is the one that moves. It outlives the drag.
  explicit WindowDrag(QWidget& widget);

  // The window's own mouse handlers hand their events on; true when the drag took the event.
  // A left press (or the second press of a double click) arms the drag.
  bool pressed(const QMouseEvent& event);
  bool moved(const QMouseEvent& event);
  bool released(const QMouseEvent& event);

  // A left press on the background at `global` on the screen.
  void press(QPointF global);
  // A made-up press at `local`, a point of a widget that moves with the window: the drag
  // measures the made-up pointer's motion there and moves the window itself.
  void pressScripted(QPointF local);
  // A motion of the pointer with `buttons` held; true when an armed drag took it.
  bool move(QPointF global, QPointF local, Qt::MouseButtons buttons);
  // The left button's release: the drag ends.
  void release();
  // Forgets the drag without a word to the manager (the window goes, the link drops).
  void reset() { drag_.reset(); }

  bool armed() const { return drag_.has_value(); }
  // Whether the window manager was asked to move the window and the release has not come back.
  bool askedManager() const { return drag_ && drag_->by == By::manager; }

 private:
  enum class By { nothing, manager, motion };
  struct Drag {
    QPointF start;
    QPoint origin;
    By by = By::nothing;
    // A made-up drag: measured from this point of the view, never handed to the manager.
    std::optional<QPointF> scriptedFrom;
  };

  // How the armed drag moves the window from now on; nothing when the button was already up.
  std::optional<By> begin();

  QWidget& widget_;
  std::optional<Drag> drag_;
};

}  // namespace tessaranth::ui
