#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "wire/json.h"
#include "wire/private_files.h"

namespace tessaranth {

// The application's small settings ("lidMode", "builtinPoints", window settings): one JSON
// object in a file, read once and rewritten whole through the private files' atomic writer on
// every change, so a crash never leaves half a file. A missing or unreadable file reads as no
// settings. Thread-safe (one lock); writes block on the disk briefly.
class UserDefaults {
 public:
  // The file: TESSARANTH_HOME/defaults.json when that is set (tests and second instances keep
  // their settings beside their other state), else $XDG_CONFIG_HOME/Tessaranth/defaults.json,
  // else ~/.config/Tessaranth/defaults.json.
  static std::filesystem::path defaultLocation();
  struct LocationEnvironment {
    const char* tessaranthHome = nullptr;
    const char* xdgConfigHome = nullptr;
    const char* home = nullptr;
  };
  static std::filesystem::path locationFrom(const LocationEnvironment& environment);

  explicit UserDefaults(std::filesystem::path file = defaultLocation(),
                        std::shared_ptr<PrivateFiles> files = PrivateFiles::posix());

  // The stored value; nothing when the key is absent.
  std::optional<JsonValue> value(const std::string& key) const;
  // The stored Boolean; nothing when absent or not a Boolean.
  std::optional<bool> boolValue(const std::string& key) const;
  // Stores the value and rewrites the file. The value stays set in memory when the write fails;
  // the failure is returned (and logged) so the caller can tell the user.
  std::optional<FileError> set(const std::string& key, JsonValue value);
  std::optional<FileError> remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::optional<FileError> save();

  std::filesystem::path file_;
  std::shared_ptr<PrivateFiles> files_;
  mutable std::mutex mutex_;
  JsonValue values_ = JsonValue::object();
};

}  // namespace tessaranth
