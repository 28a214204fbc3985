/*
 * Checks how the clues about a running program are matched to an installed desktop entry, and what
 * identity results when none matches. SetUp writes entries to a user and a system folder, gives
 * them a fixed modification time and reads them all into one set. The test then runs a table of
 * clues against that set and compares complete identities. Several entries fit the same clues on
 * purpose, so that the table pins down the order in which the rules apply.
 */
#include "platform/app_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/app_entries.h"
#include "platform/application_folders.h"
#include "platform/key_file.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// Part of the expected keys, as in "gimp@1700000000", so the files must carry exactly this time.
constexpr std::int64_t kModified = 1700000000;

class AppIdentityTest : public ::testing::Test {
 protected:
  test::TempFolder root{"app-identity"};
  // The order of these members matters: the paths are built from root, and folders from both
  // paths. The user folder is listed first, which lets its myapp entry win over the system's.
  fs::path user = root / "user/applications";
  fs::path system = root / "system/applications";
  ApplicationFolders folders{{user, system}};

  void SetUp() override {
    entry(system / "org.gnome.TextEditor.desktop",
          "Name=Text Editor\nName[de]=Texteditor\nStartupWMClass=gnome-text-editor\n"
          "Exec=gnome-text-editor %U\n");
    entry(
        system / "firefox-esr.desktop",
        "Name=Firefox ESR\nStartupWMClass=Firefox-esr\nExec=/usr/lib/firefox-esr/firefox-esr %u\n");
    entry(system / "gimp.desktop", "Name=GIMP\nExec=gimp-2.10 %U\n");
    // Shares its program with gimp.desktop, so the program gimp-2.10 alone would fit two entries.
    entry(system / "gimp-launcher.desktop", "Name=GIMP Launcher\nExec=gimp-2.10\n");
    entry(system / "xterm.desktop", "Name=XTerm\nExec=xterm\n");
    // Claims the class XTerm, while xterm.desktop has the matching id and program. The class claim
    // must win.
    entry(system / "org.example.Term.desktop", "Name=Term\nStartupWMClass=XTerm\nExec=term\n");
    // TryExec and Exec name different programs, so clues with tool-real can match through TryExec
    // alone.
    entry(system / "tool.desktop",
          "Name=Tool\nTryExec=/opt/tool/bin/tool-real\nExec=tool-launcher\n");
    entry(system / "myapp.desktop", "Name=My App\nExec=myapp\n");
    entry(user / "myapp.desktop", "Name=Mine\nExec=myapp\n");
    // Class, id and program would all match the ghost clues, which leaves Hidden=true as the
    // reason for the refusal.
    entry(system / "ghost.desktop", "Name=Ghost\nHidden=true\nStartupWMClass=Ghost\nExec=ghost\n");
    entry(system / "linky.desktop", "Type=Link\nName=Linky\nStartupWMClass=Linky\nURL=x\n");
    entry(system / "noname.desktop", "Exec=noname\n");
    // Must come last, since it reads the files written above. The German locale selects Name[de],
    // so the text editor is expected as "Texteditor".
    entries = AppEntries::read(folders, KeyFile::localeVariants("de_DE.UTF-8"));
  }

  // Adds Type=Application unless the keys bring a type of their own, as the link entry does.
  void entry(const fs::path& file, const std::string& keys) const {
    const bool typed = keys.find("Type=") != std::string::npos;
    root.write(fs::relative(file, root.path()).string(),
               "[Desktop Entry]\n" + std::string(typed ? "" : "Type=Application\n") + keys);
    // Access and modification time, set after the write because writing the file would renew the
    // latter.
    const timespec times[2] = {{kModified, 0}, {kModified, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

  AppEntries entries;
};

TEST_F(AppIdentityTest, FindsTheEntryByWindowClassThenIdThenProgram) {
  struct Case {
    const char* what;
    AppClues clues;
    AppIdentity identity;
  };
  // The key joins the id and the file's modification time. Identities without an entry use the
  // process number instead, such as "pid:19".
  const auto withEntry = [&](const std::string& id, const std::string& name, const fs::path& file) {
    return AppIdentity{id, name, file.string(), id + "@" + std::to_string(kModified), file};
  };
  // In each window pair the instance comes first and the class second. Without an entry the name
  // falls back from the class to the process name and then to "App": process 20 is "Linky", 21 is
  // "worker" and 22 is "App".
  const std::vector<Case> cases = {
      {"StartupWMClass equals the class; the name is localized",
       {11,
        {"gnome-text-editor", "Gnome-text-editor"},
        "/usr/bin/gnome-text-editor",
        "gnome-text-e"},
       withEntry("org.gnome.TextEditor", "Texteditor", system / "org.gnome.TextEditor.desktop")},
      {"StartupWMClass equals the instance",
       {12, {"Firefox-esr", "Navigator"}, "/usr/bin/other", "other"},
       withEntry("firefox-esr", "Firefox ESR", system / "firefox-esr.desktop")},
      {"StartupWMClass comes before an id",
       {13, {"xterm", "XTerm"}, "/usr/bin/xterm", "xterm"},
       withEntry("org.example.Term", "Term", system / "org.example.Term.desktop")},
      {"an id equal to the class, ignoring case, comes before a program",
       {14, {"gimp-2.10", "Gimp"}, "/usr/bin/gimp-2.10", "gimp-2.10"},
       withEntry("gimp", "GIMP", system / "gimp.desktop")},
      {"the TryExec program's file name",
       {15, {}, "/opt/tool/bin/tool-real", "tool-real"},
       withEntry("tool", "Tool", system / "tool.desktop")},
      {"the Exec program's file name",
       {16, {"Navigator", "Navigator"}, "/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
       withEntry("firefox-esr", "Firefox ESR", system / "firefox-esr.desktop")},
      {"the user's entry hides the system's",
       {17, {"myapp", "MyApp"}, "/usr/bin/myapp", "myapp"},
       withEntry("myapp", "Mine", user / "myapp.desktop")},
      {"an entry without a Name is named by the class",
       {18, {"noname", "NoName"}, "/usr/bin/noname", "noname"},
       withEntry("noname", "NoName", system / "noname.desktop")},
      {"a hidden entry is no app",
       {19, {"ghost", "Ghost"}, "/usr/bin/ghost", "ghost"},
       AppIdentity{"", "Ghost", "/usr/bin/ghost", "pid:19", std::nullopt}},
      {"a link is no app",
       {20, {"linky", "Linky"}, "/usr/bin/linky", "linky"},
       AppIdentity{"", "Linky", "/usr/bin/linky", "pid:20", std::nullopt}},
      {"no entry and no class: the process name",
       {21, {}, "/usr/bin/worker", "worker"},
       AppIdentity{"", "worker", "/usr/bin/worker", "pid:21", std::nullopt}},
      {"nothing known", {22, {}, "", ""}, AppIdentity{"", "App", "", "pid:22", std::nullopt}},
  };
  for (const auto& c : cases) {
    // Compares whole identities, and a mismatch does not stop the remaining cases.
    EXPECT_EQ(AppIdentity::of(c.clues, entries), c.identity) << c.what;
  }
}

}  // namespace
}  // namespace tessaranth
