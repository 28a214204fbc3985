/*
 * Checks how the download folder is chosen, without touching the disk or the real environment.
 * parseUserDirs is tested alone on the text of a user-dirs file. DownloadsFolder::from is then
 * tested with made-up environments and a reader that serves such texts from a map.
 */
#include "platform/downloads_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using DownloadsFolder::parseUserDirs;

TEST(DownloadsFolderTest, UserDirsValues) {
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/Téléchargements\"\r\n", "/home/u/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"dl\\\\\"", "/home/u/My \"dl\\"},
      // The last valid line wins; comments and other keys are passed over.
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/a\"\n"
       "# XDG_DOWNLOAD_DIR=\"$HOME/c\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n",
       "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=relative\n", "/home/u/a"},
      // Refused values.
      {"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/Downloads\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/unterminated", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/trailing\\", std::nullopt},
      {std::string("XDG_DOWNLOAD_DIR=\"/a\0b\"", 24), std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"/a\"", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/a\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseUserDirs(c.text, "/home/u"), c.expected) << c.text;
  }
  // A value relative to a home that is unknown is no value.
  EXPECT_EQ(parseUserDirs("XDG_DOWNLOAD_DIR=\"$HOME/a\"", ""), std::nullopt);
}

TEST(DownloadsFolderTest, FolderFromEnvironment) {
  const std::map<fs::path, std::string> files = {
      {"/home/u/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"},
      {"/xdg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"},
      {"/broken/user-dirs.dirs", "XDG_DOWNLOAD_DIR=nonsense\n"},
  };
  // A path that is not in the map reads as nullopt, like a file that does not exist. That is how
  // "/none" and the home "/home/v" reach the Downloads fallback.
  const auto read = [&](const fs::path& file) -> std::optional<std::string> {
    auto found = files.find(file);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  // An explicit folder is taken as it stands, while the other results get "Vembarlow" appended:
  // "/xdg" leads to /xdg/user-dirs.dirs, whose value /data/dl gives /data/dl/Vembarlow. A config
  // folder whose file is broken or absent falls back to Downloads in the home, not to the file
  // under .config. A relative home gives way to passwdHome.
  struct Case {
    DownloadsFolder::Environment environment;
    fs::path expected;
  } cases[] = {
      // Set and not empty: used unchanged.
      {{.tessaranthDownloads = "/tmp/in", .home = "/home/u"}, "/tmp/in"},
      // Empty: the user's download folder.
      {{.tessaranthDownloads = "", .home = "/home/u"}, "/home/u/Fetched/Vembarlow"},
      {{.xdgConfigHome = "/xdg", .home = "/home/u"}, "/data/dl/Vembarlow"},
      // A relative XDG_CONFIG_HOME is ignored.
      {{.xdgConfigHome = "xdg", .home = "/home/u"}, "/home/u/Fetched/Vembarlow"},
      {{.xdgConfigHome = "/broken", .home = "/home/u"}, "/home/u/Downloads/Vembarlow"},
      {{.xdgConfigHome = "/none", .home = "/home/u"}, "/home/u/Downloads/Vembarlow"},
      {{.home = "relative", .passwdHome = "/home/u"}, "/home/u/Fetched/Vembarlow"},
      {{.home = "/home/v"}, "/home/v/Downloads/Vembarlow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadsFolder::from(c.environment, read), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace tessaranth::test
