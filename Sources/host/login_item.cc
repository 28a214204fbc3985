#include "host/login_item.h"

#include <unistd.h>

#include <cstdlib>

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The string-value escapes of a desktop entry: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// The first argument of an Exec value (after unescaping): a quoted word, in which a backslash
// takes the next character literally, or the text up to the first space; "%%" is "%".
std::optional<std::string> firstArgument(std::string_view exec) {
  std::size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  if (i == exec.size()) return std::nullopt;
  std::string word;
  if (exec[i] == '"') {
    for (++i; i < exec.size(); ++i) {
      if (exec[i] == '"') break;
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
    if (i == exec.size()) return std::nullopt;  // no closing quote
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word += exec[i];
  }
  std::string program;
  for (std::size_t j = 0; j < word.size(); ++j) {
    program += word[j];
    if (word[j] == '%' && j + 1 < word.size() && word[j + 1] == '%') ++j;
  }
  if (program.empty()) return std::nullopt;
  return program;
}

// The executable as an Exec word: always quoted, with the characters the quoting rules reserve
// escaped, "%" doubled, then the string-value escapes on top.
std::string execWord(const std::string& path) {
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
  if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "autostart";
  if (home && home[0] == '/') return fs::path(home) / ".config" / "autostart";
  // Without a home there is nowhere to register; a folder under "/" fails clearly.
  return fs::path("/.config/autostart");
}

LoginItem::Entry LoginItem::parseEntry(std::string_view text) {
  Entry entry;
  bool inGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    const auto value = trim(line.substr(equals + 1));
    if (key == "Exec") {
      entry.program = firstArgument(unescapeValue(value));
    } else if (key == "Hidden") {
      entry.skipped = entry.skipped || value == "true";
    } else if (key == "X-GNOME-Autostart-enabled") {
      entry.skipped = entry.skipped || value == "false";
    }
  }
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
  if (entry.skipped) return LoginItemStatus::notRegistered;
  if (!entry.program || entry.program->front() != '/') return LoginItemStatus::notFound;
  std::error_code error;
  if (!fs::is_regular_file(*entry.program, error) || ::access(entry.program->c_str(), X_OK) != 0) {
    return LoginItemStatus::notFound;
  }
  return LoginItemStatus::enabled;
}

std::optional<FileError> LoginItem::registerItem() {
  if (auto error = files_->createDirectories(location_.autostartFolder)) return error;
  return files_->writeAtomically(file(), bytesOf(entryText(location_.executable)));
}

std::optional<FileError> LoginItem::unregisterItem() {
  std::error_code error;
  fs::remove(file(), error);
  if (error) return FileError{"remove", file(), error};
  return std::nullopt;
}

}  // namespace tessaranth
