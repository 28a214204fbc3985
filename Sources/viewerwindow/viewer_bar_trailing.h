#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/input_action.h"
#include "stream/display_mode.h"
#include "viewer/host_system.h"
#include "viewer/viewer_link_state.h"

class QMenu;

namespace tessaranth {
class ViewerSession;
}

namespace tessaranth::ui {

class VemButton;
class ViewerToolButton;

// The trailing end of the viewer bar, in this order: the display-mode menu and the sound tool
// (a Mac host only), the host-actions menu, the keyboard tool, the full-screen tool and
// "Disconnect". It keeps no state of its own: it shows what it was last given and acts through
// the session's calls and the window's actions. Menu titles are plain text. GUI thread.
class ViewerBarTrailing : public QWidget {
 public:
  static constexpr int kSpacing = 4;
  static constexpr int kSidePadding = 6;
  static constexpr int kDisconnectPadding = 4;

  // What the window does on the bar's behalf; each holds the window's controller weakly.
  struct Actions {
    std::function<void()> fullScreen;
    std::function<void()> disconnect;
    std::function<void()> lock;
  };
  // What the bar writes to and asks of the session.
  struct SessionCalls {
    std::function<void(DisplayMode)> setDisplayMode;
    std::function<void(bool)> setAudio;
    std::function<void(bool)> setShortcuts;
    std::function<void(InputAction)> action;
  };
  // What the bar reads of the session.
  struct Shown {
    std::string name;
    HostSystem system;
    ViewerLinkState state;
    DisplayMode displayMode = DisplayMode::mirror;
    bool audio = false;
    bool shortcuts = false;
    bool capturing = false;
  };

  ViewerBarTrailing(SessionCalls calls, Actions actions, QWidget* parent = nullptr);
  // Observes the session's name, system, link state, display mode, sound, shortcuts and capture
  // (not its readout), and acts on it.
  ViewerBarTrailing(std::shared_ptr<ViewerSession> session, Actions actions,
                    QWidget* parent = nullptr);

  void setState(const Shown& shown);
  const Shown& shown() const { return shown_; }

  // Present only for a Mac host.
  ViewerToolButton* displayMenuButton() const;
  ViewerToolButton* soundTool() const;
  ViewerToolButton& actionsMenuButton() const { return *actionsButton_; }
  ViewerToolButton& keyboardTool() const { return *keyboard_; }
  ViewerToolButton& fullScreenTool() const { return *fullScreen_; }
  VemButton& disconnectButton() const { return *disconnect_; }
  QMenu& displayMenu() const { return *displayMenu_; }
  QMenu& actionsMenu() const { return *actionsMenu_; }

  // A menu item's title as Qt takes it: '&' doubled, so that a name never makes a shortcut.
  static QString menuTitle(const std::string& title);

 private:
  void rebuildActionsMenu();
  void refreshDisplayMenu();

  SessionCalls calls_;
  Actions actions_;
  Shown shown_;
  std::optional<HostSystem> builtFor_;  // the system the actions menu was last built for
  QMenu* displayMenu_;                  // all owned by this widget through Qt
  QMenu* actionsMenu_;
  ViewerToolButton* displayButton_;
  ViewerToolButton* actionsButton_;
  ViewerToolButton* sound_;
  ViewerToolButton* keyboard_;
  ViewerToolButton* fullScreen_;
  VemButton* disconnect_;
  // Kept alive while observed.
  std::shared_ptr<ViewerSession> session_;
};

}  // namespace tessaranth::ui
