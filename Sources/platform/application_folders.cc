/*
 * Maps between desktop-file ids and files in both directions over an ordered list of folders.
 * entries() walks the folders and names each file through idOf(), while find() goes from an id to
 * a file by trying the ways its dashes can be read as slashes. The two must keep the same order,
 * level limit and link rules, or an id that was listed could lead to a different file. The folder
 * list is set at construction, and the disk is read anew at each call.
 */
#include "platform/application_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".desktop";

// stat follows links, so a link to a regular file counts, and a broken link does not.
bool isRegularFile(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// lstat sees the link itself, so linked folders are refused and a walk can't run in a circle
// through them.
bool isRealFolder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name the walk would enter or read: not empty, no dot name, no separator.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

// `rest` of an id inside `folder`, which is at `level` (1 for an applications folder itself).
std::optional<fs::path> findIn(const fs::path& folder, std::string_view rest, int level) {
  if (!isPlainName(rest)) return std::nullopt;
  auto file = folder / (std::string(rest) + std::string(kSuffix));
  // Tested before the level limit, so files at the deepest level are still found, but no folder
  // below it is entered.
  if (isRegularFile(file)) return file;
  if (level >= ApplicationFolders::kMaxLevel) return std::nullopt;
  // Tries each dash as a folder border, shortest name first. For "a-b-c" that is "a" with "b-c"
  // left over, then "a-b" with "c".
  for (std::size_t dash = rest.find('-'); dash != std::string_view::npos;
       dash = rest.find('-', dash + 1)) {
    const auto name = rest.substr(0, dash);
    if (!isPlainName(name)) continue;
    const auto sub = folder / std::string(name);
    if (!isRealFolder(sub)) continue;
    // A failure inside one subfolder isn't final; the loop goes on to the next dash.
    if (auto found = findIn(sub, rest.substr(dash + 1), level + 1)) return found;
  }
  return std::nullopt;
}

// The ".desktop" files at or below `folder` (at `level`): its own files in name order, then those
// of its subfolders in name order, the order in which find() tries them.
void walk(const fs::path& folder, int level, std::vector<fs::path>& files) {
  std::error_code error;
  std::vector<fs::path> children;
  // The error_code forms don't throw; an unreadable folder adds nothing, and an error midway keeps
  // the names read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (isPlainName(it->path().filename().string())) children.push_back(it->path());
  }
  // The disk's order is arbitrary. Sorting puts "a" before "a-b", the order in which findIn tries
  // them.
  std::sort(children.begin(), children.end());
  std::vector<fs::path> folders;
  for (auto& child : children) {
    const auto name = child.filename().string();
    // A folder whose name ends in ".desktop" fails the regular-file test and is treated as a
    // folder below.
    if (ApplicationFolders::isEntryName(name) && isRegularFile(child)) {
      files.push_back(std::move(child));
    } else if (level < ApplicationFolders::kMaxLevel && isRealFolder(child)) {
      folders.push_back(std::move(child));
    }
  }
  for (const auto& sub : folders) walk(sub, level + 1, files);
}

}  // namespace

bool ApplicationFolders::isEntryName(std::string_view name) {
  return isPlainName(name) && name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

ApplicationFolders::ApplicationFolders(std::vector<fs::path> folders)
    : folders_(std::move(folders)) {}

ApplicationFolders ApplicationFolders::fromEnvironment() {
  return from(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"), std::getenv("HOME"));
}

ApplicationFolders ApplicationFolders::from(const char* dataHome, const char* dataDirs,
                                            const char* home) {
  std::vector<fs::path> folders;
  const auto add = [&folders](std::string_view base) {
    // The base-directory rules: only absolute paths count.
    if (base.empty() || base.front() != '/') return;
    // Normalised before the comparison, so "/usr/share" and "/usr/./share" count once, at the
    // earlier place.
    auto folder = (fs::path(base) / "applications").lexically_normal();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  };
  // A relative XDG_DATA_HOME is treated like an unset one and gives way to HOME.
  if (dataHome && dataHome[0] == '/') {
    add(dataHome);
  } else if (home && home[0] == '/') {
    add((fs::path(home) / ".local/share").string());
  }
  std::string_view dirs =
      dataDirs && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share/:/usr/share/";
  while (true) {
    const auto colon = dirs.find(':');
    // With no colon left, substr takes the whole rest. Empty pieces are dropped by add(), so
    // "/a::/b" gives two folders.
    add(dirs.substr(0, colon));
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return ApplicationFolders(std::move(folders));
}

std::optional<std::string> ApplicationFolders::idOf(const fs::path& file) const {
  const auto normal = file.lexically_normal();
  const std::string name = normal.filename().string();
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  for (const auto& folder : folders_) {
    const auto relative = normal.lexically_relative(folder.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") continue;
    std::string id;
    for (const auto& part : relative) {
      if (!id.empty()) id += '-';
      id += part.string();
    }
    // Cuts the suffix that the name check above made sure of: "kde-konsole.desktop" becomes
    // "kde-konsole".
    id.resize(id.size() - kSuffix.size());
    return id;
  }
  return std::nullopt;
}

std::vector<ApplicationFolders::Entry> ApplicationFolders::entries() const {
  std::vector<Entry> result;
  // Shared by all folders, so an id from an earlier folder hides the same id in later ones.
  std::set<std::string, std::less<>> seen;
  for (const auto& folder : folders_) {
    std::vector<fs::path> files;
    walk(folder, 1, files);
    for (auto& file : files) {
      auto id = idOf(file);
      if (id && seen.insert(*id).second) result.push_back(Entry{std::move(*id), std::move(file)});
    }
  }
  return result;
}

std::optional<fs::path> ApplicationFolders::find(std::string_view id) const {
  // A NUL would end the path early in the system call, so another file than the one named would be
  // tested.
  if (id.find('\0') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : folders_) {
    if (auto found = findIn(folder, id, 1)) return found;
  }
  return std::nullopt;
}

}  // namespace tessaranth
