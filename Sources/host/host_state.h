#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/published.h"
#include "files/file_item.h"
#include "host/changelog_entry.h"
#include "phone/phone_msg.h"
#include "phone/phone_screen.h"
#include "session/update_source.h"
#include "stream/stream_stats.h"
#include "wire/paired_device.h"
#include "wire/relay_client.h"

namespace tessaranth {

// The live link as the menus and the main window show it.
struct HostLink {
  std::string id;  // the live session's id
  std::string name;
  std::string remote;  // the peer's address, or "relay"
  WallTime since;      // when the session became the live link
  std::optional<std::string> phoneVersion;
  int phoneBuild = 0;
  bool relayed = false;
  std::optional<std::string> computer;  // "mac" or "linux" for a viewing computer; none: a phone
  std::optional<std::string> clientHostId;
  bool takesImages = false;
  bool operator==(const HostLink&) const = default;
};

// A phone-app package on its way to the live phone.
struct HostDelivery {
  std::string version;
  std::int64_t sent = 0;
  std::int64_t size = 0;
  bool operator==(const HostDelivery&) const = default;
};

// Whether phones on the local network can find this host by its service record, and if not,
// why: what the setup panel's local-network row tells the user.
struct HostAdvertisement {
  enum class Kind {
    pending,      // nothing asked of Avahi yet (the listener is not ready)
    off,          // a developer instance (TESSARANTH_HOME) is never announced
    waiting,      // no Avahi daemon runs (yet, or any more): announced once one starts
    unavailable,  // no system bus or daemon at all: never announced
    advertised,   // on the network
    failed,       // the daemon refused the service
  };
  Kind kind = Kind::pending;
  std::string detail;  // Avahi's reason for waiting, unavailable and failed; else empty
  bool operator==(const HostAdvertisement&) const = default;
};

// The phone's state before any report: every flag false but the screen's, nothing named (unlike
// a report that leaves "supported" out, which counts as supported).
inline PhoneState defaultPhoneState() {
  PhoneState state;
  state.supported = false;
  return state;
}

// Everything the host publishes for its status item and main window, each with its value at
// creation. Read and written on the main queue only. The components that own a value (listener,
// pairing refresh, power, status refreshers) are handed the field they write.
//
// Values whose types belong to components still to come join here with those components.
struct HostState {
  Published<bool> listening{false};
  Published<HostAdvertisement> advertisement;
  Published<std::optional<HostLink>> link;
  Published<StreamStats> stats;  // the default figures stand for no stream
  Published<std::string> code;
  // The owner sets the moment of its creation; the first pairing refresh replaces it.
  Published<WallTime> codeExpiresAt;
  Published<std::vector<PairedDevice>> devices;
  Published<std::vector<std::string>> addresses;
  Published<bool> screenRecordingGranted{false};
  Published<bool> accessibilityGranted{false};
  Published<bool> lidHelperInstalled{false};
  // Why lid-closed mode cannot work on this computer, once "Set up" found out; none otherwise.
  Published<std::optional<std::string>> lidUnavailable;
  Published<bool> lidClosed{false};
  Published<bool> onACPower{true};
  Published<bool> lidModeEnabled{true};
  Published<bool> launchAtLogin{false};
  Published<std::optional<std::string>> lastError;
  Published<std::optional<UpdateSource::Release>> phoneRelease;
  Published<std::optional<HostDelivery>> delivery;
  Published<int> phoneLatencyMs{0};
  Published<int> phoneShownFps{0};
  Published<std::int64_t> deliveredBuild{0};
  // The phone app's release notes from the update folder.
  Published<std::vector<ChangelogEntry>> changelog;
  Published<RelayClient::State> relayState{RelayClient::State::off()};
  Published<bool> relayEnabled{true};
  // A relay address is configured (not switched off, not a placeholder that never resolves):
  // without one the relay switch has nothing to turn on. Fixed at the controller's creation.
  Published<bool> relaySetUp{true};
  Published<bool> phoneStartsItself{false};
  Published<bool> phoneWindowOpen{false};
  // The host file centre's list, as it publishes it.
  Published<std::vector<FileItem>> transfers;
  Published<std::optional<std::string>> filesNote;
  Published<std::optional<bool>> phoneTakesFiles;  // none: the phone has not said
  // Device ids of the paired phones that the relay reports standing by.
  Published<std::set<std::string>> standbyIds;
  // The state the live phone last reported, and the phone screen feature's state.
  Published<PhoneState> phone{defaultPhoneState()};
  Published<PhoneScreen> phoneScreen{PhoneScreen(PhoneScreen::Kind::notLinked)};
};

}  // namespace tessaranth
