/*
 * Gathers the desktop entries into a list once and then matches processes against that list in
 * memory. The list keeps the order in which the folders gave the entries, and match() scans from
 * the front, so precedence needs no extra check. The pointers match() returns point into the list
 * and last no longer than it does.
 */
#include "platform/app_entries.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "platform/app_identity.h"

namespace tessaranth {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char may hold for non-ASCII
           // bytes.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string fileName(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

AppEntries AppEntries::read(const ApplicationFolders& folders,
                            const std::vector<std::string>& locales) {
  std::vector<Item> items;
  for (auto& found : folders.entries()) {
    auto entry = DesktopEntry::read(found.file, locales);
    if (!entry || entry->type != "Application" || entry->hidden) continue;
    items.push_back(Item{std::move(found.id), std::move(*entry)});
  }
  return AppEntries(std::move(items));
}

const AppEntries::Item* AppEntries::match(const AppClues& clues) const {
  const std::string& instance = clues.wmClass.instance;
  const std::string& windowClass = clues.wmClass.windowClass;
  // One full pass per rule, so a weaker rule on an early entry can't beat a stronger one on a
  // later entry.
  for (const auto& item : items_) {
    const auto& wanted = item.entry.startupWMClass;
    if (wanted && !wanted->empty() && (*wanted == windowClass || *wanted == instance)) {
      return &item;
    }
  }
  for (const auto& item : items_) {
    if ((!windowClass.empty() && sameIgnoringCase(item.id, windowClass)) ||
        (!instance.empty() && sameIgnoringCase(item.id, instance))) {
      return &item;
    }
  }
  const std::string executable = fileName(clues.executable);
  if (executable.empty()) return nullptr;
  for (const auto& item : items_) {
    // Paths are cut to their file names, so "/usr/bin/foo" and "foo" agree.
    if (item.entry.tryExec && fileName(*item.entry.tryExec) == executable) return &item;
    const auto arguments = item.entry.arguments();
    if (arguments && !arguments->empty() && fileName(arguments->front()) == executable) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace tessaranth
