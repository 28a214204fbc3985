#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "phone/phone_screen.h"
#include "ui/app_updater.h"
#include "ui/file_recipient.h"
#include "wire/paired_device.h"

namespace tessaranth::ui {

// The status item's menu as plain rows, computed from published state alone: the header that
// says what is linked, opening the window, ending the link, the phone screen, sending files, the
// stored computers, updates, settings, about and quit. It keeps nothing between two builds; the
// status item builds it anew on every change and turns the rows into a Qt menu. Titles are plain
// text (a peer's name as the peer chose it). A plain value; main queue.
class StatusMenu {
 public:
  // What choosing a row does.
  enum class Action {
    none,
    showWindow,
    disconnect,
    showPhone,
    stopPhone,
    sendToPhone,
    connectToComputer,
    openViewer,
    checkForUpdates,
    toggleAutomaticInstall,
    showSettings,
    showAbout,
    quit,
  };

  struct Row {
    bool separator = false;
    std::string title;
    bool enabled = true;
    std::string toolTip;  // empty: none
    Action action = Action::none;
    std::string hostId;           // openViewer: the stored computer
    int indent = 0;               // levels
    std::optional<bool> checked;  // a row with a check mark, and whether it is set
    bool operator==(const Row&) const = default;
  };

  // A computer this one views, as its viewer side stores it.
  struct StoredComputer {
    std::string id;
    std::string name;
  };
  struct Viewer {
    std::vector<StoredComputer> hosts;  // in their stored order
    std::set<std::string> open;         // ids with a viewer window open
  };

  struct Inputs {
    std::optional<HostLink> link;
    // None: this program has no phone screen feature, and the phone rows stay away.
    std::optional<PhoneScreen> phoneScreen;
    bool phoneStartsItself = false;
    bool phonePaired = false;  // see phonePaired()
    // Whom files sent now go to; only its kind while nothing is linked counts here.
    FileRecipient filesTo;
    // None: this program has no viewer side, and its rows stay away.
    std::optional<Viewer> viewer;
    std::optional<std::string> updateAvailable;  // the update driver's `available`
    AppUpdater::ItemState checkItem;             // its check item's validation
    // Public builds only: the automatic-install item's validation.
    std::optional<AppUpdater::ItemState> automaticInstallItem;

    // What the host and the update driver publish; the phone screen and the viewer stay none.
    static Inputs from(const HostState& state, const AppUpdater& updater);
  };

  // The rows in their order; a single separator stands between the send row and the update row
  // when there is no viewer.
  static std::vector<Row> rows(const Inputs& inputs);

  // Whether a phone is among the paired devices: a device of no kind, or of a kind that is no
  // computer's ("mac", "linux").
  static bool phonePaired(const std::vector<PairedDevice>& devices);
  // The phone row's explanation for a state, or none.
  static std::optional<std::string> phoneDetail(const PhoneScreen& screen,
                                                const std::optional<HostLink>& link,
                                                bool startsItself);

  static constexpr std::size_t kStoredComputersShown = 8;
};

}  // namespace tessaranth::ui
