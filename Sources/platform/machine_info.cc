#include "platform/machine_info.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace tessaranth {

namespace {

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// One value of an environment-like file, its quotes and escapes taken off.
std::string unquoted(std::string_view value) {
  std::string out;
  if (!value.empty() && value.front() == '\'') {
    const auto end = value.find('\'', 1);
    return std::string(value.substr(1, end == std::string_view::npos ? value.size() - 1 : end - 1));
  }
  const bool quoted = !value.empty() && value.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (quoted && c == '"') {
      break;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> desktopName(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text(value);
  std::string first = trimmed(text.substr(0, text.find(':')));
  if (first.empty()) return std::nullopt;
  for (char& c : first) {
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

std::optional<std::string> prettyHostNameIn(std::string_view contents) {
  constexpr std::string_view kKey = "PRETTY_HOSTNAME";
  std::optional<std::string> found;
  while (!contents.empty()) {
    const auto end = contents.find('\n');
    const std::string line = trimmed(contents.substr(0, end));
    contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos || trimmed(std::string_view(line).substr(0, equals)) != kKey) {
      continue;
    }
    found = unquoted(trimmed(std::string_view(line).substr(equals + 1)));
  }
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> prettyHostName(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents(64 * 1024, '\0');
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(in.gcount()));
  return prettyHostNameIn(contents);
}

std::optional<std::string> systemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace tessaranth
