/*
 * Turns the system and desktop strings a host sends into a small value and picks the words the
 * viewer shows for that host. The factory lower-cases what it keeps, so the later choices compare
 * against exact lower-case text. Menu groups, help line and pairing hint each branch first on Mac
 * or Linux; the menu and the help line then also branch on GNOME or another desktop.
 */
#include "viewer/host_system.h"

#include <algorithm>

namespace tessaranth {

namespace {

// ASCII lower-casing: the values are short identifiers such as "linux" or "GNOME".
std::string lowered(std::string_view text) {
  std::string out(text);
  // Only A to Z change, whatever the locale; bytes of multi-byte characters pass through
  // untouched.
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace

HostSystem HostSystem::from(const std::optional<std::string>& os,
                            const std::optional<std::string>& desktop) {
  if (!os || lowered(*os) != "linux") return mac();
  HostSystem system{OS::linux, std::nullopt};
  // Lower-casing here is what lets isGnome() compare exactly: "GNOME" is stored as "gnome". A
  // missing desktop stays unset, which isGnome() also counts as GNOME.
  if (desktop) system.desktop = lowered(*desktop);
  return system;
}

std::string_view HostSystem::noun(const std::optional<HostSystem>& system) {
  // An unset system fails the first test and so gives "computer", never "Mac".
  return system && system->os == OS::mac ? "Mac" : "computer";
}

bool HostSystem::isGnome() const { return os == OS::linux && (!desktop || *desktop == "gnome"); }

std::vector<std::vector<HostSystem::Item>> HostSystem::actionGroups() const {
  using enum InputAction;
  if (os == OS::mac) {
    return {{{missionControl, "Mission Control"},
             {appExpose, "App windows"},
             {showDesktop, "Desktop"},
             {spaceLeft, "Space to the left"},
             {spaceRight, "Space to the right"}},
            {{launchpad, "Apps"},
             {spotlight, "Spotlight"},
             {notificationCenter, "Notification Center"},
             {controlCenter, "Control Center"}}};
  }
  // Only what a Linux host performs: no app windows, no control centre.
  const bool gnome = isGnome();
  return {{{missionControl, gnome ? "Activities" : "Overview"},
           {showDesktop, "Hide window"},
           {spaceLeft, "Workspace to the left"},
           {spaceRight, "Workspace to the right"}},
          {{launchpad, gnome ? "Show Apps" : "Apps"},
           {spotlight, "Search"},
           {notificationCenter, "Notifications"}}};
}

std::string HostSystem::menuHelp(std::string_view name) const {
  if (os == OS::mac) {
    // The Mac sentence does not use the name.
    return "The other Mac's system gestures, as buttons (multi-finger swipes stay this computer's)";
  }
  return std::string(name) + "'s " +
         (isGnome() ? "Activities, workspaces" : "overview, workspaces") + " and more, as buttons";
}

std::string HostSystem::pairingHint(std::string_view name) const {
  if (os == OS::mac)
    return std::string(name) + " shows an 8-character code in its Vembarlow window.";
  return "On " + std::string(name) +
         ", open Vembarlow to see an 8-character code, or run vembarlow-host pair in a terminal "
         "(or "
         "over SSH) to print one.";
}

std::string_view rawValue(HostSystem::OS os) {
  // from() reads "linux" back as Linux, and "mac", like any other word, as a Mac.
  return os == HostSystem::OS::linux ? "linux" : "mac";
}

}  // namespace tessaranth
