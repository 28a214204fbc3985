#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tessaranth::ui {

class ViewerContentView;

// The viewer window: a top-level window in the dark palette on Vem::canvas, at least 480 × 320,
// without a menu bar (the keys belong to the picture), with a bar row above the picture area.
// It reports what happens to it through its callbacks and decides nothing itself; it is kept
// (hidden, not deleted) when closed. GUI thread.
//
// Slots: `setBarRow` puts a widget in the bar row (it takes the row's full width, at its own
// height); the banners go in through `content().setBanners`.
class ViewerWindow : public QWidget {
 public:
  static constexpr int kMinimumWidth = 480;
  static constexpr int kMinimumHeight = 320;

  ViewerWindow();
  ~ViewerWindow() override;

  ViewerContentView& content() const { return *content_; }
  // The bar row slot; the window owns the widget from then on and replaces any earlier one.
  void setBarRow(QWidget* row);
  QWidget* barRow() const { return barRow_; }
  // The view that takes the keys while the window is active (the remote view); keyboard focus
  // goes back to it when the window is activated.
  void setRemoteView(QWidget* remote) { remoteView_ = remote; }
  QWidget* remoteView() const { return remoteView_; }

  // Called when the window closes, by any means (the window manager, close()).
  std::function<void()> onClose;
  // The window became the active window (true) or stopped being it (false).
  std::function<void(bool active)> onActivation;
  // The window was minimized or restored, or entered or left full screen.
  std::function<void()> onWindowState;
  // The window's size changed, or it moved.
  std::function<void()> onResized;
  std::function<void()> onMoved;
  // Whether the window system shows some of it now (false once unexposed, as when minimized).
  bool exposed() const { return exposed_; }
  // The window was shown, or hidden.
  std::function<void(bool shown)> onShown;
  // The window's exposure changed (another window covers it, or the desktop changed).
  std::function<void(bool exposed)> onExposed;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ViewerContentView* content_;
  QPointer<QWidget> barRow_;
  QPointer<QWidget> remoteView_;
  bool watchingExposure_ = false;
  bool exposed_ = true;
};

}  // namespace tessaranth::ui
