#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "files/arrival_announcer.h"
#include "host/host_state.h"
#include "platform/secret_store.h"
#include "ui/viewer_port.h"
#include "viewer/viewer_controller.h"
#include "wire/pairing_store.h"
#include "wire/private_files.h"
#include "wire/user_defaults.h"

namespace tessaranth {

namespace ui {
class QtViewerWindows;
class ViewerDebug;
}  // namespace ui

// The running program's viewer side: the viewer controller over the store in the support folder
// (keys in this computer's keyring), its windows on the screen, and each opened host's session
// around a self-repairing link; and the windows' view of it (ViewerPort). Made after the host,
// whose pairing store (this computer's identity) and published link state it reads; it goes
// before the host does. Main queue (the GUI thread) only.
class ViewerSide final : public ui::ViewerPort {
 public:
  struct Parts {
    std::shared_ptr<Executor> main;
    std::shared_ptr<PairingStore> pairing;
    std::shared_ptr<HostState> hostState;
    std::shared_ptr<SecretStore> keyring;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<ArrivalAnnouncer> announcer;
    // Where the store keeps viewer.json; null: the support folder's real files.
    std::shared_ptr<PrivateFiles> storeFiles;
  };

  explicit ViewerSide(Parts parts);
  ~ViewerSide() override;
  ViewerSide(const ViewerSide&) = delete;
  ViewerSide& operator=(const ViewerSide&) = delete;

  // ViewerPort.
  State& state() override { return controller_->state(); }
  void open(const std::string& id, bool activate) override { controller_->open(id, activate); }
  void forget(const std::string& id) override { controller_->forget(id); }
  void showConnect() override { controller_->showConnect(); }
  void pairAgain(const std::string& id) override { controller_->pairAgain(id); }
  void pair(const std::string& link, const std::string& code,
            const std::optional<NearbyComputer>& nearby,
            std::function<void(bool)> completion) override {
    controller_->pair(link, code, nearby, std::move(completion));
  }
  void handle(const std::string& url) override { controller_->handle(url); }

  ViewerController& controller() const { return *controller_; }
  ui::QtViewerWindows& windows() const { return *windows_; }

 private:
  std::unique_ptr<ui::QtViewerWindows> windows_;
  std::shared_ptr<ViewerController> controller_;
  // The debug pipe's commands (TESSARANTH_VIEWER_CMDS), over the controller and its windows.
  std::unique_ptr<ui::ViewerDebug> debug_;
};

}  // namespace tessaranth
