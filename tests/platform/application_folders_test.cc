/*
 * Checks how the list of application folders is built from three base-directory values, how the
 * path of a desktop file becomes an id, and how an id leads back to a file. The first two tests
 * only name paths, while the fixture builds a real tree in a temporary folder, with a user folder
 * and a system folder that can hold the same id. The lookup and the walk run over that same tree,
 * so find, idOf and entries are held to one answer per id.
 */
#include "platform/application_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(ApplicationFoldersTest, FollowTheBaseDirectoryRules) {
  // With a data home given, `/home/u` adds nothing. The data home comes first, then the list in
  // its own order, and the trailing slash of `/b/` makes no difference.
  EXPECT_EQ(ApplicationFolders::from("/data", "/a:/b/", "/home/u").folders(),
            (Paths{"/data/applications", "/a/applications", "/b/applications"}));
  // A null data home falls back to `.local/share` below the home, and a null list to the two
  // default folders.
  EXPECT_EQ(ApplicationFolders::from(nullptr, nullptr, "/home/u").folders(),
            (Paths{"/home/u/.local/share/applications", "/usr/local/share/applications",
                   "/usr/share/applications"}));
  // Relative entries are ignored, an empty XDG_DATA_DIRS means the default, each folder counts
  // once, and without a home there is no user folder.
  EXPECT_EQ(ApplicationFolders::from("relative", "", nullptr).folders(),
            (Paths{"/usr/local/share/applications", "/usr/share/applications"}));
  // `/usr/share` comes in as the data home and again in the list, and keeps its first place. `rel`
  // and the empty entry between the colons are dropped, so only `/opt` adds a folder.
  EXPECT_EQ(ApplicationFolders::from("/usr/share", "rel::/usr/share/:/opt", "/h").folders(),
            (Paths{"/usr/share/applications", "/opt/applications"}));
}

TEST(ApplicationFoldersTest, IdsAreThePathBelowTheFirstFolder) {
  const ApplicationFolders folders(
      {"/home/u/.local/share/applications", "/usr/share/applications"});
  struct Case {
    fs::path file;
    std::optional<std::string> id;
  };
  // Subfolder names are joined with hyphens and the suffix goes. Dot segments are resolved before
  // the folder is compared: `./x/../mine.desktop` is still inside, `../x.desktop` is not.
  // `applications-extra` shares the leading text but is a different folder.
  for (const Case& c : std::vector<Case>{
           {"/usr/share/applications/org.gnome.Terminal.desktop", "org.gnome.Terminal"},
           {"/usr/share/applications/kde4/konsole.desktop", "kde4-konsole"},
           {"/usr/share/applications/a/b/c/deep.desktop", "a-b-c-deep"},
           {"/home/u/.local/share/applications/./x/../mine.desktop", "mine"},
           {"/usr/share/applications/notes.txt", std::nullopt},
           {"/usr/share/applications/.desktop", std::nullopt},
           {"/usr/share/applications-extra/x.desktop", std::nullopt},
           {"/usr/share/applications/../x.desktop", std::nullopt},
           {"/tmp/x.desktop", std::nullopt},
       }) {
    EXPECT_EQ(folders.idOf(c.file), c.id) << c.file;
  }
}

class ApplicationFoldersLookupTest : public ::testing::Test {
 protected:
  // Entries in both folders, in subfolders, past the depth limit, under dot names, behind links
  // and two files of one id in one folder.
  void fill() const {
    entry(system / "org.x.Editor.desktop");
    entry(user / "org.x.Editor.desktop");
    entry(system / "only-system.desktop");
    entry(system / "kde4/konsole.desktop");
    entry(system / "a/b/c/level4.desktop");
    // Three subfolders down is the deepest level found, as `level4` above shows; this file sits
    // one deeper and must stay out of both lookup and walk.
    entry(system / "a/b/c/d/level5.desktop");
    entry(system / "both-flat.desktop");
    // Its path also turns into the id `both-flat`, and the file directly in the folder is the one
    // expected to win.
    entry(system / "both/flat.desktop");
    entry(system / ".hidden/x.desktop");
    entry(root / "elsewhere/linked/x.desktop");
    // A link to a folder is not entered, whereas the link to a single file below counts as an
    // entry of its own.
    fs::create_directory_symlink(root / "elsewhere/linked", system / "linked");
    entry(root / "elsewhere/target.desktop");
    fs::create_symlink(root / "elsewhere/target.desktop", system / "link.desktop");
    fs::create_directories(system / "folder.desktop");
  }

  // The members below are built from `root` in declaration order, so `root` has to stay first and
  // `folders` after the two paths.
  test::TempFolder root{"application-folders"};
  fs::path user = root / "user/applications";
  fs::path system = root / "system/applications";
  // The third folder is not created by `fill`, so lookups and walks also have to pass over a
  // folder that does not exist.
  ApplicationFolders folders{{user, system, root / "missing/applications"}};

  void entry(const fs::path& file) const { root.write(file.string(), "[Desktop Entry]\nName=x\n"); }
};

TEST_F(ApplicationFoldersLookupTest, FindsIdsByPrecedenceAndInSubfolders) {
  fill();

  struct Case {
    std::string id;
    std::optional<fs::path> file;
  };
  for (const Case& c : std::vector<Case>{
           // The user's copy decides, whatever the system's says.
           {"org.x.Editor", user / "org.x.Editor.desktop"},
           {"only-system", system / "only-system.desktop"},
           {"kde4-konsole", system / "kde4/konsole.desktop"},
           {"a-b-c-level4", system / "a/b/c/level4.desktop"},
           {"a-b-c-d-level5", std::nullopt},
           {"both-flat", system / "both-flat.desktop"},
           {"link", system / "link.desktop"},
           {".hidden-x", std::nullopt},
           {"linked-x", std::nullopt},
           {"folder", std::nullopt},
           {"..-elsewhere-target", std::nullopt},
           {"../elsewhere/target", std::nullopt},
           {"", std::nullopt},
           {"missing", std::nullopt},
       }) {
    EXPECT_EQ(folders.find(c.id), c.file) << c.id;
  }
  // What find gives, idOf names again.
  for (const std::string id : {"org.x.Editor", "kde4-konsole", "a-b-c-level4", "link"}) {
    // The dereference relies on the table above, where each of these four ids has a file.
    EXPECT_EQ(folders.idOf(*folders.find(id)), id);
  }
}

TEST_F(ApplicationFoldersLookupTest, TheWalkListsEachIdOnceAsFindHasIt) {
  fill();
  using Entry = ApplicationFolders::Entry;
  // The comparison includes the order: the user folder first, then the system folder's own files
  // by name, then those from its subfolders. The system's copy of `org.x.Editor` and
  // `both/flat.desktop` are left out because their ids are already listed.
  const std::vector<Entry> expected = {
      {"org.x.Editor", user / "org.x.Editor.desktop"},
      {"both-flat", system / "both-flat.desktop"},
      {"link", system / "link.desktop"},
      {"only-system", system / "only-system.desktop"},
      {"a-b-c-level4", system / "a/b/c/level4.desktop"},
      {"kde4-konsole", system / "kde4/konsole.desktop"},
  };
  EXPECT_EQ(folders.entries(), expected);
  for (const auto& item : expected) EXPECT_EQ(folders.find(item.id), item.file) << item.id;
}

}  // namespace
}  // namespace tessaranth
