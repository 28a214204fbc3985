/*
 * Writes a small tree of desktop entries to disk and compares one whole walk over it with a table,
 * so a wrong order, a missing entry and an extra one each fail. The steps behind that walk are
 * then tried alone on hand-made input: the choice by current desktop, the sort by name and the
 * lookup of a program. The tree needs its setup before the walk, while the other tests use no
 * shared state. Current desktop, languages, program folders and sort locale are passed in as a
 * context.
 */
#include "services/installed_apps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/app_icon_key.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// Two applications folders and a missing one: duplicate ids, a hidden user copy, entries too
// deep, under a dot folder and behind a link, and every rule that leaves an entry out.
class InstalledAppsTest : public ::testing::Test {
 protected:
  // An entry that the expected table leaves out breaks one rule, so a failure points at that rule.
  void SetUp() override {
    // The same id in both folders: the user's file is listed, because its folder comes first in
    // `folders`.
    app("user/applications/org.alpha.desktop", "Name=Alpha\n");
    app("system/applications/org.alpha.desktop", "Name=Alpha System\n");
    // The hidden user copy still claims its id, so the visible system copy below isn't listed
    // either.
    app("user/applications/hidden-app.desktop", "Name=Hidden App\nHidden=true\n");
    app("system/applications/hidden-app.desktop", "Name=Hidden App\n");
    app("user/applications/app10.desktop", "Name=App 10\n");
    app("user/applications/app2.desktop", "Name=App 2\n");
    app("system/applications/apfel.desktop", "Name=\xC3\x84pfel\n");
    // A subfolder becomes part of the id: utilities/beta.desktop is listed as "utilities-beta".
    app("system/applications/utilities/beta.desktop", "Name=Beta\n");
    app("system/applications/.hidden/gamma.desktop", "Name=Gamma\n");
    // Three folders down is still read, and the next entry, four down, is not.
    app("system/applications/a/b/c/level4.desktop", "Name=Level Four\n");
    app("system/applications/a/b/c/d/deep.desktop", "Name=Deep\n");
    app("system/applications/nodisplay.desktop", "Name=No Display\nNoDisplay=true\n");
    app("system/applications/kde-only.desktop", "Name=Kde Only\nOnlyShowIn=KDE;\n");
    // One matching name in the list is enough: KDE isn't current, GNOME is.
    app("system/applications/gnome-only.desktop", "Name=Gnome Only\nOnlyShowIn=KDE;GNOME;\n");
    app("system/applications/not-gnome.desktop", "Name=Not Gnome\nNotShowIn=GNOME;\n");
    app("system/applications/tool.desktop", "Name=Tool\nTryExec=present-tool\n");
    app("system/applications/absent-tool.desktop", "Name=Absent\nTryExec=absent-tool\n");
    app("system/applications/plain-file.desktop", "Name=Plain\nTryExec=not-executable\n");
    // The context asks for "de", so this entry is shown, and sorted, as "Zett".
    app("system/applications/localized.desktop", "Name=Zeta\nName[de]=Zett\n");
    // Without a name the entry is listed under its id.
    app("system/applications/noname.desktop", "");
    app("outside/target.desktop", "Name=Linked\n");
    fs::create_symlink(root / "outside/target.desktop",
                       root / "system/applications/linked.desktop");
    // The byte 0xff can't occur in UTF-8, and the expected table has no entry for this path.
    app("system/applications/bad\xff.desktop", "Name=Bad Path\n");
    // Written directly, since app() would put Type=Application and an Exec line in front.
    root.write("system/applications/link.desktop",
               "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.invalid/\n");
    root.write("system/applications/no-exec.desktop",
               "[Desktop Entry]\nType=Application\nName=No Exec\n");
    root.write("bin/present-tool", "#!/bin/sh\n");
    // Needs the file to exist, so it follows the write; without the execute bit, "tool" would drop
    // out of the list.
    fs::permissions(root / "bin/present-tool", fs::perms::owner_all);
    root.write("bin/not-executable", "data");
  }

  // `lines` lands in the same group after Exec, so each line in it has to end with its own
  // newline.
  void app(const std::string& file, const std::string& lines) const {
    root.write(file, "[Desktop Entry]\nType=Application\nExec=run\n" + lines);
  }

  // Declared before `folders` and `context`, whose initializers read it; members are initialized
  // in this order.
  test::TempFolder root{"installed-apps"};
  // The order is the precedence. The third folder is never created, and the walk has to pass over
  // it.
  ApplicationFolders folders{
      {root / "user/applications", root / "system/applications", root / "missing/applications"}};
  InstalledApps::Context context{{"GNOME"}, {"de"}, {(root / "bin").string()}, "en_US.UTF-8"};
};

TEST_F(InstalledAppsTest, WalkListsTheShownEntriesByPrecedenceSortedByName) {
  struct Expected {
    std::string id;
    std::string name;
    std::string file;
  };
  std::vector<InstalledAppInfo> expected;
  for (const Expected& e : std::vector<Expected>{
           {"org.alpha", "Alpha", "user/applications/org.alpha.desktop"},
           {"apfel", "\xC3\x84pfel", "system/applications/apfel.desktop"},
           {"app2", "App 2", "user/applications/app2.desktop"},
           {"app10", "App 10", "user/applications/app10.desktop"},
           {"utilities-beta", "Beta", "system/applications/utilities/beta.desktop"},
           {"gnome-only", "Gnome Only", "system/applications/gnome-only.desktop"},
           {"a-b-c-level4", "Level Four", "system/applications/a/b/c/level4.desktop"},
           // The link's own path, though read through the link.
           {"linked", "Linked", "system/applications/linked.desktop"},
           {"noname", "noname", "system/applications/noname.desktop"},
           {"tool", "Tool", "system/applications/tool.desktop"},
           {"localized", "Zett", "system/applications/localized.desktop"},
       }) {
    // The icon key is computed from the path here, so this test ties the walk to AppIconKey and
    // doesn't fix the key's format.
    const auto path = root / e.file;
    expected.push_back({e.id, e.name, path.string(), AppIconKey::of(path, folders)});
  }
  EXPECT_EQ(InstalledApps::scan(folders, context), expected);
}

TEST(InstalledAppsShownInTest, FirstCurrentDesktopNamedInEitherListDecides) {
  // With no desktop named in either list, the entry is shown unless it has an "only" list. For
  // only KDE and not GNOME, the desktops GNOME, KDE hide it, since GNOME is met first; KDE, GNOME
  // show it.
  struct Case {
    std::vector<std::string> only;
    std::vector<std::string> not_;
    std::vector<std::string> desktops;
    bool shown;
  };
  for (const Case& c : std::vector<Case>{
           {{}, {}, {}, true},
           {{}, {}, {"GNOME"}, true},
           {{"GNOME"}, {}, {}, false},
           {{"GNOME"}, {}, {"KDE"}, false},
           {{"GNOME"}, {}, {"ubuntu", "GNOME"}, true},
           {{}, {"GNOME"}, {"ubuntu", "GNOME"}, false},
           {{}, {"GNOME"}, {"KDE"}, true},
           {{"KDE"}, {"GNOME"}, {"GNOME", "KDE"}, false},
           {{"KDE"}, {"GNOME"}, {"KDE", "GNOME"}, true},
       }) {
    DesktopEntry entry;
    entry.onlyShowIn = c.only;
    entry.notShowIn = c.not_;
    EXPECT_EQ(InstalledApps::shownIn(entry, c.desktops), c.shown)
        << ::testing::PrintToString(c.only) << ::testing::PrintToString(c.not_)
        << ::testing::PrintToString(c.desktops);
  }
}

TEST(InstalledAppsSortTest, NumbersCompareByValueAndEqualNamesKeepTheirOrder) {
  // Takes the apps by value, so each locale sorts the same starting order. The id after the slash
  // tells equal names apart.
  const auto names = [](std::vector<InstalledAppInfo> apps, const std::string& locale) {
    InstalledApps::sort(apps, locale);
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.name + "/" + app.bundleId);
    return out;
  };
  const std::vector<InstalledAppInfo> apps{
      {"1", "App 10", "", ""}, {"2", "same", "", ""}, {"3", "App 2", "", ""},
      {"4", "Same", "", ""},   {"5", "same", "", ""}, {"6", "\xC3\xA9t\xC3\xA9", "", ""},
      {"7", "zoo", "", ""}};
  // An empty, a malformed and an unusual locale have to give the same order as the plain ones on
  // these checks.
  for (const char* locale : {"en_US.UTF-8", "C", "", "de_DE.UTF-8@euro", "not a locale"}) {
    const auto sorted = names(apps, locale);
    ASSERT_EQ(sorted.size(), 7u) << locale;
    EXPECT_EQ(sorted[0], "App 2/3") << locale;
    EXPECT_EQ(sorted[1], "App 10/1") << locale;
    // "été" sorts with the e's, not after "zoo" as its bytes would.
    EXPECT_EQ(sorted[2], "\xC3\xA9t\xC3\xA9/6") << locale;
    // Places 3 to 5 hold the spellings of "same"; where "Same" falls among them isn't checked.
    EXPECT_EQ(sorted[6], "zoo/7") << locale;
    // The two equal names keep the order they were found in.
    const auto first = std::find(sorted.begin(), sorted.end(), "same/2");
    const auto second = std::find(sorted.begin(), sorted.end(), "same/5");
    EXPECT_LT(first, second) << locale;
  }
}

TEST(InstalledAppsProgramTest, TryExecIsLookedForAsTheDesktopDoes) {
  const test::TempFolder root("try-exec");
  root.write("bin/tool", "#!/bin/sh\n");
  fs::permissions(root / "bin/tool", fs::perms::owner_all);
  root.write("bin/data", "x");
  fs::create_directories(root / "bin/folder");
  // The folder gets execute bits too, so only its being a folder can rule it out.
  fs::permissions(root / "bin/folder", fs::perms::owner_all);
  const std::vector<std::string> path{"relative", (root / "bin").string()};
  EXPECT_TRUE(InstalledApps::programFound("tool", path));
  // An absolute path is checked directly, without any search folders.
  EXPECT_TRUE(InstalledApps::programFound((root / "bin/tool").string(), {}));
  // The last name is six bytes with a zero inside. Cut at the zero it would read "tool" and be
  // found.
  for (const std::string& missing :
       {std::string("data"), std::string("folder"), std::string("absent"), std::string(""),
        (root / "bin/data").string(), std::string("tool\0x", 6)}) {
    EXPECT_FALSE(InstalledApps::programFound(missing, path)) << missing;
  }
  // Relative search folders don't count, even one named "bin".
  EXPECT_FALSE(InstalledApps::programFound("tool", {"relative", "bin"}));
}

}  // namespace
}  // namespace tessaranth
