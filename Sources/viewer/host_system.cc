#include "viewer/host_system.h"

#include <algorithm>

namespace tessaranth {

namespace {

// ASCII lower-casing: the values are short identifiers such as "linux" or "GNOME".
std::string lowered(std::string_view text) {
  std::string out(text);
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
  if (desktop) system.desktop = lowered(*desktop);
  return system;
}

std::string_view HostSystem::noun(const std::optional<HostSystem>& system) {
  return system && system->os == OS::mac ? "Mac" : "computer";
}

std::string_view rawValue(HostSystem::OS os) {
  return os == HostSystem::OS::linux ? "linux" : "mac";
}

}  // namespace tessaranth
