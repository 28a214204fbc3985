/*
 * Holds the settings as a JSON object in memory, filled from the file by the constructor. Lookups
 * are answered from memory under the lock. A change updates the object and calls save() while
 * still holding that lock, so the file is written in the order the changes were made.
 */
#include "wire/user_defaults.h"

#include <cstdlib>

#include "wire/log.h"

namespace tessaranth {

namespace {
bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }
}  // namespace

// Works from its argument alone, so a location can be computed without touching the process
// environment. With xdgConfigHome "conf" and home "/home/u" the relative folder is passed over and
// the result is /home/u/.config/Tessaranth/defaults.json. tessaranthHome may be relative.
std::filesystem::path UserDefaults::locationFrom(const LocationEnvironment& environment) {
  if (environment.tessaranthHome && environment.tessaranthHome[0] != '\0') {
    return std::filesystem::path(environment.tessaranthHome) / "defaults.json";
  }
  std::filesystem::path config;
  if (isAbsolute(environment.xdgConfigHome)) {
    config = environment.xdgConfigHome;
  } else {
    // Without a usable home the folder is under "/", where writing fails clearly instead of
    // landing in the working directory.
    config =
        std::filesystem::path(isAbsolute(environment.home) ? environment.home : "/") / ".config";
  }
  return config / "Tessaranth" / "defaults.json";
}

std::filesystem::path UserDefaults::defaultLocation() {
  return locationFrom({.tessaranthHome = std::getenv("TESSARANTH_HOME"),
                       .xdgConfigHome = std::getenv("XDG_CONFIG_HOME"),
                       .home = std::getenv("HOME")});
}

UserDefaults::UserDefaults(std::filesystem::path file, std::shared_ptr<PrivateFiles> files)
    : file_(std::move(file)), files_(std::move(files)) {
  // No lock is needed, as no other thread can know the object yet. With neither contents nor an
  // error, values_ stays the empty object it starts as.
  auto read = files_->read(file_);
  if (read.contents) {
    // The one outside-JSON parser: anything but an object reads as no settings.
    values_ = jsonObject(*read.contents);
  } else if (read.error) {
    Log::info("defaults: can't read " + read.error->describe());
  }
}

std::optional<JsonValue> UserDefaults::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released.
  return *it;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
  auto stored = value(key);
  // Nothing is converted: a stored 1 or "true" reads as absent.
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

std::optional<FileError> UserDefaults::set(const std::string& key, JsonValue value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
  return save();
}

std::optional<FileError> UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
  // The file is rewritten even when the key was not there.
  return save();
}

// The caller must hold mutex_; locking it again here would deadlock, as it is not recursive. The
// folder is created before the write because it may not exist yet.
std::optional<FileError> UserDefaults::save() {
  if (auto error = files_->createDirectories(file_.parent_path())) {
    Log::info("defaults: " + error->describe());
    return error;
  }
  auto error = files_->writeAtomically(file_, jsonSortedData(values_));
  if (error) Log::info("defaults: " + error->describe());
  return error;
}

}  // namespace tessaranth
