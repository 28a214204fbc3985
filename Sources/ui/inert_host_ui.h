#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/published.h"
#include "ui/host_ui.h"
#include "wire/bytes.h"

namespace tessaranth::ui {

// The host as the windows see it when nothing runs behind them: the snapshot command's windows
// read a HostState filled with sample values, and every operation the controls could call does
// nothing. The phone screen feature counts as composed, its state read from the HostState's
// `phoneScreen`; whether the phone lets this computer drive it follows the published phone state.
// The pairing link is made from the published code and addresses with the given identity. GUI
// thread (the main queue), like every HostUi.
class InertHostUi final : public HostUi {
 public:
  struct Identity {
    std::string hostName;
    std::string version;
    std::int64_t build = 1;
    std::uint16_t port = 0;
    Bytes hostId;  // the pairing link's host identity
  };

  InertHostUi(HostState& state, Executor& main, Identity identity);
  ~InertHostUi() override;
  InertHostUi(const InertHostUi&) = delete;
  InertHostUi& operator=(const InertHostUi&) = delete;

  HostState& state() override { return state_; }
  Executor& main() override { return main_; }
  std::string hostName() const override { return identity_.hostName; }
  std::string version() const override { return identity_.version; }
  std::int64_t build() const override { return identity_.build; }
  std::uint16_t port() const override { return identity_.port; }
  std::string pairingURI() const override;
  bool needsSetup() const override;

  void rotateCode() override {}
  void copyText(const std::string&) override {}
  void clearLastError() override {}
  void refreshSystem() override {}
  void refreshAddresses() override {}
  void disconnect() override {}
  void sendFiles(std::vector<std::filesystem::path>) override {}
  void chooseFilesToSend() override {}
  void showWindow() override {}
  void showSettings() override {}
  void showAbout() override {}
  void quit() override {}
  void cancel(const std::string&) override {}
  void clearFinished() override {}
  void reveal(const std::filesystem::path&) override {}
  void setLidModeEnabled(bool) override {}
  void installLidHelper() override {}
  void setRelayEnabled(bool) override {}
  void setLaunchAtLogin(bool) override {}
  bool phoneFeatureComposed() const override { return true; }
  Published<PhoneScreen>& phoneScreen() override;
  Published<bool>& phoneControl() override { return phoneControl_; }
  void showPhone() override {}
  void stopPhone() override {}
  void forget(const PairedDevice&) override {}
  std::string screenRecordingSentence() const override;
  std::string accessibilitySentence() const override;
  std::optional<std::string> storeAddress() const override;

 private:
  HostState& state_;
  Executor& main_;
  const Identity identity_;
  Published<bool> phoneControl_{false};
  Published<PhoneState>::Token phoneToken_ = 0;
};

}  // namespace tessaranth::ui
