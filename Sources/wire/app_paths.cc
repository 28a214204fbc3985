/*
 * Chooses the support folder by a pure rule over four C strings, which support() applies once to
 * the real process environment.
 */
#include "wire/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/passwd_home.h"

namespace tessaranth::AppPaths {

namespace {

// An empty string is not absolute either: its first character is the terminator.
bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::filesystem::path supportFrom(const SupportEnvironment& environment) {
  if (environment.tessaranthHome && environment.tessaranthHome[0] != '\0') {
    // Used as given, so a relative value stays relative.
    return environment.tessaranthHome;
  }
  // Relative XDG values are invalid and ignored.
  if (isAbsolute(environment.xdgDataHome)) {
    return std::filesystem::path(environment.xdgDataHome) / "Tessaranth";
  }
  std::filesystem::path home = "/";
  // With HOME "work" and the password entry "/home/u", the result is
  // /home/u/.local/share/Tessaranth.
  if (isAbsolute(environment.home)) {
    home = environment.home;
  } else if (isAbsolute(environment.passwdHome)) {
    home = environment.passwdHome;
  }
  return home / ".local" / "share" / "Tessaranth";
}

std::filesystem::path support() {
  static const std::filesystem::path value = [] {
    // Must outlive the call below, which gets only a pointer into it.
    const std::string fromPasswd = passwdHome();
    return supportFrom({
        .tessaranthHome = std::getenv("TESSARANTH_HOME"),
        .xdgDataHome = std::getenv("XDG_DATA_HOME"),
        .home = std::getenv("HOME"),
        .passwdHome = fromPasswd.empty() ? nullptr : fromPasswd.c_str(),
    });
  }();
  return value;
}

}  // namespace tessaranth::AppPaths
