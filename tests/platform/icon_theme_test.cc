/*
 * Builds a small tree of icon themes in a temporary folder and checks which file a lookup at size
 * 128 picks. SetUp() writes the indexes and placeholder icons, theme() makes a lookup over two
 * base folders and a pixmaps folder, and find() gives its answer relative to the tree. Places are
 * tried in order: the chosen theme, its parents, hicolor, then pixmaps. A lookup object keeps the
 * folder listings it has read, so icons must be written before it first looks for them.
 */
#include "platform/icon_theme.h"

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

TEST(IconThemeTest, BaseFoldersFollowTheIconThemeRules) {
  // The arguments are the home folder, the data home and a colon-separated list of data folders.
  // The trailing slash of /b/ leaves no trace in the result.
  EXPECT_EQ(IconTheme::baseFolders("/home/u", "/data", "/a:/b/"),
            (Paths{"/home/u/.icons", "/data/icons", "/a/icons", "/b/icons"}));
  // Null means not set: the data home becomes .local/share under home, and the list becomes
  // /usr/local/share and /usr/share.
  EXPECT_EQ(IconTheme::baseFolders("/home/u", nullptr, nullptr),
            (Paths{"/home/u/.icons", "/home/u/.local/share/icons", "/usr/local/share/icons",
                   "/usr/share/icons"}));
  // Without a home there is no .icons folder. Relative and empty entries are dropped, and
  // /usr/share with and without its slash counts once.
  EXPECT_EQ(IconTheme::baseFolders(nullptr, "relative", "rel::/usr/share:/usr/share/"),
            (Paths{"/usr/share/icons"}));
}

// A chosen theme "Fixture" that inherits "Parent", split over two base folders, a "hicolor" and
// a pixmaps folder.
class IconThemeLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 128 both the fixed 128 folder and the scalable one, which spans 8 to 512, fit. The 48 and
    // 256 folders can only serve as nearest.
    root.write("home/.icons/Fixture/index.theme",
               "[Icon Theme]\nInherits=Parent\n"
               "Directories=48x48/apps,128x128/apps,scalable/apps,256x256/apps\n"
               "[48x48/apps]\nSize=48\nType=Fixed\n[128x128/apps]\nSize=128\nType=Fixed\n"
               "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n"
               "[256x256/apps]\nSize=256\nType=Fixed\n");
    root.write("data/icons/Parent/index.theme",
               "[Icon Theme]\nDirectories=128x128/apps\n[128x128/apps]\nSize=128\nType=Fixed\n");
    root.write("data/icons/hicolor/index.theme",
               "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\nType=Fixed\n");
    // Lookups go by name and place, so a single byte of content will do. The Unlisted theme has
    // neither an index nor a child that inherits it.
    for (const char* file :
         {"home/.icons/Fixture/48x48/apps/exact.png", "home/.icons/Fixture/128x128/apps/exact.png",
          "home/.icons/Fixture/scalable/apps/exact.svg",
          "home/.icons/Fixture/48x48/apps/scalable.png",
          "home/.icons/Fixture/scalable/apps/scalable.svg",
          "home/.icons/Fixture/48x48/apps/nearest.png",
          "home/.icons/Fixture/256x256/apps/nearest.png",
          "home/.icons/Fixture/128x128/apps/xpm.xpm", "home/.icons/Fixture/48x48/apps/xpm.png",
          "home/.icons/Fixture/128x128/apps/both.svg", "home/.icons/Fixture/128x128/apps/both.png",
          "data/icons/Fixture/128x128/apps/second-base.png",
          "home/.icons/Fixture/48x48/apps/own-first.png",
          "data/icons/Parent/128x128/apps/own-first.png",
          "data/icons/Parent/128x128/apps/inherited.svg",
          "data/icons/hicolor/48x48/apps/from-hicolor.png", "pixmaps/pixmap.png", "pixmaps/old.xpm",
          "data/icons/Unlisted/128x128/apps/unlisted.png"}) {
      root.write(file, "x");
    }
  }

  IconTheme theme(const std::string& name) const {
    return IconTheme(name, {root / "home/.icons", root / "data/icons"}, root / "pixmaps");
  }

  // Relative paths let the expected values be plain strings, wherever the temporary folder lies.
  std::optional<std::string> find(IconTheme& theme, const std::string& icon) const {
    auto found = theme.find(icon, 128);
    if (!found) return std::nullopt;
    return found->lexically_relative(root.path()).string();
  }

  // GoogleTest makes a new fixture object for each test, so a test may rewrite this tree without
  // touching the others.
  test::TempFolder root{"icon-theme"};
};

TEST_F(IconThemeLookupTest, PrefersExactSizeThenScalableThenNearest) {
  auto fixture = theme("Fixture");
  struct Case {
    const char* icon;
    std::optional<std::string> file;
  };
  // For "nearest" the choices are 48 and 256: 48 is 80 away from 128 and 256 is 128 away, so the
  // smaller one wins. For "both" the PNG beats the SVG in the same folder. "old" exists only as an
  // XPM, so it gives nothing.
  for (const Case& c : std::vector<Case>{
           {"exact", "home/.icons/Fixture/128x128/apps/exact.png"},
           {"scalable", "home/.icons/Fixture/scalable/apps/scalable.svg"},
           {"nearest", "home/.icons/Fixture/48x48/apps/nearest.png"},
           // An XPM is passed over and the lookup goes on.
           {"xpm", "home/.icons/Fixture/48x48/apps/xpm.png"},
           {"both", "home/.icons/Fixture/128x128/apps/both.png"},
           // The index comes from the first base folder, the icons from any.
           {"second-base", "data/icons/Fixture/128x128/apps/second-base.png"},
           // The chosen theme wins over its parent even at a worse size.
           {"own-first", "home/.icons/Fixture/48x48/apps/own-first.png"},
           {"inherited", "data/icons/Parent/128x128/apps/inherited.svg"},
           {"from-hicolor", "data/icons/hicolor/48x48/apps/from-hicolor.png"},
           {"pixmap", "pixmaps/pixmap.png"},
           {"old", std::nullopt},
           {"unlisted", std::nullopt},
           {"missing", std::nullopt},
           {"../hicolor/48x48/apps/from-hicolor", std::nullopt},
           {"", std::nullopt},
       }) {
    // One lookup object serves all cases, so a miss or an earlier hit must not disturb later
    // answers.
    EXPECT_EQ(find(fixture, c.icon), c.file) << c.icon;
  }
}

TEST_F(IconThemeLookupTest, UnusableThemeNamesFallBackToHicolor) {
  for (const char* name : {"", "../data/icons/Fixture", "NoSuchTheme"}) {
    auto other = theme(name);
    // "exact" exists only in Fixture, so finding nothing shows that Fixture is not used. The next
    // check shows that hicolor still is.
    EXPECT_EQ(find(other, "exact"), std::nullopt) << name;
    EXPECT_EQ(find(other, "from-hicolor"), "data/icons/hicolor/48x48/apps/from-hicolor.png")
        << name;
  }
  // The name reported is that of the theme in use, not the one passed in.
  EXPECT_EQ(theme("../x").themeName(), "hicolor");
}

TEST_F(IconThemeLookupTest, InheritanceLoopsEnd) {
  // Parent now names both its own child and itself. This must be written before the theme is made,
  // so that the lookup cannot have seen the old index.
  root.write("data/icons/Parent/index.theme",
             "[Icon Theme]\nInherits=Fixture,Parent\nDirectories=128x128/apps\n"
             "[128x128/apps]\nSize=128\nType=Fixed\n");
  auto fixture = theme("Fixture");
  // An icon that exists nowhere forces the walk through the whole chain. Unless visited themes are
  // remembered, it would go round forever.
  EXPECT_EQ(find(fixture, "missing"), std::nullopt);
  EXPECT_EQ(find(fixture, "from-hicolor"), "data/icons/hicolor/48x48/apps/from-hicolor.png");
}

TEST_F(IconThemeLookupTest, FolderListingsAreReadOnce) {
  auto fixture = theme("Fixture");
  // This miss makes the lookup read the folders, so the file written next stays unseen by the same
  // object.
  EXPECT_EQ(find(fixture, "late"), std::nullopt);
  root.write("home/.icons/Fixture/128x128/apps/late.png", "x");
  EXPECT_EQ(find(fixture, "late"), std::nullopt);
  // A new object starts without listings and therefore finds the file.
  auto fresh = theme("Fixture");
  EXPECT_EQ(find(fresh, "late"), "home/.icons/Fixture/128x128/apps/late.png");
}

}  // namespace
}  // namespace tessaranth
