/*
 * Resolves an icon name to a file path by searching folder listings held in memory. find walks the
 * theme chain with inChain, which tries one theme through inTheme and then its parents; inTheme
 * ranks the theme's folders by size and asks inFolder whether a folder has the icon. Two caches,
 * themes_ and listings_, fill on first use and are not refreshed, so files added later to a folder
 * already listed go unseen. The order of the base folders decides which copy of a theme or icon
 * wins.
 */
#include "platform/icon_theme.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/regular_file.h"

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

// Index files are small; a larger one is not read.
constexpr std::size_t kMaxIndexBytes = 1024 * 1024;
// Inheritance deeper than this is a loop or a mistake.
constexpr std::size_t kMaxThemes = 32;
constexpr std::string_view kExtensions[] = {".png", ".svg"};

using Directory = IconThemeIndex::Directory;

// Multiplied in 64 bits and capped at the int maximum, since the values come from index files and
// could overflow. Size 24 at scale 2 is 48 pixels.
int pixels(int value, int scale) {
  const long long product = static_cast<long long>(value) * scale;
  return static_cast<int>(std::min<long long>(product, std::numeric_limits<int>::max()));
}

bool matchesExactly(const Directory& directory, int size) {
  const int own = pixels(directory.size, directory.scale);
  switch (directory.type) {
    case Directory::Type::fixed:
      return own == size;
    case Directory::Type::threshold:
      return std::abs(static_cast<long long>(own) - size) <= directory.threshold;
    // Left to the second pass of inTheme, so a folder made for the exact size wins over a scalable
    // one.
    case Directory::Type::scalable:
      return false;
  }
  return false;
}

// How far a folder's sizes lie from `size`.
long long distance(const Directory& directory, int size) {
  // Zero inside the folder's range, else the gap to its nearer end. For 48 with threshold 2 the
  // range is 46 to 50, so size 64 lies 14 away.
  long long low = pixels(directory.size, directory.scale);
  long long high = low;
  if (directory.type == Directory::Type::scalable) {
    low = pixels(directory.minSize, directory.scale);
    high = pixels(directory.maxSize, directory.scale);
  } else if (directory.type == Directory::Type::threshold) {
    low -= directory.threshold;
    high += directory.threshold;
  }
  if (size < low) return low - size;
  if (size > high) return size - high;
  return 0;
}

}  // namespace

IconTheme::IconTheme(std::string theme, std::vector<fs::path> bases, fs::path pixmaps)
    : theme_(IconThemeIndex::isPlainName(theme) ? std::move(theme) : std::string(kFallbackTheme)),
      bases_(std::move(bases)),
      pixmaps_(std::move(pixmaps)) {}

std::vector<fs::path> IconTheme::baseFolders(const char* home, const char* dataHome,
                                             const char* dataDirs) {
  std::vector<fs::path> folders;
  // Compares normalised paths, so "/usr/share//icons" and "/usr/share/icons" count as one. The
  // first occurrence keeps its place, which preserves precedence.
  const auto add = [&folders](const fs::path& folder) {
    if (!folder.is_absolute()) return;
    auto normal = folder.lexically_normal();
    if (std::find(folders.begin(), folders.end(), normal) == folders.end()) {
      folders.push_back(std::move(normal));
    }
  };
  const bool hasHome = home && home[0] == '/';
  if (hasHome) add(fs::path(home) / ".icons");
  // A relative value is treated like an unset one and falls back to the home folder.
  if (dataHome && dataHome[0] == '/') {
    add(fs::path(dataHome) / "icons");
  } else if (hasHome) {
    add(fs::path(home) / ".local/share/icons");
  }
  std::string_view dirs =
      dataDirs && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share/:/usr/share/";
  // For "/a::b:/c" this adds /a/icons and /c/icons, passing over the empty and the relative entry.
  // The last entry has no colon after it and ends the loop once handled.
  while (true) {
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') add(fs::path(dir) / "icons");
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<fs::path> IconTheme::baseFoldersFromEnvironment() {
  return baseFolders(std::getenv("HOME"), std::getenv("XDG_DATA_HOME"),
                     std::getenv("XDG_DATA_DIRS"));
}

const IconTheme::Theme* IconTheme::theme(const std::string& name) {
  auto it = themes_.find(name);
  if (it == themes_.end()) {
    std::optional<Theme> loaded;
    for (const auto& base : bases_) {
      const auto file = RegularFile::read(base / name / "index.theme", kMaxIndexBytes);
      if (!file) continue;
      if (auto index = IconThemeIndex::parse(file->bytes)) loaded = Theme{std::move(*index)};
      // The first index found is the theme's, even when it cannot be used.
      break;
    }
    // Failure is stored too, as an empty entry, so a theme without a usable index is not looked
    // for on disk again.
    it = themes_.emplace(name, std::move(loaded)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const std::set<std::string, std::less<>>& IconTheme::listing(const fs::path& folder) {
  auto it = listings_.find(folder);
  if (it != listings_.end()) return it->second;
  std::set<std::string, std::less<>> names;
  std::error_code error;
  // The error_code forms are used so that an unreadable folder does not throw. An error ends the
  // listing, and the names gathered so far are kept.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.insert(entry->path().filename().string());
  }
  return listings_.emplace(folder, std::move(names)).first->second;
}

std::optional<fs::path> IconTheme::inFolder(const std::string& theme, const std::string& folder,
                                            std::string_view icon) {
  // Base folders are the outer loop: an ".svg" in an earlier base wins over a ".png" in a later
  // one.
  for (const auto& base : bases_) {
    const auto path = base / theme / folder;
    const auto& names = listing(path);
    for (const auto extension : kExtensions) {
      std::string file(icon);
      file += extension;
      if (names.contains(file)) return path / file;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> IconTheme::inTheme(const std::string& name, std::string_view icon,
                                           int size) {
  const Theme* found = theme(name);
  if (!found) return std::nullopt;
  const auto& directories = found->index.directories;
  for (const auto& directory : directories) {
    if (!matchesExactly(directory, size)) continue;
    if (auto path = inFolder(name, directory.name, icon)) return path;
  }
  for (const auto& directory : directories) {
    if (directory.type != Directory::Type::scalable) continue;
    if (auto path = inFolder(name, directory.name, icon)) return path;
  }
  std::optional<fs::path> nearest;
  long long best = std::numeric_limits<long long>::max();
  for (const auto& directory : directories) {
    const auto away = distance(directory, size);
    // Only a strictly nearer folder replaces the best, so a tie goes to the one earlier in the
    // index. The distance counts only once the icon is found there: for size 64, a 48 folder (16
    // away) beats a 96 folder (32 away) only if it has the icon.
    if (away >= best) continue;
    if (auto path = inFolder(name, directory.name, icon)) {
      nearest = std::move(path);
      best = away;
    }
  }
  return nearest;
}

std::optional<fs::path> IconTheme::inChain(const std::string& name, std::string_view icon, int size,
                                           std::set<std::string>& visited) {
  // The name is recorded before its parents are followed, so themes that inherit from each other
  // end here instead of recursing forever.
  if (visited.size() >= kMaxThemes || !visited.insert(name).second) return std::nullopt;
  if (auto path = inTheme(name, icon, size)) return path;
  const Theme* found = theme(name);
  if (!found) return std::nullopt;
  // Copied: reading a parent may add themes to the table.
  const auto parents = found->index.inherits;
  for (const auto& parent : parents) {
    if (auto path = inChain(parent, icon, size, visited)) return path;
  }
  return std::nullopt;
}

std::optional<fs::path> IconTheme::find(std::string_view icon, int size) {
  if (!IconThemeIndex::isPlainName(icon)) return std::nullopt;
  // Shared by both chains below: if the fallback theme was already reached by inheritance, the
  // second call returns at once.
  std::set<std::string> visited;
  if (auto path = inChain(theme_, icon, size, visited)) return path;
  if (auto path = inChain(std::string(kFallbackTheme), icon, size, visited)) return path;
  // Last resort: the pixmaps folder is flat, so the requested size plays no part.
  const auto& names = listing(pixmaps_);
  for (const auto extension : kExtensions) {
    std::string file(icon);
    file += extension;
    if (names.contains(file)) return pixmaps_ / file;
  }
  return std::nullopt;
}

}  // namespace tessaranth
