/*
 * Turns a parsed key file into the parent themes and icon folders of one theme. The text goes
 * through KeyFile::parse to the builder, which needs the main group and then walks two comma
 * lists. Each name in "Directories" is also the name of the group that holds that folder's sizes,
 * so the list gives the order and the groups give the numbers. An entry that fails a check is
 * skipped on its own and the rest of the theme still loads.
 */
#include "platform/icon_theme_index.h"

#include <charconv>

namespace tessaranth {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The freedesktop theme lists are separated by commas.
std::vector<std::string> commaList(const std::optional<std::string>& value) {
  std::vector<std::string> items;
  if (!value) return items;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    // Without a comma, substr(0, npos) takes the whole rest, so the last item needs no case of its
    // own. Blank items vanish: "a, ,b" gives "a" and "b".
    const auto item = trimmed(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// A whole number from 1 (0 when `allowZero`) to kMaxSize; nothing otherwise.
std::optional<int> number(const KeyFile& keys, std::string_view group, std::string_view key,
                          bool allowZero = false) {
  const auto value = keys.string(group, key);
  if (!value) return std::nullopt;
  const auto text = trimmed(*value);
  int result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  // from_chars stops at the first character that is no digit, so the end must be checked as well:
  // "48px" reads 48 but leaves "px" and counts as unset.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (result < (allowZero ? 0 : 1) || result > IconThemeIndex::kMaxSize) return std::nullopt;
  return result;
}

// A folder name that stays inside the theme: relative, and no part empty, "." or "..".
bool isSafeFolder(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
    return false;
  }
  while (true) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    // A slash at the end leaves an empty last part, so "48x48/apps/" is refused just like
    // "48x48//apps".
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace

bool IconThemeIndex::isPlainName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<IconThemeIndex> IconThemeIndex::from(const KeyFile& keys) {
  if (!keys.hasGroup(kGroup)) return std::nullopt;
  IconThemeIndex index;
  for (auto& name : commaList(keys.string(kGroup, "Inherits"))) {
    if (isPlainName(name)) index.inherits.push_back(std::move(name));
  }
  for (auto& name : commaList(keys.string(kGroup, "Directories"))) {
    if (!isSafeFolder(name) || !keys.hasGroup(name)) continue;
    Directory directory;
    const auto size = number(keys, name, "Size");
    if (!size) continue;
    directory.size = *size;
    directory.scale = number(keys, name, "Scale").value_or(1);
    const auto type = keys.string(name, "Type");
    if (type == "Fixed") {
      directory.type = Directory::Type::fixed;
    } else if (type == "Scalable") {
      directory.type = Directory::Type::scalable;
    }
    // A missing or invalid bound falls back to the folder's own size: Size=48 with only MaxSize=64
    // covers 48 to 64.
    directory.minSize = number(keys, name, "MinSize").value_or(directory.size);
    directory.maxSize = number(keys, name, "MaxSize").value_or(directory.size);
    directory.threshold = number(keys, name, "Threshold", true).value_or(2);
    // Moved only now, because the lookups above still use the name as their group.
    directory.name = std::move(name);
    index.directories.push_back(std::move(directory));
  }
  return index;
}

std::optional<IconThemeIndex> IconThemeIndex::parse(std::string_view text) {
  return from(KeyFile::parse(text));
}

}  // namespace tessaranth
