/*
 * Checks how an icon key is built, first from plain strings through make, then from desktop
 * entries on disk through of. From strings the key is the bundle id, or "path:" and the path when
 * there is none, followed by whatever version parts remain. From a file it is the desktop file id
 * and the modification time in whole seconds, or "path:" and the path when the entry can't be
 * read. The file tests write entries below a temporary folder and stamp them with fixed times, so
 * the expected keys are constants.
 */
#include "services/app_icon_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

TEST(AppIconKeyTest, MakeJoinsTheBaseAndTheVersionParts) {
  struct Case {
    std::optional<std::string> bundleId, version, build;
    std::string path;
    std::string key;
  };
  // Version and build are trimmed before they are compared, so "\n 1.0\t" and "1.0" followed by
  // U+2028 count as equal and the build is left out. A build without a version takes the place
  // after the "@", as in com.x@7. An empty bundle id counts as none.
  for (const Case& c : std::vector<Case>{
           {"com.apple.Safari", "18.2", "20620.1.16", "/A/Safari.app",
            "com.apple.Safari@18.2+20620.1.16"},
           {"com.x", "1.0", "1.0", "/A/X.app", "com.x@1.0"},
           {"com.x", " ", std::nullopt, "/A/X.app", "com.x"},
           {std::nullopt, "2.1", std::nullopt, "/Applications/Foo.app",
            "path:/Applications/Foo.app@2.1"},
           {"", "1", "2", "/a", "path:/a@1+2"},
           {"com.x", "\n 1.0\t", "1.0\xe2\x80\xa8", "/a", "com.x@1.0"},  // U+2028 too
           {"com.x", "", "7", "/a", "com.x@7"},
           {"com.x", std::nullopt, std::nullopt, "/a", "com.x"},
           {" com.x ", std::nullopt, std::nullopt, "/a", " com.x "},  // the base is not trimmed
           {std::nullopt, std::nullopt, std::nullopt, "/a", "path:/a"},
       }) {
    EXPECT_EQ(AppIconKey::make(c.bundleId, c.version, c.build, c.path), c.key) << c.key;
  }
  EXPECT_NE(AppIconKey::make("com.x", "1.0", std::nullopt, "/a"),
            AppIconKey::make("com.x", "1.1", std::nullopt, "/a"));
}

class AppIconKeyFileTest : public ::testing::Test {
 protected:
  // Must stay declared before folders, whose initializer reads it: members are initialized in the
  // order of their declaration.
  test::TempFolder root{"app-icon-key"};
  ApplicationFolders folders{{root / "user/applications", root / "system/applications"}};

  // An entry at `name` below the root, modified at `seconds`.
  fs::path entry(const std::string& name, std::int64_t seconds) const {
    root.write(name, "[Desktop Entry]\nType=Application\nName=X\nExec=x\n");
    touch(root / name, seconds);
    return root / name;
  }
  static void touch(const fs::path& file, std::int64_t seconds) {
    // The first element is the access time, the second the modification time, which gets half a
    // second more. A key that rounded 1700000000.5 up would end in 1700000001, so the expected
    // keys also pin that the fraction is dropped.
    struct timespec times[2] = {{seconds, 0}, {seconds, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
};

TEST_F(AppIconKeyFileTest, KeysAreTheDesktopFileIdAndItsModificationTime) {
  const auto terminal = entry("system/applications/org.gnome.Terminal.desktop", 1700000000);
  const auto nested = entry("system/applications/kde4/konsole.desktop", 1600000000);
  const auto user = entry("user/applications/mine.desktop", 1);
  const auto elsewhere = entry("elsewhere/tool.desktop", 1700000001);
  const auto notDesktop = entry("elsewhere/tool.entry", 5);
  EXPECT_EQ(AppIconKey::of(terminal, folders), "org.gnome.Terminal@1700000000");
  // Below a root the subfolder is part of the id, joined by a dash: kde4/konsole.desktop gives
  // kde4-konsole. Outside the roots only the file name counts.
  EXPECT_EQ(AppIconKey::of(nested, folders), "kde4-konsole@1600000000");
  EXPECT_EQ(AppIconKey::of(user, folders), "mine@1");
  EXPECT_EQ(AppIconKey::of(elsewhere, folders), "tool@1700000001");
  EXPECT_EQ(AppIconKey::of(notDesktop, folders), "tool.entry@5");

  // An update of the entry gives a new key.
  touch(terminal, 1700000500);
  EXPECT_EQ(AppIconKey::of(terminal, folders), "org.gnome.Terminal@1700000500");
}

TEST_F(AppIconKeyFileTest, UnreadableFilesFallBackToTheirPath) {
  root.write("system/applications/not-an-entry.desktop", "just text\n");
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so this test would
  // hang if the key were read that way.
  ASSERT_EQ(::mkfifo((root / "system/applications/fifo.desktop").c_str(), 0600), 0);
  for (const char* name :
       {"system/applications/missing.desktop", "system/applications/not-an-entry.desktop",
        "system/applications/fifo.desktop"}) {
    EXPECT_EQ(AppIconKey::of(root / name, folders), "path:" + (root / name).string()) << name;
  }
}

TEST_F(AppIconKeyFileTest, ALinkKeepsItsOwnNameAndReadsThroughTheLink) {
  const auto target = entry("elsewhere/real.desktop", 1234);
  fs::create_directories(root / "system/applications");
  fs::create_symlink(target, root / "system/applications/linked.desktop");
  // The link was made just now, so 1234 can only be the target's time, while the name is the
  // link's.
  EXPECT_EQ(AppIconKey::of(root / "system/applications/linked.desktop", folders), "linked@1234");
  fs::create_symlink(root / "elsewhere/gone.desktop", root / "system/applications/broken.desktop");
  EXPECT_EQ(AppIconKey::of(root / "system/applications/broken.desktop", folders),
            "path:" + (root / "system/applications/broken.desktop").string());
}

}  // namespace
}  // namespace tessaranth
