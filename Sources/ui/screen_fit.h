#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

namespace tessaranth::ui {

// Keeps a window of ours inside the available area of its screen (the desktop less its panels)
// whenever it is shown, at any scale: a window, or a remembered frame, larger than the area is
// made smaller (its minimum size too, where even that would not fit), and one that reaches past
// an edge is moved in, its title bar before its bottom. A window that keeps its picture's shape
// shrinks with its aspect kept. The window manager's decorations count once it has drawn them:
// the fit is checked again at the first exposure after each show. Full-screen and maximized
// windows are the window manager's to place. GUI thread.
class ScreenFit : public QObject {
 public:
  enum class Shape { free, keepAspect };

  // From now on `window` (a top-level) is fitted each time it is shown. The fitter is a child of
  // the window and goes with it.
  static void keep(QWidget& window, Shape shape = Shape::free);
  // Fits `window` into its screen now.
  static void fit(QWidget& window, Shape shape = Shape::free);

  // The frame (decorations included) that `frame` becomes inside `area`, its client area
  // shrunk to fit where needed (by one factor for keepAspect) and the whole moved in, the top
  // and left edges winning over the bottom and right ones.
  static QRect fitted(const QRect& frame, const QMargins& decorations, const QRect& area,
                      Shape shape);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ScreenFit(QWidget& window, Shape shape);

  QWidget& window_;
  Shape shape_;
  bool exposedSinceShow_ = true;
};

}  // namespace tessaranth::ui
