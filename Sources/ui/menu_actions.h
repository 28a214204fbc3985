#pragma once

#include <QObject>
#include <map>
#include <vector>

#include "ui/file_recipient.h"
#include "ui/host_ui.h"
#include "ui/viewer_port.h"

class QAction;
class QMenuBar;
class QWidget;

namespace tessaranth::ui {

// The program's commands with their keys, made once and shared by the menu bar of every window
// that has one: the Vembarlow menu (About, Settings…, Open Vembarlow, the phone item when the
// phone screen feature is composed (titled and enabled by its state), Send Files to Phone…,
// Connect to a Computer… when there is a viewer side, Hide, Quit), Edit (for the focused widget;
// a selectable label's selection copies too) and Window (for the active window). Qt matches a key
// only through a visible widget that carries the action, so every window the application shows gets
// them all (followWindows()), and Ctrl+0 opens the main window from any of them, the main window
// itself hidden. Builds have no update items (the system's packages update the program). GUI
// thread; the host outlives it.
class MenuActions : public QObject {
 public:
  enum class Item {
    about,
    settings,
    openHost,
    showPhone,
    sendFiles,
    connectComputer,
    hide,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    minimize,
    zoom,
    fullScreen,
    close,
    bringAllToFront,
  };

  // `viewer`: the viewer side, or null while the program composes none (then Ctrl+K and its item
  // stay out).
  explicit MenuActions(HostUi& host, ViewerPort* viewer = nullptr);
  ~MenuActions() override;

  // The send item's title: "Send Files to Phone…" for a phone, linked or the only kind paired;
  // the computer's name for a computer; else "Send Files to a Device…".
  static QString sendFilesTitle(const FileRecipient& to);

  // How a window takes its bar.
  struct Placement {
    // The Window menu may put the window into full screen.
    bool fullScreen = true;
    // The bar lies over the window's top edge, across its width, instead of taking a row of the
    // window's layout: for a window that keeps an empty band there (the main window's header
    // leaves room where another system draws a title bar over the content).
    bool overTop = false;
  };

  // A new menu bar over the shared actions at the top of `window` (in its layout, when it has
  // one), replacing a bar installed there before.
  QMenuBar* install(QWidget& window, Placement placement);
  QMenuBar* install(QWidget& window) { return install(window, Placement{}); }
  // From now on every window the application shows carries all the actions.
  void followWindows();

  QAction& action(Item item) const { return *actions_.at(item); }
  bool has(Item item) const { return actions_.contains(item); }
  // Whether the Window menu may put `window` into full screen.
  static bool allowsFullScreen(const QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* make(Item item, const QString& title, const QKeySequence& keys);
  void carry(QWidget& window) const;
  void updateWindowItems();
  void forFocused(const char* slot) const;

  HostUi& host_;
  std::map<Item, QAction*> actions_;
  std::vector<QAction*> ordered_;
};

}  // namespace tessaranth::ui
