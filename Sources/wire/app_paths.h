#pragma once

#include <filesystem>

namespace tessaranth::AppPaths {

// The application's support folder, where its stored state lives: TESSARANTH_HOME when set and
// not empty, else $XDG_DATA_HOME/Tessaranth when that is an absolute path, else
// ~/.local/share/Tessaranth. Computed once per process; not created here (the stores that write
// into it create it, with the permissions they need).
std::filesystem::path support();

// The environment values support() is computed from (nullptr when absent).
struct SupportEnvironment {
  const char* tessaranthHome = nullptr;  // TESSARANTH_HOME
  const char* xdgDataHome = nullptr;     // XDG_DATA_HOME
  const char* home = nullptr;            // HOME
  const char* passwdHome = nullptr;      // the user's home from the password database
};

// The pure rule underneath. Without any usable home (neither HOME nor the password database
// gives an absolute path) the folder is under "/", which an ordinary user cannot create, so the
// stores fail with a clear error instead of writing into the working directory.
std::filesystem::path supportFrom(const SupportEnvironment& environment);

}  // namespace tessaranth::AppPaths
