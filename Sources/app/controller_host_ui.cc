/*
 * Presents the host controller, and a set of optional parts and callbacks, as the interface the
 * windows talk to. Grants, devices, errors and phone state come from the controller's published
 * state, while most actions are forwarded to a callback and do nothing when it is unset. Phone
 * control is mirrored into a value of this object, kept current by an observer that lives as long
 * as the object does.
 */
#include "app/controller_host_ui.h"

#include <QClipboard>
#include <QGuiApplication>
#include <stdexcept>

#include "host/accessibility_request.h"
#include "host/needs_setup.h"
#include "host/screen_recording_request.h"
#include "session/clipboard_content.h"
#include "wire/links.h"

namespace tessaranth {

ControllerHostUi::ControllerHostUi(Parts parts) : parts_(std::move(parts)) {
  // Refusing null here lets the other methods use the controller without testing it.
  if (!parts_.main || !parts_.controller || !parts_.pairingURI || !parts_.port) {
    throw std::invalid_argument("ControllerHostUi needs the main queue, the controller, the link");
  }
  if (parts_.phone) {
    Published<PhoneState>& phone = parts_.controller->state().phone;
    // Copies the present value before observing, so the mirror is right even if the phone state
    // never changes.
    phoneControl_.set(phone.get().control);
    phoneObserver_ = phone.observe([this](const PhoneState& state) {
      // Phone state also changes in other ways; the comparison keeps those changes from setting
      // the mirror again.
      if (phoneControl_.get() != state.control) phoneControl_.set(state.control);
    });
  }
}

ControllerHostUi::~ControllerHostUi() {
  // The observer captures this, so it must be gone before the object is. Without a phone part none
  // was registered, and there is nothing to remove.
  if (phoneObserver_) parts_.controller->state().phone.unobserve(*phoneObserver_);
}

Published<PhoneScreen>& ControllerHostUi::phoneScreen() {
  // Callers get a reference they can read and observe either way: without a phone part it is this
  // object's own value, not the controller's.
  return parts_.phone ? parts_.controller->state().phoneScreen : phoneScreen_;
}

void ControllerHostUi::showPhone() {
  if (parts_.phone) parts_.phone->showPhone();
}

void ControllerHostUi::stopPhone() {
  if (parts_.phone) parts_.phone->stopPhone();
}

bool ControllerHostUi::needsSetup() const {
  const HostState& state = parts_.controller->state();
  // The qualifier is needed: inside the class the plain name finds this method, which takes no
  // arguments and hides the free function.
  return tessaranth::needsSetup(state.screenRecordingGranted.get(),
                                state.accessibilityGranted.get(), state.devices->size());
}

void ControllerHostUi::copyText(const std::string& text) {
  if (!parts_.clipboard) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    return;
  }
  // Through the exchange's own clipboard connection: its change count moves with the write, so
  // the exchange marks exactly this change as ours. A write through Qt would reach the exchange
  // only with a later owner-change event, after the mark, and could then travel to the peer.
  Pasteboard& pasteboard = parts_.clipboard->pasteboard();
  pasteboard.clearContents();
  pasteboard.setData(ClipboardContent::kTextType, Bytes(text.begin(), text.end()));
  // Comes after both writes because it marks the change that is current at that moment; called
  // earlier, it could leave the text itself unmarked.
  parts_.clipboard->ignoreCurrentChange();
}

void ControllerHostUi::clearLastError() {
  Published<std::optional<std::string>>& lastError = parts_.controller->state().lastError;
  // Publishes an empty optional, which is distinct from an error whose text is empty.
  lastError.set(std::optional<std::string>());
}

void ControllerHostUi::refreshSystem() {
  if (parts_.refreshSystem) parts_.refreshSystem();
}

void ControllerHostUi::refreshAddresses() {
  if (parts_.refreshAddresses) parts_.refreshAddresses();
}

void ControllerHostUi::cancel(const std::string& itemId) {
  if (parts_.cancel) parts_.cancel(itemId);
}

void ControllerHostUi::clearFinished() {
  if (parts_.clearFinished) parts_.clearFinished();
}

void ControllerHostUi::reveal(const std::filesystem::path& file) {
  if (parts_.reveal) parts_.reveal(file);
}

void ControllerHostUi::setLidModeEnabled(bool on) {
  // Nothing is stored here: the new value takes effect through the callback alone.
  if (parts_.setLidModeEnabled) parts_.setLidModeEnabled(on);
}

void ControllerHostUi::installLidHelper() {
  if (parts_.installLidHelper) parts_.installLidHelper();
}

void ControllerHostUi::setLaunchAtLogin(bool on) {
  if (parts_.setLaunchAtLogin) parts_.setLaunchAtLogin(on);
}

void ControllerHostUi::forget(const PairedDevice& device) {
  if (parts_.forget) parts_.forget(device);
}

std::string ControllerHostUi::screenRecordingSentence() const {
  // Built from the grant's value at the time of the call, so a caller has to ask again after the
  // grant changes.
  return screenRecordingRequest(parts_.controller->state().screenRecordingGranted.get());
}

std::string ControllerHostUi::accessibilitySentence() const {
  return accessibilityRequest(parts_.controller->state().accessibilityGranted.get());
}

std::optional<std::string> ControllerHostUi::storeAddress() const { return Links::playStore(); }

}  // namespace tessaranth
