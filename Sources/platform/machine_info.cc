#include "platform/machine_info.h"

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

}  // namespace tessaranth
