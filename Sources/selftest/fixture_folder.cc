#include "selftest/fixture_folder.h"

#include <cstdio>
#include <system_error>

#include "wire/bytes.h"

namespace tessaranth {

FixtureFolder::FixtureFolder(std::string_view prefix)
    : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + randomUuid())) {
  // A folder of that name that exists already is someone else's: never ours to remove.
  if (!std::filesystem::create_directory(path_)) {
    throw std::filesystem::filesystem_error("fixture folder exists", path_,
                                            std::make_error_code(std::errc::file_exists));
  }
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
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
