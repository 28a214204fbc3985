#pragma once

#include <functional>
#include <memory>

#include "base/executor.h"
#include "viewer/viewer_windows.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {

class ConnectWindow;
class ShortcutTap;
class ViewerPort;
class ViewerWindowController;

// The viewer's windows on the screen: one ViewerWindowController per open host, sharing the
// application's one shortcut tap (made with the first window), and the one ConnectWindow over the
// viewer port, made at its first show and kept. The port must be set before the first
// showConnect(); it and `main` outlive this object. Main queue (the GUI thread) only.
class QtViewerWindows final : public ViewerWindows {
 public:
  QtViewerWindows(Executor& main, std::shared_ptr<UserDefaults> defaults);
  ~QtViewerWindows() override;
  QtViewerWindows(const QtViewerWindows&) = delete;
  QtViewerWindows& operator=(const QtViewerWindows&) = delete;

  void setPort(ViewerPort* port) { port_ = port; }

  std::unique_ptr<Window> make(std::shared_ptr<ViewerSession> session,
                               std::function<void()> onClose) override;
  std::uint64_t showConnect(bool activate, std::function<void()> onHidden) override;
  void closeConnect() override;

  // Destroys the connect window, which observes the viewer's state: before that state goes.
  void dropConnectWindow();

  // The controller behind a window that make() returned; null for any other window.
  static std::shared_ptr<ViewerWindowController> controllerOf(const Window& window);

  // The connect window once it was first shown; null before.
  ConnectWindow* connectWindow() const { return connect_.get(); }

 private:
  class HideWatch;

  Executor& main_;
  std::shared_ptr<UserDefaults> defaults_;
  ViewerPort* port_ = nullptr;
  std::unique_ptr<ShortcutTap> tap_;
  std::unique_ptr<HideWatch> hideWatch_;
  std::unique_ptr<ConnectWindow> connect_;
};

}  // namespace tessaranth::ui
