#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaranth {

// Where a group says that its folder could not be made: one line that counts for nothing.
using FolderReport = std::function<void(std::string_view line)>;

// A group's one folder of fixtures: a fixed prefix and a fresh upper-case UUID under the
// system's temporary folder, made when constructed and removed with everything in it when
// destroyed, on every way out of the group (errors ignored). The groups' own folders are the
// only place the self-test writes.
class FixtureFolder {
 public:
  // Throws std::filesystem::filesystem_error when the folder cannot be made, after handing
  // `report` (when set) one line that names the folder and the error: the cases that needed the
  // folder fail, and that line says why.
  explicit FixtureFolder(std::string_view prefix, const FolderReport& report = {});
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A random (version 4) UUID in its standard 36-character form, upper case.
  static std::string randomUuid();
  // "selftest: cannot make the fixture folder <path>: <error>".
  static std::string failureLine(const std::filesystem::path& folder, const std::error_code& error);

 private:
  std::filesystem::path path_;
};

}  // namespace tessaranth
