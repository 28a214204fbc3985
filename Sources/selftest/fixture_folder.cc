#include "selftest/fixture_folder.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "wire/bytes.h"

namespace tessaranth {

namespace {

// The temporary folder that the environment names, as the standard library looks for it, for the
// line that says why it could not be used.
std::filesystem::path namedTemporary() {
  for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(variable)) return value;
  }
  return "/tmp";
}

// The folder for `name` under the system's temporary folder; when that cannot be used (TMPDIR
// names a file or nothing), the folder it would have been, with the error.
std::filesystem::path underTemporary(const std::string& name) {
  try {
    return std::filesystem::temp_directory_path() / name;
  } catch (const std::filesystem::filesystem_error& error) {
    const std::filesystem::path base = error.path1().empty() ? namedTemporary() : error.path1();
    throw std::filesystem::filesystem_error(error.what(), base / name, error.code());
  }
}

std::filesystem::path made(const std::string& name) {
  const std::filesystem::path path = underTemporary(name);
  // A folder of that name that exists already is someone else's: never ours to remove.
  if (!std::filesystem::create_directory(path)) {
    throw std::filesystem::filesystem_error("fixture folder exists", path,
                                            std::make_error_code(std::errc::file_exists));
  }
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
  return path;
}

}  // namespace

FixtureFolder::FixtureFolder(std::string_view prefix, const FolderReport& report) {
  try {
    path_ = made(std::string(prefix) + randomUuid());
  } catch (const std::filesystem::filesystem_error& error) {
    if (report) report(failureLine(error.path1(), error.code()));
    throw;
  }
}

std::string FixtureFolder::failureLine(const std::filesystem::path& folder,
                                       const std::error_code& error) {
  return "selftest: cannot make the fixture folder " + folder.string() + ": " + error.message();
}

FixtureFolder::~FixtureFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string FixtureFolder::randomUuid() {
  Bytes bytes = randomBytes(16);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

}  // namespace tessaranth
