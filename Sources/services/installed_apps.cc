/*
 * Builds the sorted list of apps that desktop entry files describe. Context gathers what the
 * environment says about desktops, languages, search path and collation, so that a scan works on
 * fixed values. scan() passes each entry of the folders through info(), which rejects it or fills
 * in one app, with shownIn() and programFound() among its tests; sort() then puts the names in the
 * order of the locale.
 */
#include "services/installed_apps.h"

#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/key_file.h"
#include "services/app_icon_key.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const char* value, char separator) {
  std::vector<std::string> parts;
  if (!value) return parts;
  std::string_view rest = value;
  while (true) {
    const auto at = rest.find(separator);
    // Empty parts are dropped: "a::b" gives a and b, and an empty variable gives an empty list.
    if (const auto part = rest.substr(0, at); !part.empty()) parts.emplace_back(part);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return parts;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool isExecutableFile(const fs::path& path) {
  struct stat info {};
  // stat() follows links, so a link to a program counts; the regular-file test keeps out
  // directories, which can pass X_OK as well.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The collation locale of the environment: LC_ALL, else LC_COLLATE, else LANG.
std::string collationLocale() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the next one decides.
    if (value && value[0] != '\0') return value;
  }
  return "";
}

}  // namespace

InstalledApps::Context InstalledApps::Context::fromEnvironment() {
  Context context;
  context.desktops = split(std::getenv("XDG_CURRENT_DESKTOP"), ':');
  context.locales = KeyFile::localeVariants(KeyFile::messagesLocale());
  context.searchPath = split(std::getenv("PATH"), ':');
  context.collation = collationLocale();
  return context;
}

ApplicationFolders InstalledApps::roots() { return ApplicationFolders::fromEnvironment(); }

bool InstalledApps::shownIn(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
  // The first desktop that either list names decides. With A in onlyShowIn and B in notShowIn, the
  // desktops A:B show the entry and B:A hide it.
  for (const auto& desktop : desktops) {
    if (contains(entry.notShowIn, desktop)) return false;
    if (contains(entry.onlyShowIn, desktop)) return true;
  }
  return entry.onlyShowIn.empty();
}

bool InstalledApps::programFound(std::string_view program,
                                 const std::vector<std::string>& searchPath) {
  // A NUL would cut the path short at c_str(), and a file other than the named one would be
  // tested.
  if (program.empty() || program.find('\0') != std::string_view::npos) return false;
  if (program.find('/') != std::string_view::npos) return isExecutableFile(fs::path(program));
  return std::any_of(searchPath.begin(), searchPath.end(), [&](const std::string& folder) {
    // Relative folders are skipped, so the search does not depend on the working directory.
    return !folder.empty() && folder.front() == '/' && isExecutableFile(fs::path(folder) / program);
  });
}

std::optional<InstalledAppInfo> InstalledApps::info(const ApplicationFolders::Entry& entry,
                                                    const ApplicationFolders& folders,
                                                    const Context& context) {
  const std::string path = entry.file.string();
  // Keeps app.path valid UTF-8: a file whose path is not is left out of the list.
  if (!utf8::isValid(path)) return std::nullopt;
  const auto desktop = DesktopEntry::read(entry.file, context.locales);
  if (!desktop || desktop->type != "Application" || !desktop->exec || desktop->noDisplay ||
      desktop->hidden || !shownIn(*desktop, context.desktops)) {
    return std::nullopt;
  }
  if (desktop->tryExec && !programFound(*desktop->tryExec, context.searchPath)) return std::nullopt;
  InstalledAppInfo app;
  app.bundleId = entry.id;
  app.name = desktop->name.empty() ? entry.id : desktop->name;
  app.path = path;
  app.iconKey = AppIconKey::of(entry.file, folders);
  return app;
}

std::vector<InstalledAppInfo> InstalledApps::scan(const ApplicationFolders& folders,
                                                  const Context& context) {
  std::vector<InstalledAppInfo> apps;
  // entries() already keeps only the first file of each id, listed or not.
  for (const auto& entry : folders.entries()) {
    if (auto app = info(entry, folders, context)) apps.push_back(std::move(*app));
  }
  sort(apps, context.collation);
  return apps;
}

void InstalledApps::sort(std::vector<InstalledAppInfo>& apps, const std::string& locale) {
  const std::string_view name = locale;
  // Names such as C.UTF-8 stand for no language, so they take ICU's root order.
  const bool plain = name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.") ||
                     name.starts_with("POSIX.");
  const icu::Locale where =
      plain ? icu::Locale::getRoot() : icu::Locale::createCanonical(locale.c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(where, status));
  if (U_FAILURE(status) || !collator) {
    // ICU calls do nothing when handed a failed status, so it is cleared before the second try.
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (U_FAILURE(status) || !collator) {
    // No collation data at all: byte order still gives a stable, repeatable list.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return;
  }
  // Digits compare as numbers: "App 2" comes before "App 10".
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  std::stable_sort(apps.begin(), apps.end(), [&](const auto& a, const auto& b) {
    // A fresh status for each comparison, so one failure does not carry over to the next.
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
  });
}

}  // namespace tessaranth
