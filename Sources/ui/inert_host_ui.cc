/*
 * Answers the windows from a HostState held by reference and a fixed identity. The link, the setup
 * check and the sentences are worked out at each call from the values published then. The phone
 * control flag is a copy instead, kept in step by an observer that lives as long as this object.
 */
#include "ui/inert_host_ui.h"

#include "host/accessibility_request.h"
#include "host/needs_setup.h"
#include "host/pairing_link.h"
#include "host/screen_recording_request.h"
#include "wire/links.h"

namespace tessaranth::ui {

InertHostUi::InertHostUi(HostState& state, Executor& main, Identity identity)
    : state_(state), main_(main), identity_(std::move(identity)) {
  // Seeded before observing, so the flag is right even if the phone state never changes.
  phoneControl_.set(state_.phone.get().control);
  phoneToken_ = state_.phone.observe([this](const PhoneState& phone) {
    if (phoneControl_.get() != phone.control) phoneControl_.set(phone.control);
  });
}

// The observer captures `this`, so it must not outlast it; the HostState has to outlive this
// object.
InertHostUi::~InertHostUi() { state_.phone.unobserve(phoneToken_); }

std::string InertHostUi::pairingURI() const {
  PairingLink::Contents contents{
      .hostId = identity_.hostId,
      .hostName = identity_.hostName,
      .port = identity_.port,
      .addresses = state_.addresses.get(),
      .networkHostName = std::string(),
      .code = state_.code.get(),
  };
  return PairingLink::uri(contents);
}

bool InertHostUi::needsSetup() const {
  // Qualified, since the plain name would find this member, not the free function.
  return tessaranth::needsSetup(state_.screenRecordingGranted.get(),
                                state_.accessibilityGranted.get(), state_.devices->size());
}

Published<PhoneScreen>& InertHostUi::phoneScreen() { return state_.phoneScreen; }

std::string InertHostUi::screenRecordingSentence() const {
  return screenRecordingRequest(state_.screenRecordingGranted.get());
}

std::string InertHostUi::accessibilitySentence() const {
  return accessibilityRequest(state_.accessibilityGranted.get());
}

std::optional<std::string> InertHostUi::storeAddress() const { return Links::playStore(); }

}  // namespace tessaranth::ui
