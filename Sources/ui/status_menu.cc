/*
 * Computes the tray menu as a list of plain rows, without touching Qt's menu classes.
 * Inputs::from() takes a snapshot of the host's and the updater's published values, the caller
 * adds the phone screen and the viewer where they exist, and rows() turns that snapshot into
 * titles, tool tips, flags and actions. phonePaired() and phoneDetail() answer the two questions
 * about phones that rows() depends on. No state is shared between calls, so equal inputs give
 * equal rows.
 */
#include "ui/status_menu.h"

#include <algorithm>

namespace tessaranth::ui {

namespace {

using Kind = PhoneScreen::Kind;
using Row = StatusMenu::Row;
using Action = StatusMenu::Action;

Row item(std::string title, Action action) {
  Row row;
  row.title = std::move(title);
  row.action = action;
  return row;
}

Row separator() {
  Row row;
  row.separator = true;
  return row;
}

bool isComputer(const std::optional<std::string>& kind) {
  return kind && (*kind == "mac" || *kind == "linux");
}

}  // namespace

StatusMenu::Inputs StatusMenu::Inputs::from(const HostState& state, const AppUpdater& updater) {
  Inputs inputs;
  inputs.link = state.link.get();
  inputs.phoneStartsItself = state.phoneStartsItself.get();
  inputs.phonePaired = StatusMenu::phonePaired(state.devices.get());
  inputs.filesTo = FileRecipient::of(state.link.get(), state.devices.get());
  inputs.updateAvailable = updater.available.get();
  inputs.checkItem = updater.menuItem(AppUpdater::Command::checkForUpdates);
  if (AppUpdater::isPublicBuild()) {
    inputs.automaticInstallItem = updater.menuItem(AppUpdater::Command::toggleAutomaticInstall);
  }
  return inputs;
}

bool StatusMenu::phonePaired(const std::vector<PairedDevice>& devices) {
  // An empty list gives false. Kinds "mac" and "linux" give false, while "mac" and a device
  // without a kind give true, because isComputer() rejects a missing kind.
  return std::any_of(devices.begin(), devices.end(),
                     [](const PairedDevice& device) { return !isComputer(device.kind); });
}

std::optional<std::string> StatusMenu::phoneDetail(const PhoneScreen& screen,
                                                   const std::optional<HostLink>& link,
                                                   bool startsItself) {
  switch (screen.kind()) {
    case Kind::notLinked:
      return "Your phone isn't linked: open Vembarlow on it once";
    case Kind::reaching:
      return "Reaching your phone…";
    case Kind::connecting:
      return "Checking the phone…";
    case Kind::unsupported:
      return "Vembarlow on this phone doesn't show its screen on a computer";
    case Kind::asking:
      return startsItself ? "Starting on the phone…" : "Tap Allow on the phone, then Start";
    case Kind::ended:
      // The link may already be gone when the screen has ended, so a general name stands in for
      // the phone's.
      return screen.title(link ? link->name : "your phone");
    case Kind::reachable:
    case Kind::ready:
    case Kind::requesting:
    case Kind::sharing:
      break;
  }
  return std::nullopt;
}

std::vector<StatusMenu::Row> StatusMenu::rows(const Inputs& in) {
  std::vector<Row> rows;
  const bool computerLink = in.link && in.link->computer.has_value();
  const bool phoneLink = in.link && !in.link->computer.has_value();

  // 1. What is linked.
  Row header;
  if (!in.link) {
    header.title = "Waiting for your phone";
  } else if (phoneLink) {
    header.title = "Linked · " + in.link->name;
  } else {
    header.title = in.link->name + " is viewing this computer";
  }
  // The header keeps Action::none as well, so the status item connects no command to it.
  header.enabled = false;
  rows.push_back(header);
  rows.push_back(separator());
  rows.push_back(item("Open Vembarlow", Action::showWindow));

  if (computerLink) {
    rows.push_back(item("Disconnect " + in.link->name, Action::disconnect));
  } else {
    // In this branch the link is a phone's or there is none. A linked phone is enough for the row;
    // without a link a paired phone is needed. A missing phoneScreen drops the row in both cases.
    if (in.phoneScreen && (phoneLink || (!in.link && in.phonePaired))) {
      const PhoneScreen& screen = *in.phoneScreen;
      const Kind kind = screen.kind();
      Row phone = item(std::string(screen.menuTitle()), Action::showPhone);
      // In these states there is nothing to start from the menu, so the row stays as a message:
      // disabled, and without its action.
      if (kind == Kind::notLinked || kind == Kind::connecting || kind == Kind::unsupported) {
        phone.enabled = false;
        phone.action = Action::none;
      }
      phone.toolTip = phoneDetail(screen, in.link, in.phoneStartsItself).value_or("");
      rows.push_back(phone);
      // Cancelling a request under way and stopping a running picture are the same command; just
      // the title differs. In the remaining states no second row appears.
      if (kind == Kind::reaching || kind == Kind::requesting || kind == Kind::asking) {
        rows.push_back(item("Cancel Phone Request", Action::stopPhone));
      } else if (kind == Kind::sharing) {
        rows.push_back(item("Stop Showing Phone", Action::stopPhone));
      }
    }
    // Ending a phone's link does not depend on the phone screen feature.
    if (phoneLink) rows.push_back(item("Disconnect Phone", Action::disconnect));
  }

  // Without a link the files go to the first device that links: the phone only when no
  // computer is paired.
  const bool nextIsPhone = in.filesTo.kind == FileRecipient::Kind::nextPhone;
  // The link is tested before nextIsPhone, because the recipient's kind counts only while nothing
  // is linked. A linked computer named A gives "Send to A…", a linked phone "Send to Phone…"; with
  // no link, nextIsPhone chooses between the last two.
  Row send = item(computerLink             ? "Send to " + in.link->name + "…"
                  : in.link || nextIsPhone ? "Send to Phone…"
                                           : "Send to a Device…",
                  Action::sendToPhone);
  // Files can be dropped on the main window; the tray icon takes no drop here.
  send.toolTip = in.link       ? "Or drop files on the Vembarlow window"
                 : nextIsPhone ? "They go to your phone the next time it links"
                               : "They go to the first device that links";
  rows.push_back(send);
  rows.push_back(separator());

  if (in.viewer) {
    rows.push_back(item("Connect to a Computer…", Action::connectToComputer));
    const auto& hosts = in.viewer->hosts;
    // With 11 stored computers the first 8 appear, with 3 all of them, and with none just the
    // connect row and the separator.
    const std::size_t shown = std::min(hosts.size(), kStoredComputersShown);
    for (std::size_t i = 0; i < shown; ++i) {
      Row host = item(hosts[i].name, Action::openViewer);
      host.hostId = hosts[i].id;
      host.indent = 1;
      // Set to false, not left unset, for a computer without an open window: its row still counts
      // as one with a check mark.
      host.checked = in.viewer->open.count(hosts[i].id) > 0;
      rows.push_back(host);
    }
    rows.push_back(separator());
  }

  // An available update changes the title alone; both wordings run checkForUpdates, and the
  // updater decides whether the row can be chosen.
  Row check = item(
      in.updateAvailable ? "Install Vembarlow " + *in.updateAvailable + "…" : "Check for Updates…",
      Action::checkForUpdates);
  check.enabled = in.checkItem.enabled;
  rows.push_back(check);
  if (in.automaticInstallItem) {
    Row automatic = item("Install Updates Automatically", Action::toggleAutomaticInstall);
    automatic.enabled = in.automaticInstallItem->enabled;
    automatic.checked = in.automaticInstallItem->checked;
    rows.push_back(automatic);
  }
  rows.push_back(item("Settings…", Action::showSettings));
  rows.push_back(item("About Vembarlow", Action::showAbout));
  rows.push_back(item("Quit Vembarlow", Action::quit));
  return rows;
}

}  // namespace tessaranth::ui
