#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaranth::DownloadsFolder {

// The folder received files are saved in (`FileCenter.downloads`): TESSARANTH_DOWNLOADS when set
// and not empty, used unchanged; otherwise the user's XDG download folder with "Vembarlow"
// appended. Worked out once per process on first use, so a later change of the environment has
// no effect; not created here (placing a file creates it). Callable from any thread.
std::filesystem::path path();

// The values path() is computed from (nullptr when absent).
struct Environment {
  const char* tessaranthDownloads = nullptr;  // TESSARANTH_DOWNLOADS
  const char* xdgConfigHome = nullptr;        // XDG_CONFIG_HOME
  const char* home = nullptr;                 // HOME
  const char* passwdHome = nullptr;           // the user's home from the password database
};

// Reads a small text file whole; none when it cannot be read.
using ReadFile = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The rule underneath: the user's download folder is the XDG_DOWNLOAD_DIR of user-dirs.dirs in
// the XDG config folder (XDG_CONFIG_HOME when absolute, else ~/.config), else ~/Downloads.
std::filesystem::path from(const Environment& environment, const ReadFile& readFile);

// XDG_DOWNLOAD_DIR of a user-dirs.dirs text, as xdg-user-dirs writes it: lines of the form
// XDG_DOWNLOAD_DIR="$HOME/Downloads" or ="/absolute/path", with "\" escaping the next character;
// "#" starts a comment line; the last valid line wins. Any other value (relative, unquoted,
// holding a NUL) is ignored. Outside input: never throws.
std::optional<std::filesystem::path> parseUserDirs(std::string_view text,
                                                   const std::filesystem::path& home);

}  // namespace tessaranth::DownloadsFolder
