/*
 * Stores launch at login as one file and keeps no copy of its state: each status is worked out by
 * reading that file again. Registering renders the entry with the executable as a quoted Exec word
 * and replaces the file. status() parses the same file back, then checks that the program it names
 * can be run.
 */
#include "host/login_item.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/desktop_entry.h"
#include "platform/key_file.h"

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

// The executable as an Exec word: always quoted, with the characters the quoting rules reserve
// escaped, "%" doubled, then the string-value escapes on top.
std::string execWord(const std::string& path) {
  // Two passes, in this order, because a reader undoes the string escapes before the quoting:
  // /a$b% becomes "/a\$b%%" in the first and "/a\\$b%%" in the second. A backslash in the path
  // ends up as four.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace

LoginItem::Location LoginItem::forThisApp() {
  std::error_code error;
  auto executable = fs::read_symlink("/proc/self/exe", error);
  return {autostartFolderFrom(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), executable};
}

fs::path LoginItem::autostartFolderFrom(const char* xdgConfigHome, const char* home) {
  // An empty variable fails the test for '/' just as a relative one does, and falls through to
  // HOME.
  if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "autostart";
  if (home && home[0] == '/') return fs::path(home) / ".config" / "autostart";
  // Without a home there is nowhere to register; a folder under "/" fails clearly.
  return fs::path("/.config/autostart");
}

LoginItem::Entry LoginItem::parseEntry(std::string_view text) {
  Entry entry;
  const auto keys = KeyFile::parse(text);
  const auto desktop = DesktopEntry::from(keys, {});
  if (!desktop) return entry;
  // The program is only known when the whole command reads: a broken quote or an unknown field
  // code makes it unusable for the desktop as well.
  if (auto arguments = desktop->arguments();
      arguments && !arguments->empty() && !arguments->front().empty()) {
    entry.program = arguments->front();
  }
  entry.skipped =
      desktop->hidden || keys.boolean(DesktopEntry::kGroup, "X-GNOME-Autostart-enabled") == false;
  return entry;
}

std::string LoginItem::entryText(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vembarlow\n"
         "Exec=" +
         execWord(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

LoginItem::LoginItem(Location location, std::shared_ptr<PrivateFiles> files)
    : location_(std::move(location)), files_(std::move(files)) {}

LoginItemStatus LoginItem::status() const {
  auto read = files_->read(file());
  if (read.missing) return LoginItemStatus::notRegistered;
  if (!read.contents) return LoginItemStatus::notFound;
  const auto entry = parseEntry(stringOf(*read.contents));
  // Tested before the program, so a hidden entry with a broken Exec counts as switched off, and
  // the move after a rename leaves it alone.
  if (entry.skipped) return LoginItemStatus::notRegistered;
  // A relative program would be looked up from this process's working directory, which says
  // nothing about the desktop's.
  if (!entry.program || entry.program->front() != '/') return LoginItemStatus::notFound;
  std::error_code error;
  // Directories can pass the X_OK test too, hence the check for a regular file.
  if (!fs::is_regular_file(*entry.program, error) || ::access(entry.program->c_str(), X_OK) != 0) {
    return LoginItemStatus::notFound;
  }
  return LoginItemStatus::enabled;
}

std::optional<FileError> LoginItem::registerItem() {
  if (auto error = files_->createDirectories(location_.autostartFolder)) return error;
  // Replaces the whole file, so a Hidden=true in the old entry goes with it.
  return files_->writeAtomically(file(), bytesOf(entryText(location_.executable)));
}

std::optional<FileError> LoginItem::unregisterItem() {
  std::error_code error;
  fs::remove(file(), error);
  if (error) return FileError{"remove", file(), error};
  return std::nullopt;
}

}  // namespace tessaranth
