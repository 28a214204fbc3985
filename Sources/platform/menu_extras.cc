#include "platform/menu_extras.h"

#include <chrono>

namespace tessaranth {

namespace {

constexpr auto kTimeout = std::chrono::milliseconds(500);

std::string textOr(const std::optional<SystemBus::Value>& value) {
  if (value) {
    if (const auto* text = std::get_if<std::string>(&*value); text && !text->empty()) return *text;
  }
  return "-";
}

}  // namespace

std::vector<std::string> menuExtras(const std::shared_ptr<SystemBus>& sessionBus) {
  if (!sessionBus) return {};
  auto registered = sessionBus->getProperty(
      {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"},
      "RegisteredStatusNotifierItems", kTimeout);
  if (!registered) return {};
  const auto* items = std::get_if<std::vector<std::string>>(&*registered);
  if (!items) return {};
  std::vector<std::string> lines;
  for (const auto& item : *items) {
    // Entries are "<bus name>/<object path>", or a bare bus name for the default path.
    auto slash = item.find('/');
    std::string service = item.substr(0, slash);
    std::string path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);
    SystemBus::Interface object{service, path, "org.kde.StatusNotifierItem"};
    std::optional<SystemBus::Value> id;
    std::optional<SystemBus::Value> title;
    // A malformed entry must not reach sd-bus as a name or path it would refuse loudly.
    if (!service.empty() && path.front() == '/') {
      id = sessionBus->getProperty(object, "Id", kTimeout);
      title = sessionBus->getProperty(object, "Title", kTimeout);
    }
    lines.push_back(textOr(id) + ": " + (item.empty() ? "-" : item) + " · " + textOr(title));
  }
  return lines;
}

}  // namespace tessaranth
