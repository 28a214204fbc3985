// The user's user-dirs.dirs, as the downloads folder reads it: the first byte is the length of
// the home folder (its text follows; a leading "/" is added unless the length byte is odd and
// the home stays as given), the rest is the file. Nothing crashes; a value found is an absolute
// path without a NUL; the folder worked out from it is absolute and ends in "Vembarlow".

#include "platform/downloads_folder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

using namespace tessaranth;

namespace fs = std::filesystem;

namespace {

std::string_view textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void checkFolder(const fs::path& folder) {
  FUZZ_CHECK(folder.is_absolute());
  FUZZ_CHECK(folder.native().find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t homeLength = input.u8();
  std::string home(textOf(input.bytes(homeLength % 64)));
  // HOME comes from the environment: a C string.
  home = home.substr(0, home.find('\0'));
  if (homeLength % 2 == 0) home.insert(home.begin(), '/');
  const std::string text(textOf(input.rest()));

  const std::optional<fs::path> found = DownloadsFolder::parseUserDirs(text, home);
  if (found) checkFolder(*found);
  // Reading is a pure function of the text and the home folder.
  FUZZ_CHECK(DownloadsFolder::parseUserDirs(text, home) == found);

  DownloadsFolder::Environment environment;
  environment.home = home.c_str();
  const fs::path folder = DownloadsFolder::from(
      environment, [&](const fs::path&) -> std::optional<std::string> { return text; });
  checkFolder(folder);
  FUZZ_CHECK(folder.filename() == "Vembarlow");
  return 0;
}
