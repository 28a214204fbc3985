/*
 * Gathers names and facts about the machine from small system files, the environment and kernel
 * calls. The parsers work on text alone, and thin wrappers read a bounded prefix of a file and
 * pass it to them. Absent, blank or malformed input ends as an empty optional, so callers need not
 * check for empty strings.
 */
#include "platform/machine_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace tessaranth {

namespace {

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  // Blank text must leave here: substr would throw with npos as its start.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// One value of an environment-like file, its quotes and escapes taken off.
std::string unquoted(std::string_view value) {
  std::string out;
  if (!value.empty() && value.front() == '\'') {
    const auto end = value.find('\'', 1);
    // The count leaves out the opening quote: in 'ab' the closing quote is at index 3, so 2
    // characters are taken. Without a closing quote the rest of the value is kept.
    return std::string(value.substr(1, end == std::string_view::npos ? value.size() - 1 : end - 1));
  }
  const bool quoted = !value.empty() && value.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < value.size(); ++i) {
    const char c = value[i];
    // A backslash yields the next character as it stands, so an escaped quote does not end the
    // value. A backslash at the very end is kept.
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (quoted && c == '"') {
      // Whatever follows the closing quote is dropped.
      break;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The first `limit` bytes of a file; nothing when it cannot be opened. /proc files report no size,
// so the file is read in pieces until its end or the limit.
std::optional<std::string> readPrefix(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents;
  char piece[4096];
  while (contents.size() < limit && in) {
    const std::size_t want = std::min(sizeof piece, limit - contents.size());
    in.read(piece, static_cast<std::streamsize>(want));
    // A short last read sets the stream's fail state but gcount still holds its bytes, so they are
    // appended before the loop tests the stream.
    contents.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  return contents;
}

// Calls `line` with each line of `text` until it returns true.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (line(text.substr(0, end))) return;
    // The last line may lack a line feed. Text that ends in one gives no extra empty line:
    // "a\nb\n" is visited as "a" and "b".
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> desktopName(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text(value);
  std::string first = trimmed(text.substr(0, text.find(':')));
  if (first.empty()) return std::nullopt;
  for (char& c : first) {
    // Only ASCII letters are changed, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return first;
}

std::optional<std::string> currentDesktop() {
  return desktopName(std::getenv("XDG_CURRENT_DESKTOP"));
}

std::optional<std::string> modelName(const std::filesystem::path& root) {
  std::ifstream file(root / "product_name");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  std::string model = trimmed(line);
  if (model.empty()) return std::nullopt;
  return model;
}

std::optional<std::string> assignmentIn(std::string_view contents, std::string_view key) {
  std::optional<std::string> found;
  forEachLine(contents, [&](std::string_view text) {
    const std::string line = trimmed(text);
    if (line.empty() || line.front() == '#' || line.front() == ';') return false;
    const auto equals = line.find('=');
    // The whole trimmed text before the first "=" must match, so PRETTY_NAME does not answer for
    // NAME. Later "=" signs belong to the value.
    if (equals == std::string::npos || trimmed(std::string_view(line).substr(0, equals)) != key) {
      return false;
    }
    found = unquoted(trimmed(std::string_view(line).substr(equals + 1)));
    // Returning false goes on to the next line, which lets a later assignment replace this one,
    // even with an empty value: A=x followed by A= gives nothing.
    return false;
  });
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> prettyHostNameIn(std::string_view contents) {
  return assignmentIn(contents, "PRETTY_HOSTNAME");
}

std::optional<std::string> prettyHostName(const std::filesystem::path& file) {
  const auto contents = readPrefix(file, 64 * 1024);
  if (!contents) return std::nullopt;
  return prettyHostNameIn(*contents);
}

std::optional<std::string> systemHostName() {
  // One byte more than gethostname is told of, and zeroed, so the name is terminated even if it is
  // cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

std::optional<std::string> osPrettyName(const std::filesystem::path& root) {
  auto contents = readPrefix(root / "etc/os-release", 64 * 1024);
  // Only an unreadable first file leads here; one that is readable but lacks the name does not.
  if (!contents) contents = readPrefix(root / "usr/lib/os-release", 64 * 1024);
  if (!contents) return std::nullopt;
  return assignmentIn(*contents, "PRETTY_NAME");
}

std::optional<std::string> cpuModelNameIn(std::string_view cpuinfo) {
  std::optional<std::string> found;
  forEachLine(cpuinfo, [&](std::string_view line) {
    const auto colon = line.find(':');
    // Both sides of the colon are trimmed because cpuinfo pads its keys with tabs.
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "model name") {
      return false;
    }
    std::string name = trimmed(line.substr(colon + 1));
    if (name.empty()) return false;
    found = std::move(name);
    return true;
  });
  return found;
}

std::optional<std::string> cpuModelName(const std::filesystem::path& proc) {
  const auto contents = readPrefix(proc / "cpuinfo", 256 * 1024);
  if (!contents) return std::nullopt;
  return cpuModelNameIn(*contents);
}

std::optional<std::int64_t> bootTimeIn(std::string_view stat) {
  constexpr std::string_view kKey = "btime ";
  std::optional<std::int64_t> found;
  forEachLine(stat, [&](std::string_view line) {
    if (!line.starts_with(kKey)) return false;
    const std::string value = trimmed(line.substr(kKey.size()));
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must fill the whole value: "12x" stops at the x and is refused, as is a negative
    // number.
    if (error == std::errc() && end == value.data() + value.size() && !value.empty() &&
        seconds >= 0) {
      found = seconds;
    }
    // The first btime line ends the search, even when its value was refused.
    return true;
  });
  return found;
}

std::optional<std::int64_t> bootTime(const std::filesystem::path& proc) {
  const auto contents = readPrefix(proc / "stat", 1024 * 1024);
  if (!contents) return std::nullopt;
  return bootTimeIn(*contents);
}

std::optional<std::string> kernelRelease() {
  struct utsname names = {};
  if (uname(&names) != 0) return std::nullopt;
  std::string release = trimmed(names.release);
  if (release.empty()) return std::nullopt;
  return release;
}

}  // namespace tessaranth
