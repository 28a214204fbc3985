/*
 * Plays the host from memory: operations that change something write to the published state, so
 * the windows react as they would to a real host, and the calls are kept for the test to check.
 * Codes come from issueCode(), which takes their expiry from the manual queue's clock, so they run
 * out only as the test moves that clock.
 */
#include "support/ui/fake_host_ui.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

#include "host/needs_setup.h"

namespace tessaranth::ui::testing {

FakeHostUi::FakeHostUi() {
  state_.codeExpiresAt = queue->clock().wallNow();
  issueCode("K7MX3QPA");
}

std::string FakeHostUi::pairingURI() const {
  std::string uri =
      "tessaranth://pair?v=1&id=00112233&n=Test%20Host&p=" + std::to_string(portNumber) +
      "&c=" + state_.code.get();
  // Each address gets its own "a" parameter, in list order; with no addresses the link has none.
  for (const auto& address : state_.addresses.get()) uri += "&a=" + address;
  return uri;
}

bool FakeHostUi::needsSetup() const {
  return tessaranth::needsSetup(state_.screenRecordingGranted.get(),
                                state_.accessibilityGranted.get(), state_.devices->size());
}

void FakeHostUi::rotateCode() {
  ++rotations;
  char code[16];
  // One digit keeps the code at eight characters, like the first one. The tenth rotation gives
  // NEWCODE0 and the eleventh NEWCODE1 again.
  std::snprintf(code, sizeof code, "NEWCODE%d", rotations % 10);
  issueCode(code);
}

void FakeHostUi::copyText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  copies.push_back(text);
}

void FakeHostUi::clearLastError() { state_.lastError.set(std::optional<std::string>()); }

void FakeHostUi::issueCode(const std::string& code, Duration left) {
  state_.code = code;
  state_.codeExpiresAt =
      queue->clock().wallNow() + std::chrono::duration_cast<WallTime::duration>(left);
}

void FakeHostUi::finishSetup() {
  state_.screenRecordingGranted = true;
  state_.accessibilityGranted = true;
  PairedDevice phone;
  phone.id = "00112233445566778899aabbccddeeff";
  phone.name = "Pixel";
  state_.devices = std::vector<PairedDevice>{phone};
}

void FakeHostUi::setLaunchAtLogin(bool on) {
  loginRequests.push_back(on);
  // With loginItemAnswer false, asking for true records true but publishes false.
  state_.launchAtLogin = loginItemAnswer.value_or(on);
}

void FakeHostUi::forget(const PairedDevice& device) {
  forgotten.push_back(device);
  // Edits a copy and sets it whole, so `device` stays valid during the comparison even if it
  // refers into the published list.
  std::vector<PairedDevice> devices = state_.devices.get();
  std::erase_if(devices, [&](const PairedDevice& d) { return d.id == device.id; });
  state_.devices = std::move(devices);
}

HostLink FakeHostUi::link(const std::string& name, std::optional<std::string> computer) {
  HostLink link;
  link.id = "session-1";
  link.name = name;
  link.remote = "192.168.1.20";
  link.computer = std::move(computer);
  return link;
}

}  // namespace tessaranth::ui::testing
