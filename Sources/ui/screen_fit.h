#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <optional>

class QWidget;

namespace tessaranth::ui {

// Keeps a window of ours inside the available area of its screen (the desktop less its panels)
// whenever it is shown, at any scale: a window, or a remembered frame, larger than the area is
// made smaller (its minimum size too, where even that would not fit), and one that reaches past
// an edge is moved in, its title bar before its bottom. A window that keeps its picture's shape
// shrinks with its aspect kept. The window manager's decorations count once it has drawn them:
// after each show the fit is checked again at the first exposure and, when the window is not
// framed by then (a loaded machine's window manager frames late), once more when it is.
// Full-screen and maximized windows are the window manager's to place. GUI thread.
class ScreenFit : public QObject {
 public:
  enum class Shape { free, keepAspect };

  // From now on `window` (a top-level) is fitted each time it is shown. The fitter is a child of
  // the window and goes with it.
  static void keep(QWidget& window, Shape shape = Shape::free);
  // Fits `window` into its screen now.
  static void fit(QWidget& window, Shape shape = Shape::free);

  // The window manager's frame around `window`, once Qt knows a plausible one: nothing before
  // the window is framed, nor while Qt's idea of the frame lags behind the window.
  static std::optional<QMargins> decorations(const QWidget& window);
  // `around`, margins around a client area of size `client`, when they can be a frame's: each
  // side at least zero and at most a quarter of the frame's span; nothing when there are none.
  static std::optional<QMargins> plausibleDecorations(const QMargins& around, const QSize& client);

  // How long the window is watched for its frame after a show: kFrameLooks looks,
  // kLookMilliseconds apart.
  static constexpr int kLookMilliseconds = 200;
  static constexpr int kFrameLooks = 50;

  // The frame (decorations included) that `frame` becomes inside `area`, its client area
  // shrunk to fit where needed (by one factor for keepAspect) and the whole moved in, the top
  // and left edges winning over the bottom and right ones.
  static QRect fitted(const QRect& frame, const QMargins& decorations, const QRect& area,
                      Shape shape);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ScreenFit(QWidget& window, Shape shape);
  // One look for the frame: fits again once Qt knows it, or at the last look.
  void look();

  QWidget& window_;
  Shape shape_;
  bool exposedSinceShow_ = true;
  QTimer looking_;
  int looksLeft_ = 0;
};

}  // namespace tessaranth::ui
