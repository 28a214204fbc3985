#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/clipboard_exchange.h"
#include "host/host_controller.h"
#include "host/phone_screen_control.h"
#include "ui/host_ui.h"

namespace tessaranth {

// The windows' view of the host over the real owners: the controller's state, identity and
// pairing store, the pairing refresher's link, the clipboard exchange and the composition root's
// refreshers. Main queue (the GUI thread) only, like everything it forwards to.
class ControllerHostUi final : public ui::HostUi {
 public:
  struct Parts {
    std::shared_ptr<Executor> main;
    std::shared_ptr<HostController> controller;
    // PairingRefresher::uri, and the port the listener is bound to.
    std::function<std::string()> pairingURI;
    std::function<std::uint16_t()> port;
    // Null without an X clipboard: the text then goes through Qt's clipboard, and with no
    // exchange there is nothing that could forward it.
    std::shared_ptr<ClipboardExchange> clipboard;
    std::function<void()> refreshSystem;
    std::function<void()> refreshAddresses;
    // The files, system and phone panels' operations beyond the controller's own; an empty one
    // does nothing. The file centre's cancel, clear and reveal; the power control's lid mode and
    // lid helper; launch at login.
    std::function<void(const std::string& itemId)> cancel;
    std::function<void()> clearFinished;
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<void(bool)> setLidModeEnabled;
    std::function<void()> installLidHelper;
    std::function<void(bool)> setLaunchAtLogin;
    // The application shell's commands (the file dialog, the main window, About, the one
    // shutdown); an empty one does nothing.
    std::function<void()> chooseFilesToSend;
    std::function<void()> showWindow;
    std::function<void()> showSettings;
    std::function<void()> showAbout;
    std::function<void()> quit;
    // The devices panel's forget: PairingRefresher::forget; empty: nothing is forgotten.
    std::function<void(const PairedDevice&)> forget;
    // The phone screen feature; null: not composed, its state stays "not linked" and showing or
    // stopping does nothing.
    std::shared_ptr<PhoneScreenControl> phone;
  };

  // Throws std::invalid_argument without main, controller, pairingURI or port.
  explicit ControllerHostUi(Parts parts);
  ~ControllerHostUi() override;
  ControllerHostUi(const ControllerHostUi&) = delete;
  ControllerHostUi& operator=(const ControllerHostUi&) = delete;

  HostState& state() override { return parts_.controller->state(); }
  Executor& main() override { return *parts_.main; }
  std::string hostName() const override { return parts_.controller->identity().hostName; }
  std::string version() const override { return parts_.controller->identity().version; }
  std::int64_t build() const override { return parts_.controller->identity().build; }
  std::uint16_t port() const override { return parts_.port(); }
  std::string pairingURI() const override { return parts_.pairingURI(); }
  bool needsSetup() const override;

  void rotateCode() override { parts_.controller->store().rotateCode(); }
  void copyText(const std::string& text) override;
  void clearLastError() override;
  void refreshSystem() override;
  void refreshAddresses() override;

  // The files, system and phone panels' operations.
  void cancel(const std::string& itemId) override;
  void clearFinished() override;
  void reveal(const std::filesystem::path& file) override;
  void setLidModeEnabled(bool on) override;
  void installLidHelper() override;
  void setRelayEnabled(bool on) override { parts_.controller->setRelayEnabled(on); }
  void setLaunchAtLogin(bool on) override;
  bool phoneFeatureComposed() const override { return parts_.phone != nullptr; }
  Published<PhoneScreen>& phoneScreen() override;
  Published<bool>& phoneControl() override { return phoneControl_; }
  void showPhone() override;
  void stopPhone() override;
  void disconnect() override { parts_.controller->disconnect(); }
  void sendFiles(std::vector<std::filesystem::path> files) override {
    parts_.controller->sendFiles(std::move(files));
  }
  void chooseFilesToSend() override { run(parts_.chooseFilesToSend); }
  void showWindow() override { run(parts_.showWindow); }
  void showSettings() override { run(parts_.showSettings); }
  void showAbout() override { run(parts_.showAbout); }
  void quit() override { run(parts_.quit); }

  // The setup and devices panels'.
  void forget(const PairedDevice& device) override;
  std::string screenRecordingSentence() const override;
  std::string accessibilitySentence() const override;
  std::optional<std::string> storeAddress() const override;

 private:
  static void run(const std::function<void()>& command) {
    if (command) command();
  }

  Parts parts_;
  Published<PhoneScreen> phoneScreen_;
  // Follows the reported phone state's control flag while the feature is composed.
  Published<bool> phoneControl_{false};
  std::optional<Published<PhoneState>::Token> phoneObserver_;
};

}  // namespace tessaranth
