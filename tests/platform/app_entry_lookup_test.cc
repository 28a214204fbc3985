/*
 * Builds a small tree of desktop files in a temporary folder and checks which of them can be
 * looked up by path or by id. SetUp writes the tree before each test, and each test then makes its
 * own lookup over the same two applications folders. The first test runs a table of paths and
 * compares what is accepted with what the folder walk lists, so the two cannot drift apart
 * unnoticed. The second covers ids, and what happens when a path and an id are given together.
 */
#include "platform/app_entry_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class AppEntryLookupTest : public ::testing::Test {
 protected:
  // An id is the subfolders and the file name without its suffix, joined by hyphens, so
  // kde/konsole.desktop becomes kde-konsole. Three subfolders (a/b/c) are still within reach, a
  // fourth (a/b/c/d) is not.
  void SetUp() override {
    app("home/applications/org.example.Editor.desktop", "Editor");
    app("home/applications/kde/konsole.desktop", "Konsole");
    app("home/applications/Shouting.DESKTOP", "Shouting");
    app("home/applications/a/b/c/deep.desktop", "Deep");
    app("home/applications/a/b/c/d/deeper.desktop", "Deeper");
    app("home/applications/.hidden-folder/dotted.desktop", "Dotted");
    app("system/applications/org.example.Viewer.desktop", "Viewer");
    // What a peer could have sent: a valid entry, but in the downloads folder.
    app("outside/Downloads/evil.desktop", "Evil");
    root.write("home/applications/gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nExec=gone\n");
    root.write("home/applications/site.desktop",
               "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    // The group header and the type are those of an application, so a refusal must come from the
    // file name and not from the content.
    root.write("home/applications/notes.txt", "[Desktop Entry]\nType=Application\nExec=x\n");
    fs::create_directories(root / "home/applications/folder.desktop");
    // A linked folder inside the applications folder leads outside it.
    fs::create_directory_symlink(root / "outside/Downloads", root / "home/applications/linked");
  }

  void app(const std::string& file, const std::string& name) const {
    root.write(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + "\n");
  }

  AppEntryLookup lookup() const {
    return AppEntryLookup(
        ApplicationFolders({root / "home/applications", root / "system/applications"}), {});
  }

  std::string path(const std::string& relative) const { return (root / relative).string(); }

  TempFolder root{"entry-lookup"};
};

TEST_F(AppEntryLookupTest, APathCountsOnlyWhereTheInstalledAppsWalkWouldFindIt) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> id;  // nothing: refused
  };
  // The local variable hides the fixture's method of the same name, even in its own initializer,
  // hence the this->.
  const auto lookup = this->lookup();
  const auto listed =
      ApplicationFolders({root / "home/applications", root / "system/applications"}).entries();
  // Most refused files hold a valid application entry, so it is their place or the spelling of the
  // path that rules them out. Repeated separators and "." are tolerated, but ".." is refused even
  // where it ends up at a listed entry. The NUL case needs std::string(1, '\0'): read as a C
  // string, that path would stop right after ".desktop" and name the valid Editor entry.
  for (const Case& c : std::vector<Case>{
           {"an entry of the first folder", path("home/applications/org.example.Editor.desktop"),
            "org.example.Editor"},
           {"an entry of a later folder", path("system/applications/org.example.Viewer.desktop"),
            "org.example.Viewer"},
           {"a subfolder's entry", path("home/applications/kde/konsole.desktop"), "kde-konsole"},
           {"the suffix in capitals", path("home/applications/Shouting.DESKTOP"), {}},
           {"as deep as the walk goes", path("home/applications/a/b/c/deep.desktop"), "a-b-c-deep"},
           {"redundant separators", path("home/applications//./org.example.Editor.desktop"),
            "org.example.Editor"},
           {"deeper than the walk goes", path("home/applications/a/b/c/d/deeper.desktop"), {}},
           {"outside the folders", path("outside/Downloads/evil.desktop"), {}},
           {"back out with ..", path("home/applications/../../outside/Downloads/evil.desktop"), {}},
           {"a .. that stays inside",
            path("home/applications/kde/../org.example.Editor.desktop"),
            {}},
           {"through a linked folder", path("home/applications/linked/evil.desktop"), {}},
           {"below a dot folder", path("home/applications/.hidden-folder/dotted.desktop"), {}},
           {"a relative path", "applications/org.example.Editor.desktop", {}},
           {"not a desktop file", path("home/applications/notes.txt"), {}},
           {"a folder with the suffix", path("home/applications/folder.desktop"), {}},
           {"a missing file", path("home/applications/missing.desktop"), {}},
           {"a hidden entry", path("home/applications/gone.desktop"), {}},
           {"a link entry", path("home/applications/site.desktop"), {}},
           {"a NUL inside",
            path("home/applications/org.example.Editor.desktop") + std::string(1, '\0') + "x",
            {}},
           {"the empty path", "", {}},
       }) {
    const auto found = lookup.byPath(c.path);
    // Ends the test on a mismatch, because the lines below dereference c.id whenever something was
    // found.
    ASSERT_EQ(found.has_value(), c.id.has_value()) << c.what;
    // What the path accepts, the walk lists under the same id.
    if (found) {
      // The walk lists plain paths, so the accepted one is normalized before comparing:
      // "applications//./org.example.Editor.desktop" becomes
      // "applications/org.example.Editor.desktop". Id and file must both match the same listed
      // entry.
      EXPECT_NE(std::find(listed.begin(), listed.end(),
                          ApplicationFolders::Entry{*c.id, fs::path(c.path).lexically_normal()}),
                listed.end())
          << c.what;
    }
    if (!found) continue;
    EXPECT_EQ(found->id, *c.id) << c.what;
    EXPECT_EQ(found->entry.type, "Application") << c.what;
  }
}

TEST_F(AppEntryLookupTest, AnIdIsLookedUpByPrecedenceAndThePathComesFirst) {
  const auto lookup = this->lookup();
  const auto konsole = lookup.byId("kde-konsole");
  ASSERT_TRUE(konsole);
  EXPECT_EQ(konsole->entry.name, "Konsole");
  EXPECT_EQ(konsole->entry.file, root / "home/applications/kde/konsole.desktop");
  // The file for this id exists, but its Hidden=true makes the lookup treat it like an id that has
  // no file.
  EXPECT_FALSE(lookup.byId("gone"));
  EXPECT_FALSE(lookup.byId("missing"));
  EXPECT_FALSE(lookup.byId(""));

  // A refused path falls back to the id; a good one wins over it.
  const auto byId =
      lookup.find(path("outside/Downloads/evil.desktop"), std::string("org.example.Viewer"));
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->id, "org.example.Viewer");
  // Path and id are both valid here and name different apps, so the id that comes back tells which
  // of the two was used.
  const auto byPath = lookup.find(path("home/applications/org.example.Editor.desktop"),
                                  std::string("org.example.Viewer"));
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->id, "org.example.Editor");
  EXPECT_FALSE(lookup.find(path("outside/Downloads/evil.desktop"), std::nullopt));
  EXPECT_FALSE(lookup.find(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tessaranth
