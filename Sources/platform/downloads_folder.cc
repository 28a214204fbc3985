/*
 * Works out the folder for received files from environment values and the text of user-dirs.dirs.
 * path() collects the real environment and hands it, with readSmallFile(), to from(), which
 * settles the home and config folders and gives the file's text to parseUserDirs(). That cuts the
 * text into lines for parseLine() to judge. No file or no valid line leads to "Downloads" under
 * the home.
 */
#include "platform/downloads_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/passwd_home.h"

namespace tessaranth::DownloadsFolder {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomeVariable = "$HOME";
// user-dirs.dirs is a handful of lines; anything larger is not one.
constexpr std::streamsize kMaxUserDirsBytes = 64 * 1024;

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The value of one line when it sets the download folder validly.
std::optional<fs::path> parseLine(std::string_view line, const fs::path& home) {
  line = skipBlanks(line);
  if (!line.starts_with(kKey)) return std::nullopt;
  // A longer key such as XDG_DOWNLOAD_DIRS passes the prefix test too, but leaves "S" where the
  // next test wants "=".
  line = skipBlanks(line.substr(kKey.size()));
  if (line.empty() || line.front() != '=') return std::nullopt;
  line = skipBlanks(line.substr(1));
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  bool relative = false;
  if (line.starts_with(kHomeVariable)) {
    relative = true;
    line.remove_prefix(kHomeVariable.size());
    // "$HOMEfoo" is not the home folder.
    if (line.empty() || (line.front() != '/' && line.front() != '"')) return std::nullopt;
  } else if (line.empty() || line.front() != '/') {
    return std::nullopt;
  }
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\') {
      // The character after a backslash is taken as it is, so an escaped quote does not end the
      // value. A backslash as the last character leaves closed false, and the line is refused.
      if (++i == line.size()) break;
      c = line[i];
    }
    if (c == '\0') return std::nullopt;
    value.push_back(c);
  }
  if (!closed) return std::nullopt;
  if (!relative) return fs::path(value);
  if (home.empty() || !home.is_absolute()) return std::nullopt;
  // Joined as text because value is empty or starts with "/", and the path operator "/" would then
  // drop home. With home "/home/u", "$HOME/Downloads" gives "/home/u/Downloads" and "$HOME" gives
  // "/home/u".
  return fs::path(home.string() + value);
}

std::optional<std::string> readSmallFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxUserDirsBytes), '\0');
  in.read(text.data(), kMaxUserDirsBytes);
  // Reaching the end before 64 KiB is the normal case and sets only the fail and end bits, so
  // bad() alone counts as an error. gcount() then gives the length really read.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<fs::path> parseUserDirs(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (skipBlanks(line).starts_with('#')) continue;
    // An invalid later line leaves an earlier valid value in place.
    if (auto value = parseLine(line, home)) found = std::move(value);
  }
  return found;
}

fs::path from(const Environment& environment, const ReadFile& readFile) {
  if (environment.tessaranthDownloads && environment.tessaranthDownloads[0] != '\0') {
    return environment.tessaranthDownloads;
  }
  fs::path home = "/";
  if (isAbsolute(environment.home)) {
    home = environment.home;
  } else if (isAbsolute(environment.passwdHome)) {
    home = environment.passwdHome;
  }
  // Relative XDG values are invalid and ignored.
  const fs::path config = isAbsolute(environment.xdgConfigHome)
                              ? fs::path(environment.xdgConfigHome)
                              : home / ".config";
  std::optional<fs::path> downloads;
  if (readFile) {
    if (auto text = readFile(config / "user-dirs.dirs")) downloads = parseUserDirs(*text, home);
  }
  return downloads.value_or(home / "Downloads") / "Vembarlow";
}

fs::path path() {
  static const fs::path value = [] {
    // Environment holds bare pointers, so this string has to live until from() returns.
    const std::string fromPasswd = passwdHome();
    return from(
        {
            .tessaranthDownloads = std::getenv("TESSARANTH_DOWNLOADS"),
            .xdgConfigHome = std::getenv("XDG_CONFIG_HOME"),
            .home = std::getenv("HOME"),
            .passwdHome = fromPasswd.empty() ? nullptr : fromPasswd.c_str(),
        },
        readSmallFile);
  }();
  return value;
}

}  // namespace tessaranth::DownloadsFolder
