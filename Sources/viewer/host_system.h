#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// What the viewer knows of a viewed computer's system: another computer running this program
// reports no system and counts as a Mac; a Linux host program reports "linux" and its desktop.
// It decides the words that differ between the two. Pure value; any thread.
struct HostSystem {
  enum class OS { mac, linux };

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
  bool operator==(const HostSystem&) const = default;
};

std::string_view rawValue(HostSystem::OS os);

}  // namespace tessaranth
