#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "host/host_state.h"
#include "phone/phone_screen.h"

namespace tessaranth::ui {

// The host as the windows see it: its published state and the operations their controls call.
// The application implements it over the host controller and its components; tests use a fake
// over a plain HostState. Windows hold no host logic of their own: they read the state, redraw
// on its changes and call these operations. Everything here is called on the main queue, which
// is the GUI thread; main() is that queue, whose clock and timers pace every countdown.
class HostUi {
 public:
  virtual ~HostUi() = default;

  virtual HostState& state() = 0;
  virtual Executor& main() = 0;

  // Who this host is, fixed for the process.
  virtual std::string hostName() const = 0;
  virtual std::string version() const = 0;
  virtual std::int64_t build() const = 0;
  // The port the listener is bound to (the configured one until it is).
  virtual std::uint16_t port() const = 0;
  // The pairing link with the code published at this moment. Holds the code: never logged.
  virtual std::string pairingURI() const = 0;
  // A permission is missing or nothing is paired yet.
  virtual bool needsSetup() const = 0;

  // A fresh pairing code now (the old one stops working); it arrives through the published code.
  virtual void rotateCode() = 0;
  // Puts text on this computer's clipboard as the host's own write, which the clipboard exchange
  // never forwards to a linked peer.
  virtual void copyText(const std::string& text) = 0;
  // The user dismissed the last error.
  virtual void clearLastError() = 0;
  // Re-read the permissions, the lid and launch at login; re-read the local addresses.
  virtual void refreshSystem() = 0;
  virtual void refreshAddresses() = 0;

  // The application's commands, as its menus and windows call them.
  // Ends the live link on purpose; without one, nothing.
  virtual void disconnect() = 0;
  // Queues files for the linked peer (they wait while nothing is linked); an empty list does
  // nothing. Refused files come back as the published files note.
  virtual void sendFiles(std::vector<std::filesystem::path> files) = 0;
  // The dialog that picks files for sendFiles.
  virtual void chooseFilesToSend() = 0;
  // The main window, in front and active.
  virtual void showWindow() = 0;
  // The main window, then, a pass of the main queue later, its system panel.
  virtual void showSettings() = 0;
  virtual void showAbout() = 0;
  // Shuts the host down and ends the program; asked again while quitting, nothing more happens.
  virtual void quit() = 0;

  // The files, system and phone panels' operations.
  // Cancels a transfer by its item id; the file centre then publishes it cancelled.
  virtual void cancel(const std::string& itemId) = 0;
  // Removes the done, failed and cancelled transfers from the list.
  virtual void clearFinished() = 0;
  // Selects a saved file in the file manager (in the no-open mode, a log line instead).
  virtual void reveal(const std::filesystem::path& file) = 0;
  // Lid mode: stored, and the power locks follow. Installing the lid helper installs nothing
  // here (logind does the work) and republishes whether it answers.
  virtual void setLidModeEnabled(bool on) = 0;
  virtual void installLidHelper() = 0;
  // The relay switch: stored, then the relay starts or stops.
  virtual void setRelayEnabled(bool on) = 0;
  // Registers or removes the autostart entry, then publishes what the system reports.
  virtual void setLaunchAtLogin(bool on) = 0;
  // Whether this program composes the phone screen feature. Until it does, the phone panel is
  // not shown, its state stays as it starts and the two phone operations do nothing.
  virtual bool phoneFeatureComposed() const = 0;
  // The phone screen feature's state, and whether the phone lets this computer drive it.
  virtual Published<PhoneScreen>& phoneScreen() = 0;
  virtual Published<bool>& phoneControl() = 0;
  // Asks the phone for its screen (or opens its window); stops sharing or a pending request.
  virtual void showPhone() = 0;
  virtual void stopPhone() = 0;

  // The setup and devices panels' operations and values.
  // Removes a paired device from the store (the list is then published anew); a live link of
  // that device closes with "device removed".
  virtual void forget(const PairedDevice& device) = 0;
  // What "Allow" tells the user about a permission that is not granted: this system has none to
  // ask for, so the sentence says why capture or input does not work here.
  virtual std::string screenRecordingSentence() const = 0;
  virtual std::string accessibilitySentence() const = 0;
  // The phone app's store page; none when the build has no store identifier.
  virtual std::optional<std::string> storeAddress() const = 0;
};

}  // namespace tessaranth::ui
