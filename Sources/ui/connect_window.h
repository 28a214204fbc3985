#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "base/executor.h"
#include "ui/viewer_port.h"
#include "ui/window_drag.h"

class QLabel;
class QVBoxLayout;

namespace tessaranth::ui {

class Legend;
class NearbyList;
class OwnComputersList;
class PairingPanel;

// The "Connect to a Computer" window, in which this computer pairs with other computers and opens
// the ones it views: a header, then "Your computers", "Nearby" and "Pair a computer", each under
// its numbered heading, on the backdrop. Its content is 520 wide and as high as the lists make it
// (no scrolling); every change of the viewer's published state redraws it. The view state lives
// here, in its panels: the two field texts and the pick (PairingPanel) and the host whose forget
// confirmation is open (OwnComputersList). A pairing link waiting in the viewer's `prefill`, and a
// host to pair again waiting in its `pairAgain`, are taken on show and on each change. Keyboard:
// Tab goes from the link field (or "Another computer") to the code field, "Pair", then the rows'
// buttons and round again, Shift+Tab the other way; Escape closes. Made once and kept for the
// process: closing only hides it, and the next show brings back the same view state. The viewer
// outlives it. GUI thread (the main queue).
class ConnectWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;
  static constexpr int kSideMargin = 24;
  static constexpr int kTopMargin = 34;
  static constexpr int kBottomMargin = 22;
  static constexpr int kSpacing = 16;

  // `snapshot`: drawn off screen: the pairing panel's fields show their placeholders as static
  // text, nothing takes the keyboard, and the window is as high as its content.
  ConnectWindow(ViewerPort& viewer, Executor& main, QWidget* parent = nullptr,
                bool snapshot = false);
  ~ConnectWindow() override;

  // Shows the window in front: with `activate`, active and with the keyboard, else without
  // taking focus.
  void present(bool activate);

  // The window's height for its content at `width` (the window uses kWidth).
  int contentHeight(int width) const;

  // The view state and what the window shows, for tests.
  const std::optional<NearbyComputer>& picked() const;
  std::optional<ViewerHost> forgetting() const;
  std::string link() const;
  std::string code() const;
  // Whether the code field is the window's focus widget.
  bool codeFocused() const;
  QLabel& title() const { return *title_; }
  Legend& subtitle() const { return *subtitle_; }
  OwnComputersList& ownComputers() const { return *own_; }
  NearbyList& nearbyList() const { return *nearby_; }
  PairingPanel& pairingPanel() const { return *pairing_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void takePrefill();
  void takePairAgain();
  void orderFocus();
  void fitHeight();

  ViewerPort& viewer_;
  QVBoxLayout* column_;
  QLabel* title_;
  Legend* subtitle_;
  OwnComputersList* own_;
  NearbyList* nearby_;
  PairingPanel* pairing_;
  // What no control takes moves the window, as its backdrop would.
  WindowDrag drag_{*this};
};

}  // namespace tessaranth::ui
