#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaranth {

// A group's one folder of fixtures: a fixed prefix and a fresh upper-case UUID under the
// system's temporary folder, made when constructed and removed with everything in it when
// destroyed, on every way out of the group (errors ignored). The groups' own folders are the
// only place the self-test writes.
class FixtureFolder {
 public:
  // Throws std::filesystem::filesystem_error when the folder cannot be made.
  explicit FixtureFolder(std::string_view prefix);
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A random (version 4) UUID in its standard 36-character form, upper case.
  static std::string randomUuid();

 private:
  std::filesystem::path path_;
};

}  // namespace tessaranth
