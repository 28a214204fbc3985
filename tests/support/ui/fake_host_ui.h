#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "support/manual_queue.h"
#include "ui/host_ui.h"

namespace tessaranth::ui::testing {

// The host as a window sees it, in virtual time: a plain HostState that a test sets, a
// ManualQueue on a ManualClock for the windows' timers, fixed identity values and a record of
// every operation the windows call. "New code" issues the next of a numbered series of codes,
// valid for 300 s from the clock's wall time; copying puts the text on Qt's clipboard (the
// offscreen platform keeps it in the process).
class FakeHostUi final : public HostUi {
 public:
  FakeHostUi();

  HostState& state() override { return state_; }
  Executor& main() override { return *queue; }
  std::string hostName() const override { return name; }
  std::string version() const override { return versionText; }
  std::int64_t build() const override { return buildNumber; }
  std::uint16_t port() const override { return portNumber; }
  std::string pairingURI() const override;
  bool needsSetup() const override;

  void rotateCode() override;
  void copyText(const std::string& text) override;
  void clearLastError() override;
  void refreshSystem() override { ++systemRefreshes; }
  void refreshAddresses() override { ++addressRefreshes; }
  void disconnect() override { ++disconnects; }
  void sendFiles(std::vector<std::filesystem::path> files) override {
    sent.push_back(std::move(files));
  }
  void chooseFilesToSend() override { ++fileChoices; }
  void showWindow() override { ++windowShows; }
  void showSettings() override { ++settingsShows; }
  void showAbout() override { ++aboutShows; }
  void quit() override { ++quits; }
  // The files, system and phone panels' operations: recorded; the settings also publish.
  void cancel(const std::string& itemId) override { cancels.push_back(itemId); }
  void clearFinished() override { ++clears; }
  void reveal(const std::filesystem::path& file) override { reveals.push_back(file); }
  void setLidModeEnabled(bool on) override { state_.lidModeEnabled = on; }
  void installLidHelper() override { ++lidHelperInstalls; }
  void setRelayEnabled(bool on) override { state_.relayEnabled = on; }
  // Publishes `loginItemAnswer` when set (what a failing system reports), else the value asked.
  void setLaunchAtLogin(bool on) override;
  bool phoneFeatureComposed() const override { return phoneComposed; }
  Published<PhoneScreen>& phoneScreen() override { return phoneScreen_; }
  Published<bool>& phoneControl() override { return phoneControl_; }
  void showPhone() override { ++phoneShows; }
  void stopPhone() override { ++phoneStops; }
  // The setup and devices panels': forget records the device and removes it from the list, as
  // the host republishes it.
  void forget(const PairedDevice& device) override;
  std::string screenRecordingSentence() const override { return screenSentence; }
  std::string accessibilitySentence() const override { return inputSentence; }
  std::optional<std::string> storeAddress() const override { return store; }

  // Publishes `code`, expiring `left` from the clock's wall time.
  void issueCode(const std::string& code, Duration left = std::chrono::seconds(300));
  // Grants both permissions and pairs one phone, so that setup is done.
  void finishSetup();
  // A link of a phone (no computer kind) or of a computer.
  static HostLink link(const std::string& name, std::optional<std::string> computer = {});

  std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
  std::string name = "Test Host";
  std::string versionText = "1.2.3";
  std::int64_t buildNumber = 42;
  std::uint16_t portNumber = 52701;

  int rotations = 0;
  std::vector<std::string> copies;  // each copyText, in order
  int systemRefreshes = 0;
  int addressRefreshes = 0;
  int disconnects = 0;
  std::vector<std::vector<std::filesystem::path>> sent;  // each sendFiles, in order
  int fileChoices = 0;
  int windowShows = 0;
  int settingsShows = 0;
  int aboutShows = 0;
  int quits = 0;
  std::vector<std::string> cancels;
  int clears = 0;
  std::vector<std::filesystem::path> reveals;
  int lidHelperInstalls = 0;
  std::vector<bool> loginRequests;
  std::optional<bool> loginItemAnswer;
  bool phoneComposed = false;
  int phoneShows = 0;
  int phoneStops = 0;
  std::vector<PairedDevice> forgotten;  // each forget, in order
  std::string screenSentence = "Screen capture is not available on this system.";
  std::string inputSentence = "Controlling the keyboard and pointer is not available here.";
  std::optional<std::string> store = "https://play.google.invalid/store/apps/details?id=phone";

 private:
  HostState state_;
  Published<PhoneScreen> phoneScreen_;
  Published<bool> phoneControl_{false};
};

}  // namespace tessaranth::ui::testing
