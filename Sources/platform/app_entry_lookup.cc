/*
 * Turns a path or an id into a desktop entry, refusing files that the folder walk would not list.
 * A path is first checked as text, then placed below one of the applications folders, then walked
 * from there one component at a time on the disk. Both ways end in application(), which drops
 * hidden entries and other types.
 */
#include "platform/app_entry_lookup.h"

#include <sys/stat.h>

#include <algorithm>

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".desktop";

// A name the installed-apps walk enters or reads: not empty and no dot name.
bool isPlainName(const std::string& name) { return !name.empty() && name.front() != '.'; }

// lstat does not follow a link, so a link to a folder fails here.
bool isRealFolder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

AppEntryLookup::AppEntryLookup(ApplicationFolders folders, std::vector<std::string> locales)
    : folders_(std::move(folders)), locales_(std::move(locales)) {}

std::optional<DesktopEntry> AppEntryLookup::application(const fs::path& file) const {
  auto entry = DesktopEntry::read(file, locales_);
  if (!entry || entry->type != "Application" || entry->hidden) return std::nullopt;
  return entry;
}

std::optional<AppEntryLookup::Found> AppEntryLookup::byPath(std::string_view text) const {
  // A NUL would cut the path that the system calls see short of the one checked here.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path path{std::string(text)};
  if (std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; })) {
    return std::nullopt;
  }
  // Removes "." parts and doubled slashes, so the comparison with the folders goes by plain
  // components.
  const fs::path normal = path.lexically_normal();
  const std::string name = normal.filename().string();
  if (!ApplicationFolders::isEntryName(name)) return std::nullopt;
  for (const auto& folder : folders_.folders()) {
    const fs::path base = folder.lexically_normal();
    const fs::path relative = normal.lexically_relative(base);
    // A leading ".." means the path lies outside this folder, and "." that it is the folder
    // itself.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") continue;
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    if (parts.size() > static_cast<std::size_t>(ApplicationFolders::kMaxLevel)) {
      return std::nullopt;
    }
    fs::path walked = base;
    std::string id;
    // Checks the folders from the top down and builds the id on the way: "kde/konsole.desktop"
    // gives "kde-" here, and "konsole" is added after the loop.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      walked /= parts[i];
      if (!isPlainName(parts[i].string()) || !isRealFolder(walked)) return std::nullopt;
      id += parts[i].string() + "-";
    }
    walked /= parts.back();
    if (!isRegularFile(walked)) return std::nullopt;
    // The isEntryName check above guarantees the suffix that is cut here.
    id += name.substr(0, name.size() - kSuffix.size());
    auto entry = application(walked);
    if (!entry) return std::nullopt;
    return Found{std::move(id), std::move(*entry)};
  }
  return std::nullopt;
}

std::optional<AppEntryLookup::Found> AppEntryLookup::byId(std::string_view id) const {
  if (id.empty()) return std::nullopt;
  const auto file = folders_.find(id);
  // The first file of the id decides: if application() refuses it, no later folder is tried, so a
  // user's hidden entry masks a system one.
  if (!file) return std::nullopt;
  auto entry = application(*file);
  if (!entry) return std::nullopt;
  return Found{std::string(id), std::move(*entry)};
}

std::optional<AppEntryLookup::Found> AppEntryLookup::find(
    const std::optional<std::string>& path, const std::optional<std::string>& id) const {
  if (path) {
    // A path that is refused is no failure yet; the id still gets its turn.
    if (auto found = byPath(*path)) return found;
  }
  if (id) return byId(*id);
  return std::nullopt;
}

}  // namespace tessaranth
