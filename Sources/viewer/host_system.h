#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/input_action.h"

namespace tessaranth {

// What the viewer knows of a viewed computer's system: another computer running this program
// reports no system and counts as a Mac; a Linux host (this program or the product's host
// program) reports "linux" and its desktop.
// It decides the words that differ between the two. Pure value; any thread.
struct HostSystem {
  enum class OS { mac, linux };

  // One button of the viewer's host-actions menu: the host's named action and its title there.
  struct Item {
    InputAction action;
    std::string title;
    bool operator==(const Item&) const = default;
  };

  OS os = OS::mac;
  std::optional<std::string> desktop;  // lower case; always nothing for a Mac

  // From the strings a host sent ("os" and "desktop" of its service record or host
  // information): "linux" in any case gives a Linux system with the desktop lower-cased; any
  // other system, or none, gives a Mac and drops the desktop.
  static HostSystem from(const std::optional<std::string>& os,
                         const std::optional<std::string>& desktop);

  static HostSystem mac() { return {}; }
  static HostSystem gnome() { return {OS::linux, "gnome"}; }

  // The noun that user sentences use for the other computer: "Mac" only when the system is known
  // to be a Mac; "computer" for a Linux host and when nothing is known.
  static std::string_view noun(const std::optional<HostSystem>& system);

  bool isLinux() const { return os == OS::linux; }

  // The host-actions menu in two groups: for a Mac its nine system gestures; for a Linux host the
  // seven actions its host program performs, titled as GNOME or another desktop calls them.
  std::vector<std::vector<Item>> actionGroups() const;
  // The menu's help line, for the host's display name.
  std::string menuHelp(std::string_view name) const;
  // Where the host shows a pairing code. The Linux sentence covers both Linux hosts that send
  // "os" "linux": this program (the code is in its window) and the product's host program
  // (`vembarlow-host pair` prints one).
  std::string pairingHint(std::string_view name) const;

  bool operator==(const HostSystem&) const = default;

 private:
  // A Linux host that names no desktop counts as GNOME.
  bool isGnome() const;
};

std::string_view rawValue(HostSystem::OS os);

}  // namespace tessaranth
